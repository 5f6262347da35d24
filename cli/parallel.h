// Running the jobs of a plan several at once (-j), and keeping what they
// print in INPUT order: a job that runs beside others holds its lines, on
// standard output and standard error alike, until every earlier job's lines
// are out.
#ifndef VAMU_CLI_PARALLEL_H
#define VAMU_CLI_PARALLEL_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "options.h"
#include "plan.h"
#include "progress_line.h"

namespace romtrim {

// Writes at most this many INPUTs at once when -j does not say.
constexpr unsigned kMostWriteJobs = 4;

// How many jobs run at once: -j's count, else one per core for --verify and
// --info (the CPU is their limit), and for writes one when an INPUT or an
// output lies on a rotating disk (parallel writes would seek), else one per
// core up to kMostWriteJobs. Never more than there are jobs.
unsigned ChooseJobCount(const Settings& settings, const std::vector<Job>& jobs);

// Whether the disk holding `path` (or, for a path that does not exist yet,
// its folder) is a rotating one, as the kernel tells it. False when that
// cannot be told (no block device behind it, or not Linux).
bool OnRotatingDisk(const std::string& path);

// Text for `stream` (standard output or standard error) from the reporter:
// written at once below the progress line, or, from a job of RunJobsInOrder that
// runs beside others, held until its turn.
void EmitText(ProgressLine& progress, std::FILE* stream, const std::string& text);

// Called from a job of RunJobsInOrder: runs `then` once every earlier job has
// finished and run its own, so that what it does (say, counting a DAT entry
// as found) happens in INPUT order, as with one job at a time, and what it
// prints comes out in the job's place. The job's thread does not wait for
// that: it goes on to the next job, and `then` runs on the thread that
// finishes the last of the earlier jobs. Runs `then` at once outside
// RunJobsInOrder and with one job at a time.
void AfterEarlierJobs(std::function<void()> then);

// Runs `run(k)` for every k below `jobs`, taken in order, `count` at once,
// and returns when all are done. A job for which `followsPrevious` (when
// given) is true runs on the thread of the job before it, right after it
// (the members of one archive, which one reader reads in one pass). With
// one at a time everything happens on this thread as it comes; with more,
// the progress line shows the whole run.
void RunJobsInOrder(std::size_t jobs, unsigned count, ProgressLine& progress,
                const std::function<void(std::size_t)>& run,
                const std::function<bool(std::size_t)>& followsPrevious = {});

}  // namespace romtrim

#endif  // VAMU_CLI_PARALLEL_H
