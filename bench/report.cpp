// Summary of a benchmark run: medians, every ratio with what it is measured
// against, and the verdict on each target.
//
//   report RAW.csv FACTS.csv [--md FILE] [--plot FILE] [--plot-slow FILE]
//
// RAW.csv has the header
//   section,size_mib,param,command,run,seconds,maxrss_kib,status,read_bytes
// with run 0 for an untimed warm-up. FACTS.csv holds "key,value" lines that
// the ratios need (how many images a collection has, how many bytes a
// folder holds). Prints the summary; --md writes it as markdown, --plot the
// medians of the image jobs by size, one line per size, for gnuplot, and
// --plot-slow those of the slow device by the filler's size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Names one measured command; rows of RAW.csv that agree in all four fields are pooled into one
// Figures entry of the map in main. A group there is the same key without its command, and a ratio
// looks up a job and its references by swapping the command, so these must be written alike in the
// CSV and in kRatios. The order compares the section first, then size, param and command, with
// param and command as plain text.
struct Key {
  std::string section;
  int size;
  std::string param;
  std::string command;
  bool operator<(const Key& o) const {
    return std::tie(section, size, param, command) < std::tie(o.section, o.size, o.param, o.command);
  }
};

// What the rows of one Key add up to. The times and the two maxima come from timed runs, while
// failures also counts a failed warm-up. A readBytes of -1 means that no timed run gave a read
// count.
struct Figures {
  std::vector<double> seconds;
  long maxRssKib = 0;
  long long readBytes = -1;
  int failures = 0;
  // Sorts a copy, so the stored runs keep their order. Times of 3, 1 and 2 give the middle one, 2;
  // times of 4, 1, 2 and 3 give (2 + 3) / 2 = 2.5. Without a timed run the result is NaN, which a
  // caller must expect, as a key with nothing but a warm-up row is still in the map.
  double Median() const {
    if (seconds.empty()) return NAN;
    std::vector<double> v = seconds;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
};

// Orders "filler-4" before "filler-16": by the number at the end, then by
// the text.
bool ParamBefore(const std::string& a, const std::string& b) {
  // Splits a text into what stands before its trailing digits and their number: "filler-16" has
  // its last non-digit at 6 and becomes ("filler-", 16). A text of digits alone has an empty
  // prefix, and one without trailing digits gets -1, so it sorts ahead of the same prefix with a
  // number.
  auto number = [](const std::string& s) {
    const std::size_t i = s.find_last_not_of("0123456789");
    const std::size_t from = i == std::string::npos ? 0 : i + 1;
    return std::make_pair(s.substr(0, from), from < s.size() ? std::atol(s.c_str() + from) : -1L);
  };
  // Pairs compare their first part first, so the numbers decide only between texts with the same
  // prefix; there 4 comes before 16, where a plain text comparison would put "16" first.
  return number(a) < number(b);
}

// The order of the groups, and so of the rows in both tables and in the slow plot: by section,
// then size, then parameter with its trailing number read as a number.
struct GroupBefore {
  bool operator()(const std::tuple<std::string, int, std::string>& a,
                  const std::tuple<std::string, int, std::string>& b) const {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
    if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
    return ParamBefore(std::get<2>(a), std::get<2>(b));
  }
};

// Splits at every comma and knows no quoting, so a field must not hold a comma itself. An empty
// field in the middle is kept, but one after a final comma is not: "a,,b" gives three fields and
// "a,b," gives two.
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) out.push_back(field);
  return out;
}

// One ratio: a job's median against the sum of the medians of its
// references (or, with `largest`, the largest of them), in one section; a
// reference written "SECTION:COMMAND" is taken from another section. A
// target of 0 means "reported, not judged": the targets hold for a warm cache, where the figures show the work that
// each program does; a cold run shows the disk as much as the program.
struct Ratio {
  // The section, job and reference names are looked up as they stand among the CSV's sections and
  // commands; a row whose job or one of whose references was not run prints nothing.
  const char* section;
  const char* job;
  std::vector<const char*> refs;
  // Only printed, as the readable form of the references.
  const char* against;
  // The largest ratio that still passes; a ratio equal to it is a PASS.
  double target;
  // Stays last, so that rows which add up their references can leave it out of their initializer.
  bool largest = false;
};

// Printed in this order. A job may have several rows, one for each thing it is compared with, and
// each row with a target above 0 can add its own miss.
const Ratio kRatios[] = {
    {"image", "dryrun", {"dd-tail"}, "dd of the filler tail (bs=1M)", 1.1},
    {"image", "inplace", {"dd-tail+truncate"}, "dd of the filler tail, then truncate -s KEPT", 1.2},
    {"image", "copy", {"tail+kernel-copy"}, "reading the filler tail + copy_file_range of the kept bytes", 1.15},
    {"image", "copy", {"head"}, "head -c KEPT > OUT", 0.5},
    {"image", "replace", {"head+fdatasync+rename"}, "head -c KEPT > TEMP, sync -d TEMP, mv TEMP OUT", 1.0},
    {"image", "verify", {"sha1sum"}, "sha1sum of the restored image", 0},
    {"image", "verify", {"md5sum"}, "md5sum of the restored image (MD5 alone, one core)", 1.0},
    {"cold", "dryrun", {"dd-tail"}, "dd of the filler tail, cache dropped", 1.1},
    {"cold", "inplace", {"dd-tail+truncate"}, "dd of the filler tail + truncate, cache dropped", 0},
    {"cold", "inplace", {"dd-tail+truncate+sync"}, "dd of the filler tail + truncate + sync -d, cache dropped", 1.1},
    {"cold", "copy", {"tail+kernel-copy"}, "filler tail + copy_file_range, cache dropped", 0},
    {"cold", "copy", {"head"}, "head -c KEPT, cache dropped", 0},
    {"cold", "replace", {"head+fdatasync+rename"}, "head -c + sync -d + mv, cache dropped", 0},
    {"cold", "verify", {"sha1sum"}, "sha1sum of the restored image, cache dropped", 0},
    {"cold", "verify", {"md5sum"}, "md5sum of the restored image, cache dropped", 0},
    {"collection", "inplace", {"limits-cut"}, "sum over the images of tail read + ftruncate", 1.2},
    {"collection", "inplace", {"limits-cutsync"}, "the same, each cut flushed (fdatasync) as romtrim's is", 0},
    {"collection", "inplace-j", {"limits-cutsync"}, "the same, each cut flushed (fdatasync) as romtrim's is", 0},
    {"collection", "copy", {"limits-copy"}, "sum over the images of tail read + copy_file_range", 1.15},
    {"collection", "inplace-j", {"limits-cut"}, "sum over the images of tail read + ftruncate (one process)", 1.15},
    {"collection", "copy-j", {"limits-copy"}, "sum over the images of tail read + copy_file_range (one process)", 1.15},
    {"collection", "verify-j1", {"rhash-all-cores"}, "rhash --crc32 --md5 --sha1 of the restored images, xargs -P nproc", 0},
    {"collection", "verify", {"rhash-all-cores"}, "rhash --crc32 --md5 --sha1 of the restored images, xargs -P nproc", 1.15},
    {"collection-cold", "inplace", {"limits-cut"}, "the same reads + ftruncate in one process, cache dropped", 1.15},
    {"collection-cold", "inplace-j", {"limits-cut"}, "the same reads + ftruncate in one process, cache dropped", 1.15},
    {"collection-cold", "inplace", {"limits-cutsync"}, "the same, each cut flushed (fdatasync), cache dropped", 0},
    {"collection-cold", "inplace-j", {"limits-cutsync"}, "the same, each cut flushed (fdatasync), cache dropped", 0},
    {"collection-cold", "copy", {"limits-copy"}, "the same reads + copy_file_range in one process, cache dropped", 1.15},
    {"collection-cold", "copy-j", {"limits-copy"}, "the same reads + copy_file_range in one process, cache dropped", 1.15},
    {"collection-cold", "verify-j1", {"collection:rhash-all-cores", "cat-trimmed"}, "the larger of rhash on every core (warm) and cat of the trimmed copies (cache dropped)", 0, true},
    {"collection-cold", "verify", {"collection:rhash-all-cores", "cat-trimmed"}, "the larger of rhash on every core (warm) and cat of the trimmed copies (cache dropped)", 1.15, true},
    {"slow", "inplace", {"dd-tail+truncate"}, "dd of the filler tail + truncate on the same device", 0},
    {"slow", "copy", {"dd-tail+dd-kept"}, "dd of the filler tail + dd of the kept bytes on the same device", 0},
    {"card", "copy", {"dd-tail+dd-kept"}, "dd of the filler tail + dd of the kept bytes, FAT32 through FUSE", 0},
    {"card", "inplace", {"dd-tail+truncate"}, "dd of the filler tail + truncate + sync, FAT32 through FUSE", 0},
    {"card", "verify", {"dd-trimmed"}, "dd of the trimmed image, FAT32 through FUSE", 0},
    {"archive", "copy", {"bsdtar-head"}, "bsdtar -xOf A M | { head -c KEPT > OUT; cat > /dev/null; }", 1.05},
    {"verify48", "verify", {"rhash-xargs"}, "ls | xargs -P nproc -n 1 rhash --crc32 --md5 --sha1 of the restored images", 1.1},
    {"solid7z", "dryrun", {"7z-t"}, "7z t of the archive", 1.2},
    {"web", "page-row", {"tail-read"}, "the browser's read of the filler tail in the same worker, file.slice(KEPT).arrayBuffer()", 1.2},
    {"web", "page-row", {"romtrim-dryrun"}, "romtrim -n of the same image", 0},
    {"web", "page-verify", {"read-trimmed", "hash-wasm-digests"}, "reading the trimmed image whole + hash-wasm's CRC-32, MD5 and SHA-1 of the restored image in memory", 1.3},
    {"web", "page-verify", {"romtrim-verify"}, "romtrim --verify of the same trimmed image", 0},
};

// The image size whose figures are judged: 512 MiB, else the largest run.
int JudgedSize(const std::map<Key, Figures>& fig, const std::string& section) {
  // Stays -1 for a section without rows, which then has no group to judge either.
  int best = -1;
  for (const auto& [k, f] : fig) {
    if (k.section != section) continue;
    // One row of 512 MiB anywhere in the section settles it, whichever command it belongs to;
    // otherwise sizes of 64, 128 and 256 would give 256.
    if (k.size == 512) return 512;
    best = std::max(best, k.size);
  }
  return best;
}

// Collects the report in two forms side by side. Both are built on every run: the text goes to
// stdout at the end, the markdown is written only if --md named a file.
struct Out {
  std::string text, md;
  void Line(const std::string& t, const std::string& m) {
    text += t + "\n";
    md += m + "\n";
  }
};

// A table cell's text for the markdown table: a '|' of a command escaped.
std::string MdCell(const std::string& text) {
  std::string out;
  for (char c : text) {
    // An unescaped bar would end the cell and shift the columns after it, so "ls | xargs" becomes
    // "ls \| xargs".
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// The format must hold exactly one conversion, and that for a double, since one double is all that
// is passed. Results over 255 characters are cut, so long texts are joined outside.
std::string Fmt(const char* f, double a) {
  char b[256];
  std::snprintf(b, sizeof b, f, a);
  return b;
}

}  // namespace

// Reads both inputs into maps, then appends the tables and verdicts to one Out while counting
// misses, and writes the results last. The status is 2 for a wrong call and 1 for an unreadable
// RAW.csv; missed targets show in the printed count, not in the status.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: report RAW.csv FACTS.csv [--md FILE] [--plot FILE]\n");
    return 2;
  }
  std::string mdPath, plotPath, slowPath;
  // Each option takes the argument after it as its value, hence the step of two.
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--md") mdPath = argv[i + 1];
    else if (a == "--plot") plotPath = argv[i + 1];
    else if (a == "--plot-slow") slowPath = argv[i + 1];
    else {
      std::fprintf(stderr, "report: unknown option '%s'\n", argv[i]);
      return 2;
    }
  }
  std::ifstream raw(argv[1]);
  if (!raw) {
    std::fprintf(stderr, "report: cannot read '%s'\n", argv[1]);
    return 1;
  }
  std::map<Key, Figures> fig;
  std::string line;
  while (std::getline(raw, line)) {
    const auto f = SplitCsv(line);
    if (f.size() < 9 || f[0] == "section") continue;  // a header, also inside joined files
    // The first row of a key creates its entry and later rows add to it, so joined files with the
    // same key are pooled.
    Figures& g = fig[{f[0], std::atoi(f[1].c_str()), f[2], f[3]}];
    // Has to come before the warm-up is skipped, or a failure in run 0 would go unreported. A
    // failed timed run is marked in the table, but its time still counts towards the median.
    if (std::atoi(f[7].c_str()) != 0) ++g.failures;
    if (std::atoi(f[4].c_str()) == 0) continue;  // warm-up
    g.seconds.push_back(std::atof(f[5].c_str()));
    g.maxRssKib = std::max(g.maxRssKib, std::atol(f[6].c_str()));
    // The maximum leaves -1 in place when no timed run has a count, which the read-once check
    // below tests for.
    g.readBytes = std::max(g.readBytes, std::atoll(f[8].c_str()));
  }
  std::map<std::string, double> facts;
  std::ifstream factsIn(argv[2]);
  while (std::getline(factsIn, line)) {
    const auto f = SplitCsv(line);
    // A key given twice keeps its last value. Looking up a missing key with [] yields 0, and the
    // sections below leave out their lines when a fact is not above 0.
    if (f.size() >= 2) facts[f[0]] = std::atof(f[1].c_str());
  }

  Out out;
  int misses = 0;
  // Medians by section, size and parameter.
  std::set<std::tuple<std::string, int, std::string>, GroupBefore> groups;
  // Many commands share a group, and the set keeps each group once. Its own order puts "filler-4"
  // before "filler-16", which the map's text order would not.
  for (const auto& [k, f] : fig) groups.insert({k.section, k.size, k.param});
  out.Line("Median seconds (peak memory):", "| Section | Image | Case | Command | Median s | Peak MiB | Runs |");
  // The rule under a markdown table's header has no counterpart in the text, so it goes to md
  // alone, straight after the header line.
  out.md += "|---|---:|---|---|---:|---:|---:|\n";
  for (const auto& [section, size, param] : groups) {
    for (const auto& [k, f] : fig) {
      // Goes through the whole map for each group, so the commands within a group come out in the
      // map's order, by name.
      if (k.section != section || k.size != size || k.param != param) continue;
      const std::string fail = f.failures ? "  FAILED " + std::to_string(f.failures) + "x" : "";
      out.Line("  " + section + " " + std::to_string(size) + " MiB " + param + "  " +
                   k.command + ": " + Fmt("%.4f s", f.Median()) + Fmt(" (%.1f MiB)", static_cast<double>(f.maxRssKib) / 1024.0) + fail,
               "| " + section + " | " + std::to_string(size) + " MiB | " + param + " | " + k.command + " | " +
                   Fmt("%.4f", f.Median()) + " | " + Fmt("%.1f", static_cast<double>(f.maxRssKib) / 1024.0) + " | " +
                   std::to_string(f.seconds.size()) + fail + " |");
    }
  }

  out.Line("", "");
  out.Line("Ratios (job / what it is measured against):",
           "| Section | Image | Case | Job | Measured against | Ratio | Target | Verdict |");
  out.md += "|---|---:|---|---|---|---:|---:|---|\n";
  for (const Ratio& r : kRatios) {
    // Found for each row's own section, so one section can be judged at 512 MiB and another at a
    // smaller size.
    const int judged = JudgedSize(fig, r.section);
    for (const auto& [section, size, param] : groups) {
      if (section != r.section) continue;
      const auto job = fig.find({section, size, param, r.job});
      if (job == fig.end()) continue;
      // The sum or the maximum of the reference medians. References of 30 s and 20 s give 50, or
      // 30 with largest set; a job of 33 s is then at 0.66 or 1.10.
      double ref = 0;
      bool have = true;
      for (const std::string c : r.refs) {
        // "collection:rhash-all-cores" is cut at the colon into a section and a command. Size and
        // parameter still come from the current group, so the other section needs a run with the
        // same two.
        const auto colon = c.find(':');
        const auto it = colon == std::string::npos
                            ? fig.find({section, size, param, c})
                            : fig.find({c.substr(0, colon), size, param, c.substr(colon + 1)});
        if (it == fig.end()) have = false;
        else if (r.largest) ref = std::max(ref, it->second.Median());
        else ref += it->second.Median();
      }
      // One missing reference drops the row, as a partial sum would make the job look slower than
      // it is. The second test keeps the division below from a zero.
      if (!have || ref <= 0) continue;
      const double ratio = job->second.Median() / ref;
      // Targets are judged at one image size; the others are shown.
      const bool judge = r.target > 0 && size == judged;
      // Means nothing for a target of 0; it is used only together with judge, which is false
      // there.
      const bool pass = ratio <= r.target;
      if (judge && !pass) ++misses;
      const std::string verdict = judge ? (pass ? "PASS" : "MISS") : "-";
      const std::string target = r.target > 0 ? Fmt("<= %.2f", r.target) : "-";
      // The web section's jobs run in the page, not in the command-line program, so they go
      // without its name.
      const std::string who = section == "web" ? "" : "romtrim ";
      out.Line("  " + verdict + Fmt("  %5.2f", ratio) + "  " + section + " " + std::to_string(size) + " MiB " +
                   param + ": " + who + r.job + " / " + r.against + " (target " + target + ")",
               "| " + section + " | " + std::to_string(size) + " MiB | " + param + " | " + who + r.job + " | " +
                   MdCell(r.against) + " | " + Fmt("%.2f", ratio) + " | " + target + " | " + verdict + " |");
    }
  }

  // Collections: images per second and the cost of a file with no work.
  out.Line("", "");
  out.Line("Collections:", "");
  for (const auto& [k, f] : fig) {
    // rfind(x, 0) == 0 tests whether a name starts with x. This leaves out the commands that serve
    // as references, so that the rates shown are those of romtrim's jobs.
    if ((k.section == "collection" || k.section == "collection-cold") && k.command.rfind("limits", 0) != 0 &&
        k.command.rfind("rhash", 0) != 0 && k.command.rfind("cat", 0) != 0) {
      const double n = facts["collection_images"];
      if (n > 0)
        out.Line("  " + k.section + ": romtrim " + k.command + " over " + Fmt("%.0f", n) + " images: " +
                     Fmt("%.1f images/s", n / f.Median()),
                 "- " + k.section + ": romtrim " + k.command + " over " + Fmt("%.0f", n) + " images of 8 to 64 MiB: " +
                     Fmt("%.1f images per second", n / f.Median()));
    }
    if (k.section == "tiny") {
      const double n = facts["tiny_images"];
      if (n > 0) {
        // The median covers the whole run, so it is divided by the number of images: 0.5 s over
        // 10,000 images is 0.05 ms each and passes the 0.1 ms limit.
        const double ms = 1000 * f.Median() / n;
        const bool pass = ms <= 0.1;
        if (!pass) ++misses;
        const std::string verdict = pass ? "PASS" : "MISS";
        out.Line("  " + verdict + " per-file overhead, romtrim " + k.command + " over " + Fmt("%.0f", n) +
                     " images of 512 bytes: " + Fmt("%.3f ms", ms) + " (target <= 0.1 ms)",
                 "- " + verdict + ": per-file overhead (romtrim " + k.command + " over " + Fmt("%.0f", n) +
                     " images of 512 bytes, the time per image): " + Fmt("%.3f ms", ms) + " (target 0.1 ms)");
      }
    }
    // Runs without a read count keep -1 and are left out, rather than passing with a negative
    // ratio.
    if (k.section == "readonce" && f.readBytes >= 0) {
      const double bytes = facts["readonce_bytes"];
      if (bytes > 0) {
        // Close to 1 when each file is read once; a second full pass would bring it to about 2,
        // far over the limit of 1.01.
        const double r = static_cast<double>(f.readBytes) / bytes;
        const bool pass = r <= 1.01;
        if (!pass) ++misses;
        out.Line(std::string("  ") + (pass ? "PASS" : "MISS") + Fmt("  %5.3f", r) + " romtrim " + k.command +
                     ": bytes read / bytes in the folder's images (target <= 1.01: each file read once)",
                 std::string("- ") + (pass ? "PASS" : "MISS") + ": romtrim " + k.command +
                     " over the folder read " + Fmt("%.3f", r) + " x the bytes of its images (each file once)");
      }
    }
  }

  // Peak memory of every romtrim command.
  long peak = 0, tinyPeak = 0;
  for (const auto& [k, f] : fig) {
    // Keeps the reference programs out of the peak. The prefix test also takes in forms such as
    // "verify-j1".
    const bool ours = k.command == "dryrun" || k.command == "inplace" || k.command == "copy" ||
                      k.command == "replace" || k.command == "verify" || k.command.rfind("verify", 0) == 0;
    // The target is a job's; runs of several jobs at once hold one job's
    // buffers per thread.
    const bool severalJobs = (k.section.rfind("collection", 0) == 0 && k.command != "inplace" &&
                              k.command != "copy" && k.command != "verify-j1") ||
                             k.section == "readonce" || k.section == "verify48";  // --verify's default: a job per core
    // An archive's decoder holds the dictionary the archive declares: its
    // own bound, below.
    // The plan of a run holds every job before the first starts: over
    // 10,000 tiny images that is the plan's memory, shown on its own below.
    if (ours && !severalJobs && k.section != "archive" && k.section != "solid7z" && k.section != "tiny") peak = std::max(peak, f.maxRssKib);
    if (ours && k.section == "tiny") tinyPeak = std::max(tinyPeak, f.maxRssKib);
  }
  out.Line("", "");
  // A peak of 0 means that no such run was in the data; nothing is then printed or judged. The
  // figures are in KiB, so the limit is 8 * 1024 = 8192.
  if (peak > 0) {
    const bool memPass = peak <= 8 * 1024;
    if (!memPass) ++misses;
    out.Line(std::string("  ") + (memPass ? "PASS" : "MISS") + Fmt("  romtrim peak memory %.1f MiB", static_cast<double>(peak) / 1024.0) +
                 " at every size and job (target <= 8 MiB)",
             std::string("- ") + (memPass ? "PASS" : "MISS") +
                 Fmt(": romtrim's peak memory, largest over every size and job: %.1f MiB (target at most 8 MiB)",
                     static_cast<double>(peak) / 1024.0));
  }
  if (tinyPeak > 0 && facts["tiny_images"] > 0)
    out.Line(Fmt("  romtrim peak memory over %.0f tiny images (the plan of every job): ", facts["tiny_images"]) +
                 Fmt("%.1f MiB", static_cast<double>(tinyPeak) / 1024.0),
             Fmt("- romtrim's peak memory over %.0f images of 512 bytes (the plan holds every job): ", facts["tiny_images"]) +
                 Fmt("%.1f MiB", static_cast<double>(tinyPeak) / 1024.0));

  // Archives: the decoder's dictionary and 16 MiB at most.
  if (facts.count("archive_dictionary_mib")) {
    long archivePeak = 0;
    for (const auto& [k, f] : fig)
      if (k.section == "archive" && k.command == "copy") archivePeak = std::max(archivePeak, f.maxRssKib);
    const double bound = facts["archive_dictionary_mib"] + 16;
    const double mibs = static_cast<double>(archivePeak) / 1024.0;
    const bool pass = mibs <= bound;
    if (!pass) ++misses;
    // Carries the closing parenthesis of "(target", which both lines below open before they append
    // it.
    const std::string target = Fmt("%.0f MiB: the dictionary + 16 MiB)", bound);
    out.Line(std::string("  ") + (pass ? "PASS" : "MISS") + Fmt("  romtrim peak memory on archives %.1f MiB", mibs) +
                 " (target <= " + target,
             std::string("- ") + (pass ? "PASS" : "MISS") +
                 Fmt(": romtrim's peak memory on archives, %.1f MiB", mibs) + " (target at most " + target);
  }

  std::fputs(out.text.c_str(), stdout);
  std::printf("\n%d target(s) missed\n", misses);
  if (!mdPath.empty()) {
    std::ofstream md(mdPath);
    md << out.md;
  }
  if (!plotPath.empty()) {
    std::ofstream plot(plotPath);
    // These names are both the header and the order of the columns, so a change here moves the
    // columns that a plot script refers to by number.
    const char* cols[] = {"dryrun", "dd-tail", "inplace", "dd-tail+truncate", "copy", "tail+kernel-copy", "head",
                          "verify", "sha1sum"};
    plot << "# size_mib";
    for (const char* c : cols) plot << ' ' << c;
    plot << '\n';
    // A set, so that each size gives one line and the lines run from small to large.
    std::set<int> sizes;
    for (const auto& [k, f] : fig)
      if (k.section == "image") sizes.insert(k.size);
    for (int s : sizes) {
      plot << s;
      for (const char* c : cols) {
        // A command that was not run at this size keeps NaN, so its column stays filled and the
        // ones after it do not shift.
        double m = NAN;
        // The parameter is not compared: if a size was run with several, the last in the map's
        // order gives the figure.
        for (const auto& [k, f] : fig)
          if (k.section == "image" && k.size == s && k.command == c) m = f.Median();
        plot << ' ' << (std::isnan(m) ? std::string("NaN") : Fmt("%.6f", m));
      }
      plot << '\n';
    }
  }
  if (!slowPath.empty()) {
    std::ofstream plot(slowPath);
    const char* cols[] = {"inplace", "dd-tail+truncate", "copy", "dd-tail+dd-kept"};
    plot << "# filler_mib";
    for (const char* c : cols) plot << ' ' << c;
    plot << '\n';
    // Follows the order of the groups, so for one image size and one prefix the lines run by
    // rising filler size.
    for (const auto& [section, size, param] : groups) {
      if (section != "slow") continue;
      // Prints the parameter's trailing number: in "filler-16" the last non-digit is at 6, so the
      // reading starts at 7 and gives 16. For a parameter of digits alone the search returns npos,
      // and npos + 1 wraps to 0, the start of the text.
      plot << std::atol(param.c_str() + param.find_last_not_of("0123456789") + 1);
      for (const char* c : cols) {
        const auto it = fig.find({section, size, param, c});
        plot << ' ' << (it == fig.end() ? std::string("NaN") : Fmt("%.6f", it->second.Median()));
      }
      plot << '\n';
    }
  }
  return 0;
}
