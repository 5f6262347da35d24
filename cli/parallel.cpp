#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <climits>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#endif

#include "console.h"

namespace romtrim {

namespace {

struct Piece {
  std::FILE* stream;
  std::string text;
};

// The lines of the job this thread runs, while they are held.
thread_local std::vector<Piece>* t_held = nullptr;
// What the job this thread runs leaves to be done in INPUT order.
thread_local std::function<void()>* t_then = nullptr;

void WriteNow(ProgressLine& progress, std::FILE* stream, const std::string& text) {
  progress.Interrupt([stream, &text] {
    // What went to standard output before stays before it on a terminal.
    if (stream != stdout) std::fflush(stdout);
    WriteText(stream, text);
    std::fflush(stream);
  });
}

// The cores of the machine (at least 1).
unsigned CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

// Runs `work` on `threads` threads at once, this one among them, and returns
// once every one has returned. A thread that cannot be started leaves its
// share to the others.
void RunOnThreads(unsigned threads, const std::function<void()>& work) {
  std::vector<std::thread> started;
  for (unsigned k = 1; k < threads; ++k) {
    try {
      started.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there share the work
    }
  }
  work();
  for (std::thread& t : started) t.join();
}

#if defined(__linux__)

// Reads the kernel's word for the whole disk behind device `dev`: a
// partition's queue is its disk's.
bool DeviceRotates(dev_t dev) {
  const std::string link = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  char real[PATH_MAX];
  if (!::realpath(link.c_str(), real)) return false;
  std::string disk = real;
  struct stat st;
  if (::stat((disk + "/partition").c_str(), &st) == 0) disk.erase(disk.find_last_of('/'));
  std::FILE* f = std::fopen((disk + "/queue/rotational").c_str(), "r");
  if (!f) return false;
  const int c = std::fgetc(f);
  std::fclose(f);
  return c == '1';
}

#endif

}  // namespace

bool OnRotatingDisk(const std::string& path) {
#if defined(__linux__)
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const std::string::size_type cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    if (::stat(folder.c_str(), &st) != 0) return false;
  }
  static std::mutex lock;
  static std::map<dev_t, bool> known;
  const std::lock_guard<std::mutex> held(lock);
  const auto at = known.find(st.st_dev);
  if (at != known.end()) return at->second;
  return known[st.st_dev] = DeviceRotates(st.st_dev);
#else
  (void)path;
  return false;
#endif
}

unsigned ChooseJobCount(const Settings& settings, const std::vector<Job>& jobs) {
  unsigned count = settings.jobs.value_or(0);
  if (count == 0 && (settings.info || settings.verify)) count = CoreCount();
  if (count == 0) {
#ifdef _WIN32
    count = 1;  // a card or a disk of unknown kind: writes one at a time
#else
    count = std::min(CoreCount(), kMostWriteJobs);
    for (const Job& job : jobs) {
      if (!job.Planned()) continue;
      if (OnRotatingDisk(job.input) || (!job.output.empty() && OnRotatingDisk(job.output))) {
        count = 1;
        break;
      }
    }
#endif
  }
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(count, jobs.size())));
}

void EmitText(ProgressLine& progress, std::FILE* stream, const std::string& text) {
  if (t_held) {
    t_held->push_back({stream, text});
    return;
  }
  WriteNow(progress, stream, text);
}

void AfterEarlierJobs(std::function<void()> then) {
  if (t_then) *t_then = std::move(then);
  else then();
}

void RunJobsInOrder(std::size_t jobs, unsigned count, ProgressLine& progress,
                const std::function<void(std::size_t)>& run,
                const std::function<bool(std::size_t)>& followsPrevious) {
  if (count <= 1 || jobs <= 1) {
    for (std::size_t k = 0; k < jobs; ++k) {
      run(k);
      progress.FileDone(k + 1);
    }
    return;
  }
  progress.ShowRun(jobs);
  struct Slot {
    std::vector<Piece> pieces;
    std::function<void()> then;  // from AfterEarlierJobs
    bool finished = false;
  };
  std::vector<Slot> slots(jobs);
  std::size_t next = 0;  // the first job no thread has taken
  std::mutex taking;
  std::atomic<std::size_t> released{0};  // the jobs before this one have printed all
  std::mutex lock;
  RunOnThreads(count, [&] {
    for (;;) {
      // A thread takes a job and those that follow it.
      std::size_t k = 0, end = 0;
      {
        const std::lock_guard<std::mutex> held(taking);
        if (next >= jobs) return;
        k = next;
        for (end = k + 1; end < jobs && followsPrevious && followsPrevious(end);) ++end;
        next = end;
      }
      for (; k < end; ++k) {
        t_held = &slots[k].pieces;
        t_then = &slots[k].then;
        run(k);
        t_held = nullptr;
        t_then = nullptr;
        progress.FileDone(k + 1);
        const std::lock_guard<std::mutex> held(lock);
        slots[k].finished = true;
        // Every job whose earlier ones are all done: its lines, then what it
        // left for its turn (which prints at once, in its place).
        for (; released < jobs && slots[released].finished; ++released) {
          Slot& slot = slots[released];
          for (const Piece& piece : slot.pieces) WriteNow(progress, piece.stream, piece.text);
          std::vector<Piece>().swap(slot.pieces);
          if (slot.then) {
            slot.then();
            slot.then = nullptr;
          }
        }
      }
    }
  });
}

}  // namespace romtrim
