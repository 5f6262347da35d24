#!/usr/bin/env bash
# Draws RESULTS/bench.png from the medians that bench/report wrote:
# RESULTS/plot.dat (each image job and its reference, by image size) and,
# when it holds figures, RESULTS/slow.dat (the throttled device, by the
# filler's size).
#
#   bench/plot.sh RESULTS RUNS
set -euo pipefail
results=$1
runs=$2
slow=0
[ -f "$results/slow.dat" ] && [ "$(wc -l <"$results/slow.dat")" -gt 1 ] && slow=1
width=$((slow ? 1500 : 1000))
gnuplot <<GP
set terminal pngcairo size $width,650 font "sans,11"
set output "$results/bench.png"
set termoption noenhanced
set multiplot layout 1,$((slow + 1))
set title "Each job beside the least it costs\n(images 300/512 used, 0xFF filler; warm cache; median of $runs)"
set xlabel "image size (MiB)"
set ylabel "seconds"
set logscale xy
set format y "%g"
set key bottom right font ",9"
set xtics (16, 32, 64, 128, 256, 512, 1024)
set offsets graph 0.05, graph 0.05, 0, 0
set grid
plot "$results/plot.dat" using 1:2 with linespoints lw 2 lc 1 title "romtrim -n", \\
     "" using 1:3 with linespoints lw 1 dt 2 lc 1 title "dd of the filler tail", \\
     "" using 1:4 with linespoints lw 2 lc 2 title "romtrim -i", \\
     "" using 1:5 with linespoints lw 1 dt 2 lc 2 title "dd tail + truncate", \\
     "" using 1:6 with linespoints lw 2 lc 3 title "romtrim (copy)", \\
     "" using 1:7 with linespoints lw 1 dt 2 lc 3 title "tail read + copy_file_range", \\
     "" using 1:8 with linespoints lw 1 dt 3 lc 4 title "head -c KEPT", \\
     "" using 1:9 with linespoints lw 2 lc 7 title "romtrim --verify", \\
     "" using 1:10 with linespoints lw 1 dt 2 lc 7 title "sha1sum of the restored image"
if ($slow) {
  unset logscale
  set title "A 32 MiB image on a device throttled to 20 MB/s read, 10 MB/s write\n(cache dropped before each run)"
  set xlabel "filler (MiB)"
  set xrange [0:26]
  set xtics autofreq
  set yrange [0:2.4]
  set key top left font ",9"
  plot "$results/slow.dat" using 1:2 with linespoints lw 2 lc 2 title "romtrim -i", \\
       "" using 1:3 with linespoints lw 1 dt 2 lc 2 title "dd tail + truncate", \\
       "" using 1:4 with linespoints lw 2 lc 3 title "romtrim (copy)", \\
       "" using 1:5 with linespoints lw 1 dt 2 lc 3 title "dd tail + dd of the kept bytes"
}
unset multiplot
GP
