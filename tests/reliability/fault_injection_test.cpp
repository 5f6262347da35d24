// romtrim under injected system-call faults: every read, write, copy, flush,
// close, open and move is made to fail in turn (and to come up short, or be
// interrupted), and each run must end either with the complete trimmed copy
// or with the failure reported and nothing lost or left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using rel::Bytes;
using rel::Env;

// 6 MiB image: 1 MiB used, the last data byte 2.5 MiB in, so that the scan
// and the copy each take several blocks.
constexpr std::size_t kImageSize = 6 << 20;
constexpr std::uint32_t kUsed = 1 << 20;
constexpr std::size_t kLastData = (5 << 19) + 123;
constexpr std::uint64_t kKept = kLastData + 512;

// What a run under a fault may end in.
enum class Expect {
  Trimmed,   // the fault is one the trim rides out
  Reported,  // the fault must be reported as a failure
  Either,    // either, but never a wrong output
};

class FaultTest : public testing::Test {
 protected:
  void SetUp() override {
    image_ = rel::MakeImage(kImageSize, kUsed, {kUsed + 4096, kLastData});
    expected_ = rel::Prefix(image_, kKept);
    old_ = Bytes(10 << 10, 0x33);
    inputHash_ = rel::Hash(image_);
    Restore();
  }
  // Whether the output does not exist before the trim.
  virtual bool Fresh() const { return false; }

  // Runs romtrim in the scratch folder with the shim and `rules`.
  rel::RunResult RunWith(const Env& rules, std::vector<std::string> args) {
    unlink(LogPath().c_str());
    rel::RunSpec spec;
    spec.args = std::move(args);
    spec.cwd = s_.dir();
    spec.env = rel::ShimEnv(LogPath(), rules);
    return rel::Run(spec);
  }
  rel::RunResult RunCopy(const Env& rules) { return RunWith(rules, copyArgs_); }
  rel::RunResult RunInPlace(const Env& rules) { return RunWith(rules, inPlaceArgs_); }
  rel::ShimLog Log() const { return rel::ReadShimLog(LogPath()); }
  std::string LogPath() const { return s_ / "fault.log"; }

  // Call counts of a run without faults (but `rules`), which must itself
  // succeed.
  std::map<std::string, long> CleanCounts(bool inPlace, const Env& rules = {}) {
    rel::RunResult r = inPlace ? RunInPlace(rules) : RunCopy(rules);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, long> calls = Log().calls;
    Restore();  // for the runs to come
    return calls;
  }

  // The invariant of a copy to out.nds under a fault. `reasons` are the
  // stderr lines a reported failure may print. Returns true when reported.
  bool CheckCopy(const rel::RunResult& r, Expect expect, const std::set<std::string>& reasons) {
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(rel::HashFile(s_ / "in.nds"), inputHash_) << "input changed";
    EXPECT_EQ(rel::TempLeftovers(s_.dir()), std::vector<std::string>{}) << "temporary file left";
    if (r.status == 0) {
      EXPECT_NE(expect, Expect::Reported) << "a fault went unreported";
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(rel::ReadFile(s_ / "out.nds") == expected_) << "wrong output";
      return false;
    }
    EXPECT_NE(expect, Expect::Trimmed) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(reasons.count(r.err)) << "stderr: " << r.err;
    if (Fresh()) {
      EXPECT_FALSE(rel::Exists(s_ / "out.nds")) << "an output appeared";
    } else {
      EXPECT_TRUE(rel::ReadFile(s_ / "out.nds") == old_) << "old output damaged";
    }
    return true;
  }

  // The invariant of an in-place cut of in.nds under a fault.
  bool CheckInPlace(const rel::RunResult& r, Expect expect, const std::set<std::string>& reasons,
                    bool mayBeCut) {
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(rel::TempLeftovers(s_.dir()), std::vector<std::string>{});
    const std::uint64_t now = rel::HashFile(s_ / "in.nds");
    const std::uint64_t cut = rel::Hash(expected_);
    if (r.status == 0) {
      EXPECT_NE(expect, Expect::Reported) << "a fault went unreported";
      EXPECT_EQ(now, cut) << "not the trimmed file";
      return false;
    }
    EXPECT_NE(expect, Expect::Trimmed) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(reasons.count(r.err)) << "stderr: " << r.err;
    if (mayBeCut) {
      EXPECT_TRUE(now == inputHash_ || now == cut) << "file neither whole nor trimmed";
    } else {
      EXPECT_EQ(now, inputHash_) << "file changed by a failed cut";
    }
    return true;
  }

  void Restore() {
    rel::WriteFile(s_ / "in.nds", image_);
    if (Fresh()) {
      unlink((s_ / "out.nds").c_str());
    } else {
      rel::WriteFile(s_ / "out.nds", old_);
    }
  }

  rel::Scratch s_;
  Bytes image_, old_;
  Bytes expected_;  // what a successful run leaves under the output's name
  std::vector<std::string> copyArgs_ = {"-q", "-f", "-o", "out.nds", "in.nds"};
  std::vector<std::string> inPlaceArgs_ = {"-q", "-i", "in.nds"};
  std::uint64_t inputHash_ = 0;
};

Env Rule(const std::string& op, long at, const std::string& error, const std::string& prefix = "FAULT_") {
  return {{prefix + "OP", op}, {prefix + "AT", std::to_string(at)}, {prefix + "ERRNO", error}};
}

Env Join(Env a, const Env& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The system's copy refused on every call, so that the copy goes by blocks.
const Env kRangeRefused = {{"FAULT2_OP", "copy_file_range"}, {"FAULT2_COUNT", "0"}, {"FAULT2_ERRNO", "ENOSYS"}};

std::string In(int e) { return rel::ErrorLine("in.nds", e); }
std::string Out(int e) { return rel::ErrorLine("out.nds", e); }

// ---------------------------------------------------------------------------
// Every call of each kind fails in turn, in each of the four jobs: the trim
// copying to out.nds and cutting the input where it lies, and the restore
// (padding a trimmed image back to its cartridge size), which goes through a
// temporary file both when it copies and when it replaces the input.
enum class Job { Copy, InPlace, RestoreCopy, RestoreInPlace };

struct SweepCase {
  Job job;
  const char* op;
  const char* errorName;
  int error;
  bool blockCopy = false;  // the system's copy refused throughout: reads and writes
  bool fresh = false;      // no output exists before

  bool restore() const { return job == Job::RestoreCopy || job == Job::RestoreInPlace; }
  bool inPlace() const { return job == Job::InPlace || job == Job::RestoreInPlace; }
};

std::string Describe(const SweepCase& c) {
  const char* const jobs[] = {"", "in place ", "restore ", "restore in place "};
  return jobs[static_cast<int>(c.job)] + std::string(c.op) + (c.blockCopy ? " (block copy)" : "") +
         (c.fresh ? " (new output)" : "");
}

void PrintTo(const SweepCase& c, std::ostream* os) { *os << Describe(c); }

class FaultSweep : public FaultTest, public testing::WithParamInterface<SweepCase> {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (!GetParam().restore()) return;
    image_ = rel::Prefix(image_, kKept);  // a trimmed image...
    expected_ = image_;
    expected_.resize(4 << 20, 0xFF);  // ...padded to the next power of two
    copyArgs_ = {"-q", "--restore", "--force", "-o", "out.nds", "in.nds"};
    inPlaceArgs_ = {"-q", "--restore", "-i", "in.nds"};
    inputHash_ = rel::Hash(image_);
    Restore();
  }
  bool Fresh() const override { return GetParam().fresh; }

  // What the n-th call failing must end in. A refused copy may fall back to
  // reads and writes, and a failed one may be put down to either file; a
  // failed close of a file that was only read loses nothing, and in the
  // in-place cut those are the first two (the plan's look at its first
  // bytes, and the read before the cut).
  static Expect ExpectOf(const SweepCase& c, long n, bool onInput, bool onOutput) {
    const std::string op = c.op;
    if (op == "copy_file_range") return Expect::Either;
    // The existing output is only read, to tell whether it is up to date
    // already: one that can't be read is not, and is replaced whole.
    if (onOutput) return Expect::Either;
    if (op == "close" && (c.job == Job::InPlace ? n <= 2 : onInput)) return Expect::Either;
    return Expect::Reported;
  }
};

TEST_P(FaultSweep, FailsCleanlyAtEveryCall) {
  const SweepCase& c = GetParam();
  const std::string op = c.op;
  const Env mode = c.blockCopy ? kRangeRefused : Env{};
  const long count = CleanCounts(c.inPlace(), mode)[op];
  if (count == 0) GTEST_SKIP() << "romtrim makes no " << op << " call on a file here";
  long reported = 0;
  for (long n = 1; n <= count; ++n) {
    SCOPED_TRACE(op + " #" + std::to_string(n) + " fails with " + c.errorName);
    const rel::RunResult r = RunWith(Join(Rule(op, n, c.errorName), mode), c.inPlace() ? inPlaceArgs_ : copyArgs_);
    std::vector<std::string> acts;
    for (const std::string& a : Log().acts) {
      if (a.rfind(op + " #", 0) == 0) acts.push_back(a);
    }
    ASSERT_EQ(acts.size(), 1u) << "the fault was not injected";
    const bool onInput =
        acts[0].find("in.nds") != std::string::npos && acts[0].find(vamu::kTempFilePrefix) == std::string::npos;
    const bool onOutput =
        acts[0].find("out.nds") != std::string::npos && acts[0].find(vamu::kTempFilePrefix) == std::string::npos;
    const Expect expect = ExpectOf(c, n, onInput, onOutput);
    bool failed = false;
    if (c.inPlace()) {
      // Only a failed flush or close comes after the cut itself; a restore
      // replaces the input whole by the move, or not at all.
      const bool mayBeCut = c.job == Job::InPlace && (op == "fdatasync" || op == "fsync" || op == "close");
      failed = CheckInPlace(r, expect, {In(c.error)}, mayBeCut);
    } else {
      const std::set<std::string> reasons =
          op == "copy_file_range" ? std::set<std::string>{In(c.error), Out(c.error)}
                                  : std::set<std::string>{onInput ? In(c.error) : Out(c.error)};
      failed = CheckCopy(r, expect, reasons);
    }
    if (failed) ++reported;
    Restore();
    if (HasFailure()) break;
  }
  std::cout << "[ figures  ] " << Describe(c) << ": " << count << " faults injected, " << reported
            << " reported\n";
  RecordProperty("faults_injected", static_cast<int>(count));
}

std::string SweepName(const testing::TestParamInfo<SweepCase>& p) {
  const char* const jobs[] = {"", "in_place_", "restore_", "restore_in_place_"};
  return jobs[static_cast<int>(p.param.job)] + std::string(p.param.op) + (p.param.blockCopy ? "_blocks" : "") +
         (p.param.fresh ? "_new" : "");
}

// Kinds of call that each job makes now or could make; a kind it does not
// make is skipped.
const SweepCase kSweepCases[] = {
    {Job::Copy, "open", "EACCES", EACCES},
    {Job::Copy, "pread", "EIO", EIO},
    {Job::Copy, "copy_file_range", "EIO", EIO},
    {Job::Copy, "fdatasync", "EIO", EIO},
    {Job::Copy, "close", "EIO", EIO},
    {Job::Copy, "rename", "EROFS", EROFS},
    {Job::Copy, "pread", "EIO", EIO, true},
    {Job::Copy, "write", "ENOSPC", ENOSPC, true},
    {Job::Copy, "fdatasync", "EIO", EIO, true},
    {Job::Copy, "close", "EIO", EIO, true},
    // No output before: a failure must leave none behind either.
    {Job::Copy, "open", "EACCES", EACCES, false, true},
    {Job::Copy, "pread", "EIO", EIO, true, true},
    {Job::Copy, "write", "ENOSPC", ENOSPC, true, true},
    {Job::Copy, "copy_file_range", "EIO", EIO, false, true},
    {Job::Copy, "close", "EIO", EIO, false, true},
    {Job::Copy, "rename", "EROFS", EROFS, false, true},

    {Job::InPlace, "open", "EROFS", EROFS},
    {Job::InPlace, "pread", "EIO", EIO},
    {Job::InPlace, "ftruncate", "EFBIG", EFBIG},
    {Job::InPlace, "fdatasync", "EIO", EIO},
    {Job::InPlace, "close", "EIO", EIO},

    {Job::RestoreCopy, "open", "EACCES", EACCES},
    {Job::RestoreCopy, "pread", "EIO", EIO},
    {Job::RestoreCopy, "copy_file_range", "EIO", EIO},
    {Job::RestoreCopy, "write", "ENOSPC", ENOSPC},
    {Job::RestoreCopy, "fdatasync", "EIO", EIO},
    {Job::RestoreCopy, "close", "EIO", EIO},
    {Job::RestoreCopy, "rename", "EROFS", EROFS},
    {Job::RestoreCopy, "pread", "EIO", EIO, true},
    {Job::RestoreCopy, "write", "ENOSPC", ENOSPC, true},

    {Job::RestoreInPlace, "open", "EACCES", EACCES},
    {Job::RestoreInPlace, "pread", "EIO", EIO},
    {Job::RestoreInPlace, "copy_file_range", "EIO", EIO},
    {Job::RestoreInPlace, "write", "ENOSPC", ENOSPC},
    {Job::RestoreInPlace, "fdatasync", "EIO", EIO},
    {Job::RestoreInPlace, "close", "EIO", EIO},
    {Job::RestoreInPlace, "rename", "EROFS", EROFS},
    {Job::RestoreInPlace, "pread", "EIO", EIO, true},
    {Job::RestoreInPlace, "write", "ENOSPC", ENOSPC, true},
};

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweep, testing::ValuesIn(kSweepCases), SweepName);

// ---------------------------------------------------------------------------
// Faults at the named steps of the trim, each with its own error, so that
// the reason printed is shown to be the one that happened.

struct StepCase {
  const char* name;
  Env rules;
  bool inPlace;
  Expect expect;
  std::set<std::string> reasons;
};

const StepCase kStepCases[] = {
    {"InputOpen", {{"FAULT_OP", "open"}, {"FAULT_PATH", "in.nds"}, {"FAULT_ERRNO", "EACCES"}},
     false, Expect::Reported, {In(EACCES)}},
    // The plan reads the first bytes of each INPUT to tell an image from an
    // archive: one open, pread and close before the trim's own.
    {"KindProbe", Rule("pread", 1, "EIO"), false, Expect::Reported, {In(EIO)}},
    {"Header", Rule("pread", 2, "EIO"), false, Expect::Reported, {In(EIO)}},
    {"Scan", Rule("pread", 3, "EBADF"), false, Expect::Reported, {In(EBADF)}},
    {"LastRead", {{"FAULT_OP", "pread"}, {"FAULT_AT", "3"}, {"FAULT_COUNT", "0"}, {"FAULT_ERRNO", "EIO"}},
     false, Expect::Reported, {In(EIO)}},
    {"TempCreate", {{"FAULT_OP", "open"}, {"FAULT_PATH", vamu::kTempFilePrefix}, {"FAULT_ERRNO", "EACCES"}},
     false, Expect::Reported, {Out(EACCES)}},
    {"TempNameTakenOnce", {{"FAULT_OP", "open"}, {"FAULT_PATH", vamu::kTempFilePrefix}, {"FAULT_ERRNO", "EEXIST"}},
     false, Expect::Trimmed, {}},
    {"TempNamesAllTaken",
     {{"FAULT_OP", "open"}, {"FAULT_PATH", vamu::kTempFilePrefix}, {"FAULT_COUNT", "0"}, {"FAULT_ERRNO", "EEXIST"}},
     false, Expect::Reported, {Out(EEXIST)}},
    {"CopyReadAfterRangeRefused",
     Join({{"FAULT_OP", "pread"}, {"FAULT_PATH", "in.nds"}, {"FAULT_AT", "8"}, {"FAULT_ERRNO", "EIO"}}, kRangeRefused),
     false, Expect::Reported, {In(EIO)}},
    {"CopyWriteAfterRangeRefused", Join(Rule("write", 1, "ENOSPC"), kRangeRefused), false,
     Expect::Reported, {Out(ENOSPC)}},
    {"CopyLastWriteAfterRangeRefused",
     Join({{"FAULT_OP", "write"}, {"FAULT_AT", "3"}, {"FAULT_ERRNO", "EFBIG"}}, kRangeRefused), false,
     Expect::Reported, {Out(EFBIG)}},
    {"SyncQuota", Rule("fdatasync", 1, "EDQUOT"), false, Expect::Reported, {Out(EDQUOT)}},
    {"TempClose", {{"FAULT_OP", "close"}, {"FAULT_PATH", vamu::kTempFilePrefix}, {"FAULT_ERRNO", "EIO"}},
     false, Expect::Reported, {Out(EIO)}},
    {"Rename", Rule("rename", 1, "EACCES"), false, Expect::Reported, {Out(EACCES)}},
    {"CutOpen", {{"FAULT_OP", "open"}, {"FAULT_AT", "3"}, {"FAULT_ERRNO", "EROFS"}},
     true, Expect::Reported, {In(EROFS)}},
    {"Cut", Rule("ftruncate", 1, "EPERM"), true, Expect::Reported, {In(EPERM)}},
    {"CutSync", Rule("fdatasync", 1, "EIO"), true, Expect::Reported, {In(EIO)}},
    {"CutClose", Rule("close", 3, "EIO"), true, Expect::Reported, {In(EIO)}},
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class StepFault : public FaultTest, public testing::WithParamInterface<StepCase> {};

TEST_P(StepFault, ReportedWithItsReasonAndNothingLost) {
  const StepCase& c = GetParam();
  const rel::RunResult r = c.inPlace ? RunInPlace(c.rules) : RunCopy(c.rules);
  const rel::ShimLog log = Log();
  std::size_t acts = 0;
  for (const std::string& a : log.acts) acts += a.rfind(c.rules[0].second + " ", 0) == 0;
  ASSERT_GE(acts, 1u) << "the fault was not injected; calls made: " << log.calls.size();
  if (c.inPlace) {
    CheckInPlace(r, c.expect, c.reasons, std::string(c.name) != "Cut" && std::string(c.name) != "CutOpen");
  } else {
    CheckCopy(r, c.expect, c.reasons);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, StepFault, testing::ValuesIn(kStepCases),
                         [](const testing::TestParamInfo<StepCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Calls that move fewer bytes than asked, or are interrupted before moving
// any, are carried on: the output is still the exact trimmed copy.

struct RideOutCase {
  const char* name;
  Env rules;
  const char* needs;  // a call kind the case is about
  bool blockCopy;     // the case refuses the system's copy
};

const RideOutCase kRideOutCases[] = {
    {"ShortReads", {{"FAULT_OP", "pread"}, {"FAULT_COUNT", "0"}, {"FAULT_ACTION", "short"}}, "pread", false},
    {"ShortReadsInBlockCopy",
     Join({{"FAULT_OP", "pread"}, {"FAULT_COUNT", "0"}, {"FAULT_ACTION", "short"}}, kRangeRefused), "pread", true},
    {"ShortWrites", Join({{"FAULT_OP", "write"}, {"FAULT_COUNT", "0"}, {"FAULT_ACTION", "short"}}, kRangeRefused),
     "write", true},
    {"ShortRanges", {{"FAULT_OP", "copy_file_range"}, {"FAULT_COUNT", "0"}, {"FAULT_ACTION", "short"}},
     "copy_file_range", false},
    {"InterruptedRead", Rule("pread", 2, "EINTR"), "pread", false},
    {"InterruptedReadInBlockCopy", Join(Rule("pread", 6, "EINTR"), kRangeRefused), "pread", true},
    {"InterruptedWrite", Join(Rule("write", 2, "EINTR"), kRangeRefused), "write", true},
    {"InterruptedRange", Rule("copy_file_range", 1, "EINTR"), "copy_file_range", false},
    // The copy range is refused before it starts, or part way through: the
    // plain copy takes over and the result is the same.
    {"RangeNotImplemented", Rule("copy_file_range", 1, "ENOSYS"), "copy_file_range", false},
    {"RangeAcrossDevices", Rule("copy_file_range", 1, "EXDEV"), "copy_file_range", false},
    {"RangeNotSupported", Rule("copy_file_range", 1, "EOPNOTSUPP"), "copy_file_range", false},
    {"RangeAlwaysRefused", {{"FAULT_OP", "copy_file_range"}, {"FAULT_COUNT", "0"}, {"FAULT_ERRNO", "EXDEV"}},
     "copy_file_range", false},
};

void PrintTo(const RideOutCase& c, std::ostream* os) { *os << c.name; }

class RideOut : public FaultTest, public testing::WithParamInterface<RideOutCase> {};

TEST_P(RideOut, OutputStillExact) {
  const RideOutCase& c = GetParam();
  if (CleanCounts(false, c.blockCopy ? kRangeRefused : Env{})[c.needs] == 0) {
    GTEST_SKIP() << "romtrim makes no " << c.needs << " call here";
  }
  const rel::RunResult r = RunCopy(c.rules);
  ASSERT_FALSE(Log().acts.empty()) << "the fault was not injected";
  CheckCopy(r, Expect::Trimmed, {});
}

INSTANTIATE_TEST_SUITE_P(Calls, RideOut, testing::ValuesIn(kRideOutCases),
                         [](const testing::TestParamInfo<RideOutCase>& p) { return std::string(p.param.name); });

// The copy range moves part of the prefix and is then refused: whatever
// follows must neither lose nor repeat a byte.
TEST_F(FaultTest, RangeRefusedPartWayThrough) {
  if (CleanCounts(false)["copy_file_range"] == 0) GTEST_SKIP() << "romtrim makes no copy_file_range call here";
  int cases = 0;
  const std::pair<const char*, int> errors[] = {
      {"EXDEV", EXDEV}, {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EIO", EIO}};
  for (const auto& [error, code] : errors) {
    for (long at : {2, 3, 5}) {
      SCOPED_TRACE(std::string("copy_file_range #") + std::to_string(at) + " fails with " + error);
      const Env rules = Join({{"FAULT_OP", "copy_file_range"}, {"FAULT_COUNT", "0"}, {"FAULT_ACTION", "short"}},
                             Rule("copy_file_range", at, error, "FAULT2_"));
      const rel::RunResult r = RunCopy(rules);
      bool injected = false;
      for (const std::string& a : Log().acts) injected |= a.find(" fail ") != std::string::npos;
      if (!injected) continue;  // the copy was done in fewer calls
      ++cases;
      CheckCopy(r, Expect::Either, {In(code), Out(code)});
      Restore();
    }
  }
  EXPECT_GT(cases, 0);
  std::cout << "[ figures  ] copy range refused part way: " << cases << " faults injected\n";
}

}  // namespace
