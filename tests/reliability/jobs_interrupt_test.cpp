// Ctrl-C (and its kin) while -j runs several copies at once: romtrim is
// paused by the shim when the last of its first jobs opens its temporary
// file, so that the others are in the middle of theirs; then the signal.
// Every job stops, every temporary file goes, no job starts after the
// signal, the program ends by the signal, and each output's name holds its
// old content, nothing, or the whole trimmed copy.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using rel::Bytes;

constexpr int kInputs = 8;
constexpr int kJobs = 4;

struct JobsStopCase {
  const char* name;
  int sig;
  bool oldOutputs;  // every output exists before, and -f replaces it
};

void PrintTo(const JobsStopCase& c, std::ostream* os) { *os << c.name; }

const JobsStopCase kJobsStopCases[] = {
    {"InterruptNewCopies", SIGINT, false},
    {"TerminateReplacedCopies", SIGTERM, true},
};

class JobsStopTest : public testing::TestWithParam<JobsStopCase> {};

TEST_P(JobsStopTest, EveryJobStopsAndEveryTemporaryFileGoes) {
  const JobsStopCase& c = GetParam();
  rel::Scratch s;
  std::vector<Bytes> images, kept;
  const Bytes old(4096, 0x5C);
  rel::RunSpec spec;
  spec.cwd = s.dir();
  spec.args = {"-q", "-j", std::to_string(kJobs)};
  if (c.oldOutputs) spec.args.push_back("-f");
  for (int k = 0; k < kInputs; ++k) {
    const std::uint32_t used = (2u + static_cast<std::uint32_t>(k % 3)) << 20;
    images.push_back(rel::MakeImage(8 << 20, used));
    kept.push_back(rel::Prefix(images.back(), used + vamu::kTrimMargin));
    const std::string name = "g" + std::to_string(k);
    rel::WriteFile(s / (name + ".nds"), images.back());
    if (c.oldOutputs) rel::WriteFile(s / (name + "_trim.nds"), old);
    spec.args.push_back(name + ".nds");
  }
  // Copies slowed down so that the first jobs are still copying when the
  // last of them opens its temporary file, where the shim stops it.
  spec.env = rel::ShimEnv(s / "fault.log", {{"FAULT_OP", "open"},
                                            {"FAULT_AT", std::to_string(kJobs)},
                                            {"FAULT_PATH", vamu::kTempFilePrefix},
                                            {"FAULT_ACTION", "stop-before"},
                                            {"FAULT_SLEEP_US", "20000"}});
  rel::Scratch captures;
  const rel::Started started = rel::Start(spec, captures.dir());
  ASSERT_TRUE(rel::WaitStopped(started)) << "romtrim never opened its temporary files";
  EXPECT_GE(rel::TempLeftovers(s.dir()).size(), 2u) << "fewer than two jobs were under way";
  kill(started.pid, c.sig);
  kill(started.pid, SIGCONT);
  const rel::RunResult r = rel::Finish(started);

  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.signal, c.sig) << "status " << r.status << ", stderr: " << r.err;
  EXPECT_EQ(rel::TempLeftovers(s.dir()), std::vector<std::string>{}) << "temporary file left behind";
  int whole = 0;
  for (int k = 0; k < kInputs; ++k) {
    const std::string name = "g" + std::to_string(k);
    EXPECT_EQ(rel::HashFile(s / (name + ".nds")), rel::Hash(images[k])) << name << ": input changed";
    const std::string out = s / (name + "_trim.nds");
    if (!rel::Exists(out)) {
      EXPECT_FALSE(c.oldOutputs) << name << ": the old output vanished";
      continue;
    }
    const Bytes got = rel::ReadFile(out);
    if (got == kept[k]) {
      ++whole;
    } else {
      EXPECT_TRUE(c.oldOutputs && got == old) << name << ": partial output, " << got.size() << " bytes";
    }
  }
  // The jobs after the first ones never started.
  EXPECT_LT(whole, kInputs) << "the signal stopped nothing";
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobsStopTest, testing::ValuesIn(kJobsStopCases),
                         [](const testing::TestParamInfo<JobsStopCase>& p) { return std::string(p.param.name); });

// What the run says of itself after the stop: the INPUTs never started are
// not done, told apart from the failures (the jobs under way, interrupted).
// In words a line of their own; with --json a count in the totals, which
// agree with the objects written.
class JobsStopCountTest : public testing::TestWithParam<bool> {};

TEST_P(JobsStopCountTest, InputsNeverStartedAreNotDoneNotFailed) {
  const bool json = GetParam();
  rel::Scratch s;
  rel::RunSpec spec;
  spec.cwd = s.dir();
  spec.args = {"-j", std::to_string(kJobs)};
  if (json) spec.args.push_back("--json");
  for (int k = 0; k < kInputs; ++k) {
    const std::string name = "g" + std::to_string(k) + ".nds";
    rel::WriteFile(s / name, rel::MakeImage(8 << 20, 2u << 20));
    spec.args.push_back(name);
  }
  spec.env = rel::ShimEnv(s / "fault.log", {{"FAULT_OP", "open"},
                                            {"FAULT_AT", std::to_string(kJobs)},
                                            {"FAULT_PATH", vamu::kTempFilePrefix},
                                            {"FAULT_ACTION", "stop-before"},
                                            {"FAULT_SLEEP_US", "20000"}});
  rel::Scratch captures;
  const rel::Started started = rel::Start(spec, captures.dir());
  ASSERT_TRUE(rel::WaitStopped(started)) << "romtrim never opened its temporary files";
  kill(started.pid, SIGINT);
  kill(started.pid, SIGCONT);
  const rel::RunResult r = rel::Finish(started);
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  int done = 0, failed = 0;
  for (std::size_t at = 0; (at = r.out.find(json ? "\"outcome\":\"" : "' -> '", at)) != std::string::npos; ++at) {
    static const std::string kFailed = "\"outcome\":\"failed\"";
    if (json) r.out.compare(at, kFailed.size(), kFailed) == 0 ? ++failed : ++done;
    else ++done;
  }
  for (std::size_t at = 0; (at = r.err.find(": interrupted\n", at)) != std::string::npos; ++at) json ? 0 : ++failed;
  // The jobs after the first ones never started, mostly: the stop reaches
  // the jobs a moment after it is sent, and a thread may have taken every
  // job by then. Either way the counts agree with what was written.
  const int notDone = kInputs - done - failed;
  ASSERT_GE(notDone, 0) << r.out;
  if (json) {
    const std::string totals = r.out.substr(r.out.rfind("{\"totals\""));
    EXPECT_NE(totals.find("\"failed\":" + std::to_string(failed) + ","), std::string::npos) << totals;
    EXPECT_NE(totals.find("\"notDone\":" + std::to_string(notDone) + ","), std::string::npos) << totals;
    EXPECT_NE(totals.find("\"done\":" + std::to_string(done) + ","), std::string::npos) << totals;
  } else {
    std::string total = "total: " + std::to_string(done) + " of " + std::to_string(kInputs) + " trimmed";
    if (failed) total += ", " + std::to_string(failed) + " failed";
    EXPECT_NE(r.out.find(total + ": "), std::string::npos) << r.out;
    if (notDone > 0) {
      EXPECT_NE(r.out.find("\ninterrupted: " + std::to_string(notDone) + " not done\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("\ninterrupted: "), std::string::npos) << r.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobsStopCountTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Json" : "Text"; });

}  // namespace
