// romtrim killed with SIGKILL part way: at every system call it makes (the
// shim ends it just before or just after the call), and from outside at
// moments spread over a slowed-down trim. Whatever the moment, the input is
// byte-identical, and the output's name holds nothing, its old content, or
// the complete trimmed copy; an in-place cut is either not done or done.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "harness.h"

namespace {

using rel::Bytes;
using rel::Env;

class InterruptTest : public testing::Test {
 protected:
  void Prepare(std::size_t size, std::uint32_t used, std::size_t lastData) {
    image_ = rel::MakeImage(size, used, {used + 8192, lastData});
    kept_ = rel::Prefix(image_, lastData + 512);
    old_ = Bytes(12 << 10, 0x5C);
    rel::WriteFile(In(), image_);
    inputHash_ = rel::Hash(image_);
    keptHash_ = rel::Hash(kept_);
  }
  std::string In() const { return s_ / "in.nds"; }
  std::string Out() const { return s_ / "out.nds"; }
  std::string LogPath() const { return s_ / "fault.log"; }

  rel::RunSpec Spec(bool inPlace, Env env) const {
    rel::RunSpec spec;
    spec.cwd = s_.dir();
    spec.args = inPlace ? std::vector<std::string>{"-q", "-i", "in.nds"}
                        : std::vector<std::string>{"-q", "-f", "-o", "out.nds", "in.nds"};
    spec.env = std::move(env);
    return spec;
  }

  // After a kill: the input whole, the output's name never partial. Stray
  // temporary files are counted and cleared for the next round.
  void CheckAfterKill(bool hadOld) {
    EXPECT_EQ(rel::HashFile(In()), inputHash_) << "input changed";
    if (rel::Exists(Out())) {
      const std::uint64_t h = rel::HashFile(Out());
      EXPECT_TRUE(h == keptHash_ || (hadOld && h == rel::Hash(old_)))
          << "partial output under the output's name: " << rel::ReadFile(Out()).size() << " bytes";
    } else {
      EXPECT_FALSE(hadOld) << "the old output vanished";
    }
    for (const std::string& name : rel::TempLeftovers(s_.dir())) {
      ++strays_;
      unlink((s_ / name).c_str());
    }
  }

  void CheckInPlaceAfterKill() {
    const std::uint64_t h = rel::HashFile(In());
    EXPECT_TRUE(h == inputHash_ || h == keptHash_)
        << "in-place file neither whole nor trimmed: " << rel::ReadFile(In()).size() << " bytes";
    for (const std::string& name : rel::TempLeftovers(s_.dir())) {
      ++strays_;
      unlink((s_ / name).c_str());
    }
    rel::WriteFile(In(), image_);
  }

  void SetOutput(bool withOld) {
    if (withOld) {
      rel::WriteFile(Out(), old_);
    } else {
      unlink(Out().c_str());
    }
  }

  rel::Scratch s_;
  Bytes image_, kept_, old_;
  std::uint64_t inputHash_ = 0, keptHash_ = 0;
  int strays_ = 0;
};

// ---------------------------------------------------------------------------
// The shim ends romtrim just before or just after each call in turn.

TEST_F(InterruptTest, KilledAroundEveryCall) {
  Prepare(6 << 20, 1 << 20, (5 << 19) + 77);
  const char* const ops[] = {"open", "pread", "write", "copy_file_range", "ftruncate",
                             "fdatasync", "fsync", "close", "rename"};
  int kills = 0;
  for (bool inPlace : {false, true}) {
    // A copy over an old output first looks whether it is up to date: its
    // calls are counted apart.
    std::map<std::string, long> calls[2];
    for (bool withOld : {false, true}) {
      if (inPlace && withOld) continue;
      SetOutput(withOld);
      unlink(LogPath().c_str());
      ASSERT_EQ(rel::Run(Spec(inPlace, rel::ShimEnv(LogPath()))).status, 0);
      calls[withOld] = rel::ReadShimLog(LogPath()).calls;
      if (inPlace) rel::WriteFile(In(), image_);
    }
    for (const char* op : ops) {
      const long most = std::max(calls[0].count(op) ? calls[0].at(op) : 0, calls[1].count(op) ? calls[1].at(op) : 0);
      for (long n = 1; n <= most; ++n) {
        const bool withOld = !inPlace && (n % 2 == 1 || !calls[0].count(op) || calls[0].at(op) < n);
        if (!calls[withOld].count(op) || calls[withOld].at(op) < n) continue;
        for (const char* action : {"kill-before", "kill-after"}) {
          SCOPED_TRACE(std::string(inPlace ? "in place, " : "copy, ") + action + " " + op + " #" +
                       std::to_string(n));
          SetOutput(withOld);
          unlink(LogPath().c_str());
          const rel::RunResult r = rel::Run(Spec(
              inPlace, rel::ShimEnv(LogPath(), {{"FAULT_OP", op}, {"FAULT_AT", std::to_string(n)},
                                                {"FAULT_ACTION", action}})));
          ASSERT_EQ(r.signal, SIGKILL) << "not killed; status " << r.status << " " << r.err;
          ++kills;
          if (inPlace) {
            CheckInPlaceAfterKill();
          } else {
            CheckAfterKill(withOld);
          }
          if (HasFailure()) return;
        }
      }
    }
  }
  std::cout << "[ figures  ] " << kills << " kills around single calls survived, " << strays_
            << " left a temporary file\n";
  RecordProperty("kills", kills);
}

// ---------------------------------------------------------------------------
// Killed from outside. Each call on a file is slowed a little and moves at
// most a quarter MiB, and the shim marks each one in a trace file; romtrim is
// killed once the trace shows a chosen number of calls, chosen so that the
// moments spread over the whole trim (scan, copy, flush and move). Every
// state a kill between two calls can leave is already reached, one call at a
// time, by KilledAroundEveryCall; these few moments show the same holds for a
// signal that comes from outside, at no call in particular.

class SlowKillTest : public InterruptTest {
 protected:
  std::string Trace() const { return s_ / "trace"; }
  Env SlowEnv() const {
    return rel::ShimEnv(LogPath(), {{"FAULT_SLEEP_US", "1500"}, {"FAULT_CHUNK", "262144"},
                                    {"FAULT_TRACE", Trace()}});
  }
  long TraceLength() const {
    struct stat st;
    return stat(Trace().c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
  }

  // Starts romtrim, waits for `calls` traced calls, sends `sig`. Returns
  // whether the signal landed before romtrim ended on its own; `result`
  // receives how it ended.
  bool SignalAfterCalls(bool inPlace, long calls, int sig, rel::RunResult* result = nullptr) {
    unlink(Trace().c_str());
    const rel::Started started = rel::Start(Spec(inPlace, SlowEnv()), captures_.dir());
    for (;;) {
      int wstatus;
      if (waitpid(started.pid, &wstatus, WNOHANG) == started.pid) {
        // Ended first: collect the (already reaped) run's captures.
        unlink(started.outPath.c_str());
        unlink(started.errPath.c_str());
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
        if (result) result->status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        return false;
      }
      if (TraceLength() >= calls) {
        kill(started.pid, sig);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const rel::RunResult r = rel::Finish(started);
    if (result) *result = r;
    // It may still have ended just before the signal came.
    return r.signal == sig || r.status != 0;
  }
  bool KillAfterCalls(bool inPlace, long calls) { return SignalAfterCalls(inPlace, calls, SIGKILL); }

  // Calls in a whole slowed run.
  long CallsInWholeRun(bool inPlace) {
    unlink(Trace().c_str());
    const rel::RunResult r = rel::Run(Spec(inPlace, SlowEnv()));
    EXPECT_EQ(r.status, 0) << r.err;
    return TraceLength();
  }

  rel::Scratch captures_;
};

TEST_F(SlowKillTest, KilledAtMomentsSpreadOverACopy) {
  // 24 MiB: 4 MiB used, the last data byte at 16 MiB; 8 MiB to scan, 16 MiB
  // to copy.
  Prepare(24 << 20, 4 << 20, (16 << 20) + 99);
  SetOutput(true);
  const long total = CallsInWholeRun(false);
  ASSERT_GT(total, 40);
  ASSERT_TRUE(rel::ReadFile(Out()) == kept_);
  constexpr int kMoments = 6;
  int killed = 0, finished = 0;
  for (int k = 0; k < kMoments; ++k) {
    const long calls = 1 + (total - 1) * k / (kMoments - 1);
    SCOPED_TRACE("killed after call " + std::to_string(calls) + " of " + std::to_string(total));
    const bool withOld = k % 2 == 0;
    SetOutput(withOld);
    if (KillAfterCalls(false, calls)) {
      ++killed;
    } else {
      ++finished;
    }
    CheckAfterKill(withOld);
    if (HasFailure()) return;
  }
  std::cout << "[ figures  ] copy: " << kMoments << " moments over " << total << " calls: " << killed
            << " kills landed and survived, " << finished << " runs ended first, " << strays_
            << " left a temporary file\n";
  RecordProperty("kills_survived", killed);
}

TEST_F(SlowKillTest, KilledAtMomentsSpreadOverAnInPlaceCut) {
  Prepare(24 << 20, 4 << 20, (16 << 20) + 99);
  const long total = CallsInWholeRun(true);
  ASSERT_TRUE(rel::ReadFile(In()) == kept_);
  rel::WriteFile(In(), image_);
  ASSERT_GT(total, 10);
  constexpr int kMoments = 4;
  int killed = 0, finished = 0;
  for (int k = 0; k < kMoments; ++k) {
    const long calls = 1 + (total - 1) * k / (kMoments - 1);
    SCOPED_TRACE("killed after call " + std::to_string(calls) + " of " + std::to_string(total));
    if (KillAfterCalls(true, calls)) {
      ++killed;
    } else {
      ++finished;
    }
    CheckInPlaceAfterKill();
    if (HasFailure()) return;
  }
  std::cout << "[ figures  ] in place: " << kMoments << " moments over " << total << " calls: "
            << killed << " kills landed and survived, " << finished << " runs ended first\n";
  RecordProperty("kills_survived", killed);
}

// A signal that can be caught (Ctrl-C, a plain kill, a closed terminal)
// ends romtrim part way through the copy: it must not leave its temporary
// file behind, nor report success for a copy it did not finish.
class SignalTest : public SlowKillTest, public testing::WithParamInterface<int> {};

TEST_P(SignalTest, EndsWithoutLeavingATemporaryFile) {
  const int sig = GetParam();
  Prepare(24 << 20, 4 << 20, (16 << 20) + 99);
  SetOutput(true);
  const long total = CallsInWholeRun(false);
  ASSERT_TRUE(rel::ReadFile(Out()) == kept_);
  for (long calls : {total / 3, total * 2 / 3}) {
    SCOPED_TRACE(std::string(strsignal(sig)) + " after call " + std::to_string(calls) + " of " +
                 std::to_string(total));
    SetOutput(true);
    rel::RunResult r;
    const bool landed = SignalAfterCalls(false, calls, sig, &r);
    EXPECT_FALSE(r.hung);
    if (landed) {
      EXPECT_NE(r.status, 0) << "an interrupted copy reported success";
    }
    EXPECT_EQ(rel::TempLeftovers(s_.dir()), std::vector<std::string>{}) << "temporary file left behind";
    CheckAfterKill(true);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGINT ? "Interrupt" : p.param == SIGTERM ? "Terminate" : "Hangup");
                         });

// nohup leaves SIGHUP ignored, and romtrim keeps it so: a hang-up in the
// middle of a copy neither ends it nor stops the copy. The shell in front
// ignores it as nohup does (the test's launcher resets it in the child).
TEST(HangupTest, IgnoredByTheParentTheCopyFinishes) {
  rel::Scratch s;
  const Bytes image = rel::MakeImage(4 << 20, 1 << 20, {2 << 20});
  rel::WriteFile(s / "in.nds", image);
  rel::RunSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "trap '' HUP; exec \"$0\" \"$@\"", rel::RomtrimExe(), "-q", "-o", "out.nds", "in.nds"};
  spec.cwd = s.dir();
  spec.env = rel::ShimEnv(s / "fault.log", {{"FAULT_OP", "copy_file_range"}, {"FAULT_AT", "1"},
                                            {"FAULT_ACTION", "stop-before"}});
  rel::Scratch captures;
  const rel::Started started = rel::Start(spec, captures.dir());
  ASSERT_TRUE(rel::WaitStopped(started)) << "romtrim never reached the copy";
  kill(started.pid, SIGHUP);
  kill(started.pid, SIGCONT);
  const rel::RunResult r = rel::Finish(started);
  EXPECT_EQ(r.signal, 0) << "ended by " << strsignal(r.signal);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(rel::ReadFile(s / "out.nds") == rel::Prefix(image, (2 << 20) + 512)) << "copy not finished";
  EXPECT_TRUE(rel::TempLeftovers(s.dir()).empty());
}

// Ctrl-C while romtrim waits at one call (the shim stops it there): a stop
// seen between blocks fails the job as "interrupted" and ends the run as the
// signal would; a stop that comes only once the last call is under way (the
// final move) leaves the job done, and then the lines and the exit status
// both say so.
struct StopCase {
  const char* name;
  std::vector<std::string> args;
  const char* op;  // the call to pause at (its first)
  int signal;      // that ended romtrim, or 0
  int status;      // when it ended by itself
  const char* out;
  const char* err;
  bool outputWritten;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

const StopCase kStopCases[] = {
    // The filler goes in blocks of 1 MiB: two here.
    {"BetweenBlocksOfARestore", {"-r", "-o", "out.nds", "in.nds"}, "write", SIGINT, -1, "",
     "romtrim: 'out.nds': interrupted\n", false},
    {"AtTheFinalMove", {"-f", "-o", "out.nds", "in.nds"}, "rename", 0, 0,
     "'in.nds' -> 'out.nds': 4194304 -> 2097664 bytes, 2096640 saved\n", "", true},
};

class StopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopTest, LinesAndStatusAgree) {
  const StopCase& c = GetParam();
  rel::Scratch s;
  const Bytes whole = rel::MakeImage(4 << 20, 1 << 20, {2 << 20});
  const Bytes kept = rel::Prefix(whole, (2 << 20) + 512);
  const bool restore = c.args[0] == "-r";
  const Bytes image = restore ? kept : whole;
  rel::WriteFile(s / "in.nds", image);
  rel::RunSpec spec;
  // The rows pin exact byte counts, as --bytes gives them.
  spec.args = c.args;
  spec.args.insert(spec.args.begin(), "--bytes");
  spec.cwd = s.dir();
  spec.env = rel::ShimEnv(s / "fault.log", {{"FAULT_OP", c.op}, {"FAULT_AT", "1"}, {"FAULT_ACTION", "stop-before"}});
  rel::Scratch captures;
  const rel::Started started = rel::Start(spec, captures.dir());
  ASSERT_TRUE(rel::WaitStopped(started)) << "romtrim never reached " << c.op;
  kill(started.pid, SIGINT);
  kill(started.pid, SIGCONT);
  const rel::RunResult r = rel::Finish(started);
  EXPECT_EQ(r.signal, c.signal) << strsignal(r.signal);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(rel::Exists(s / "out.nds"), c.outputWritten);
  if (c.outputWritten) {
    EXPECT_TRUE(rel::ReadFile(s / "out.nds") == kept);
  }
  EXPECT_TRUE(rel::ReadFile(s / "in.nds") == image);
  EXPECT_TRUE(rel::TempLeftovers(s.dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, StopTest, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

// Files changed by someone else while romtrim works on them: romtrim is
// paused at one system call (the shim stops it), the file is changed, and
// romtrim goes on. What the other writer did is never undone or lost, and
// the trim fails with its reason instead of reporting success.
struct RaceCase {
  const char* name;
  std::vector<std::string> args;
  const char* op;  // the call to pause at, and which one (counting from 1)
  const char* at;
  const char* path;  // only calls on a file whose path holds this
  std::function<void(const std::string& dir)> meanwhile;
  int status;
  const char* err;
  // The input afterwards (absent: the image as it was, changed by
  // `meanwhile` alone); the output must not exist unless given.
  std::function<void(const std::string& dir)> check;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kRaceSize = 4 << 20;
constexpr std::uint32_t kRaceUsed = 1 << 20;
Bytes RaceImage() { return rel::MakeImage(kRaceSize, kRaceUsed, {2 << 20}); }
Bytes Appended() { return Bytes(5000, 0x42); }
Bytes RaceImageAppended() {
  Bytes whole = RaceImage();
  const Bytes more = Appended();
  whole.insert(whole.end(), more.begin(), more.end());
  return whole;
}

void Append(const std::string& path, const Bytes& more) {
  Bytes now = rel::ReadFile(path);
  now.insert(now.end(), more.begin(), more.end());
  rel::WriteFile(path, now);
}

// Writes one data byte over the file's last (filler) byte, keeping its size,
// and puts the old times back, as touch -r or rsync -t would.
void RewriteLastByteKeepingTimes(const std::string& path) {
  struct stat was;
  ASSERT_EQ(stat(path.c_str(), &was), 0);
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const unsigned char data = 0x42;
  EXPECT_EQ(pwrite(fd, &data, 1, was.st_size - 1), 1);
  const struct timespec times[2] = {was.st_atim, was.st_mtim};
  EXPECT_EQ(futimens(fd, times), 0);
  close(fd);
  struct stat now;
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  ASSERT_EQ(now.st_size, was.st_size);
  ASSERT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
  ASSERT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
}

Bytes RaceImageRewritten() {
  Bytes whole = RaceImage();
  whole.back() = 0x42;
  return whole;
}

const RaceCase kRaceCases[] = {
    {"InPlaceInputGrowsDuringScan", {"-q", "-i", "in.nds"}, "pread", "3", "in.nds",
     [](const std::string& d) { Append(d + "/in.nds", Appended()); }, 1,
     "romtrim: 'in.nds': changed while it was being trimmed\n",
     [](const std::string& d) {
       EXPECT_TRUE(rel::ReadFile(d + "/in.nds") == RaceImageAppended()) << "appended bytes lost";
     }},
    {"InPlaceInputEmptiedDuringScan", {"-q", "-i", "in.nds"}, "pread", "3", "in.nds",
     [](const std::string& d) { EXPECT_EQ(truncate((d + "/in.nds").c_str(), 0), 0); }, 1,
     "romtrim: 'in.nds': changed while it was being trimmed\n",
     [](const std::string& d) {
       EXPECT_TRUE(rel::ReadFile(d + "/in.nds").empty()) << "an emptied file was grown back";
     }},
    // The scan has read the last block (pread 3, after the plan's look at
    // the first bytes and the header) when the write lands
    // there: only the status-change time can tell.
    {"InPlaceInputRewrittenWithItsTimesPutBack", {"-q", "-i", "in.nds"}, "pread", "4", "in.nds",
     [](const std::string& d) { RewriteLastByteKeepingTimes(d + "/in.nds"); }, 1,
     "romtrim: 'in.nds': changed while it was being trimmed\n",
     [](const std::string& d) {
       EXPECT_TRUE(rel::ReadFile(d + "/in.nds") == RaceImageRewritten()) << "the rewritten file was cut";
     }},
    {"InPlaceInputReplacedDuringScan", {"-q", "-i", "in.nds"}, "pread", "3", "in.nds",
     [](const std::string& d) {
       rel::WriteFile(d + "/new.nds", Bytes(kRaceSize, 0x37));
       EXPECT_EQ(rename((d + "/new.nds").c_str(), (d + "/in.nds").c_str()), 0);
     },
     1, "romtrim: 'in.nds': changed while it was being trimmed\n",
     [](const std::string& d) {
       EXPECT_TRUE(rel::ReadFile(d + "/in.nds") == Bytes(kRaceSize, 0x37)) << "the new file was cut";
     }},
    {"CopyInputGrowsDuringCopy", {"-q", "-o", "out.nds", "in.nds"}, "copy_file_range", "1", "",
     [](const std::string& d) { Append(d + "/in.nds", Appended()); }, 1,
     "romtrim: 'in.nds': changed while it was being trimmed\n",
     [](const std::string& d) {
       EXPECT_TRUE(rel::ReadFile(d + "/in.nds") == RaceImageAppended());
     }},
    {"CopyInputShrinksDuringCopy", {"-q", "-o", "out.nds", "in.nds"}, "copy_file_range", "1", "",
     [](const std::string& d) { EXPECT_EQ(truncate((d + "/in.nds").c_str(), 1000), 0); }, 1,
     "romtrim: 'in.nds': changed while it was being trimmed\n",
     [](const std::string& d) { EXPECT_EQ(rel::ReadFile(d + "/in.nds").size(), 1000u); }},
    // Not a race: the moment shows the temporary file while it is written.
    {"TemporaryFileIsPrivate", {"-q", "-f", "-o", "out.nds", "in.nds"}, "copy_file_range", "1", "",
     [](const std::string& d) {
       const std::vector<std::string> temps = rel::TempLeftovers(d);
       ASSERT_EQ(temps.size(), 1u);
       struct stat st;
       ASSERT_EQ(stat((d + "/" + temps[0]).c_str(), &st), 0);
       EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy was readable by others while written";
     },
     0, "",
     [](const std::string& d) {
       EXPECT_TRUE(rel::ReadFile(d + "/out.nds") == rel::Prefix(RaceImage(), (2 << 20) + 512));
       struct stat st;
       ASSERT_EQ(stat((d + "/out.nds").c_str(), &st), 0);
       EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced output lost its mode";
     }},
};

class RaceTest : public testing::TestWithParam<RaceCase> {};

TEST_P(RaceTest, ChangeByAnotherWriterIsNeverLost) {
  const RaceCase& c = GetParam();
  rel::Scratch s;
  rel::WriteFile(s / "in.nds", RaceImage());
  const bool replacing = std::string(c.name) == "TemporaryFileIsPrivate";
  if (replacing) {
    rel::WriteFile(s / "out.nds", Bytes(100, 0x11));
    chmod((s / "out.nds").c_str(), 0640);
  }
  rel::RunSpec spec;
  spec.args = c.args;
  spec.cwd = s.dir();
  spec.env = rel::ShimEnv(s / "fault.log", {{"FAULT_OP", c.op}, {"FAULT_AT", c.at},
                                            {"FAULT_ACTION", "stop-before"}, {"FAULT_PATH", c.path}});
  rel::Scratch captures;
  const rel::Started started = rel::Start(spec, captures.dir());
  ASSERT_TRUE(rel::WaitStopped(started)) << "romtrim never reached the moment";
  c.meanwhile(s.dir());
  kill(started.pid, SIGCONT);
  const rel::RunResult r = rel::Finish(started);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err, c.err);
  c.check(s.dir());
  if (!replacing) {
    EXPECT_FALSE(rel::Exists(s / "out.nds")) << "an output was left";
  }
  EXPECT_TRUE(rel::TempLeftovers(s.dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RaceTest, testing::ValuesIn(kRaceCases),
                         [](const testing::TestParamInfo<RaceCase>& p) { return std::string(p.param.name); });

}  // namespace
