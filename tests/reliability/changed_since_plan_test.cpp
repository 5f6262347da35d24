// Every INPUT keeps the identity the plan saw: a file, or an archive and
// its members. One changed between the plan and its job (replaced, its
// members reordered, rewritten in place) fails as changed since the run
// began, with nothing written, while the jobs before it are done.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using rel::Bytes;

Bytes ImageA() { return rel::MakeImage(1 << 17, 40000); }
Bytes ImageB() { return rel::MakeImage(1 << 17, 70000, {90000}); }

// A zip in folder `dir` named `zip` of the files `members`, in that order.
void Zip(const std::string& dir, const std::string& zip, const std::vector<std::string>& members) {
  std::string command = "cd '" + dir + "' && rm -f '" + zip + "' && zip -q -X '" + zip + "'";
  for (const std::string& m : members) command += " '" + m + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct ChangeCase {
  const char* name;
  // Made in the scratch folder before the run.
  std::function<void(const std::string& dir)> make;
  std::vector<std::string> args;
  // The call to stop at (the job's own open of the INPUT; the plan's look
  // at it comes first), and what changes there.
  const char* path;
  const char* at;
  std::function<void(const std::string& dir)> meanwhile;
  const char* err;
  // What must hold of the outputs afterwards.
  std::function<void(const std::string& dir)> check;
};

const ChangeCase kChangeCases[] = {
    {"ImageReplacedByAnother",
     [](const std::string& d) {
       rel::WriteFile(d + "/a.nds", ImageA());
       rel::WriteFile(d + "/b.nds", ImageB());
     },
     {"-q", "-j1", "a.nds", "b.nds"}, "b.nds", "2",
     [](const std::string& d) {
       rel::WriteFile(d + "/new.nds", ImageA());
       ASSERT_EQ(rename((d + "/new.nds").c_str(), (d + "/b.nds").c_str()), 0);
     },
     "romtrim: 'b.nds': changed since the run began\n",
     [](const std::string& d) {
       EXPECT_TRUE(rel::ReadFile(d + "/a_trim.nds") == rel::Prefix(ImageA(), 40000 + 512));
       EXPECT_FALSE(rel::Exists(d + "/b_trim.nds")) << "the replaced INPUT was trimmed";
     }},
    {"ImageRewrittenInPlace",
     [](const std::string& d) { rel::WriteFile(d + "/b.nds", ImageB()); },
     {"-q", "-i", "b.nds"}, "b.nds", "2",
     [](const std::string& d) { rel::WriteFile(d + "/b.nds", ImageA()); },
     "romtrim: 'b.nds': changed since the run began\n",
     [](const std::string& d) { EXPECT_TRUE(rel::ReadFile(d + "/b.nds") == ImageA()) << "the new bytes were cut"; }},
    // The archive's members swap places: the member at each listed place is
    // another game now, and would be written under the other's name.
    {"ArchiveMembersReordered",
     [](const std::string& d) {
       rel::WriteFile(d + "/A.nds", ImageA());
       rel::WriteFile(d + "/B.nds", ImageB());
       Zip(d, "set.zip", {"A.nds", "B.nds"});
     },
     {"-q", "-j1", "--output-dir", "out", "set.zip"}, "set.zip", "2",
     [](const std::string& d) {
       Zip(d, "new.zip", {"B.nds", "A.nds"});
       ASSERT_EQ(rename((d + "/new.zip").c_str(), (d + "/set.zip").c_str()), 0);
     },
     "romtrim: 'set.zip' (A.nds): changed since the run began\n"
     "romtrim: 'set.zip' (B.nds): changed since the run began\n",
     [](const std::string& d) { EXPECT_FALSE(fs::exists(d + "/out")) << "a member was written"; }},
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedSincePlanTest : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedSincePlanTest, FailsWithNothingWritten) {
  const ChangeCase& c = GetParam();
  rel::Scratch s;
  c.make(s.dir());
  rel::RunSpec spec;
  spec.args = c.args;
  spec.cwd = s.dir();
  spec.env = rel::ShimEnv(s / "fault.log", {{"FAULT_OP", "open"}, {"FAULT_PATH", c.path}, {"FAULT_AT", c.at},
                                            {"FAULT_ACTION", "stop-before"}});
  rel::Scratch captures;
  const rel::Started started = rel::Start(spec, captures.dir());
  ASSERT_TRUE(rel::WaitStopped(started)) << "romtrim never reached its job";
  c.meanwhile(s.dir());
  kill(started.pid, SIGCONT);
  const rel::RunResult r = rel::Finish(started);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, c.err);
  c.check(s.dir());
  EXPECT_TRUE(rel::TempLeftovers(s.dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedSincePlanTest, testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

}  // namespace
