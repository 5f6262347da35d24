// romtrim -j: many INPUTs at once, judged against the same run one at a time.
// Large images come first, so that with several jobs the later ones finish
// first; whatever the order of finishing, both streams, the totals, the
// exit status and the files afterwards are those of -j 1.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_program.h"
#include "vamu_test/files.h"
#include "vamu_test/image.h"

namespace fs = std::filesystem;

namespace {

constexpr int kImages = 20;

// The INPUTs in order: images from large to small, with a missing file, a
// name that gives no output name, and an image shorter than its header says
// among them.
std::vector<std::string> Inputs() {
  std::vector<std::string> names;
  for (int k = 0; k < kImages; ++k) {
    names.push_back("g" + std::to_string(100 + k).substr(1) + ".nds");
    if (k == 4) names.push_back("missing.nds");
    if (k == 9) names.push_back("notes.bin");
    if (k == 14) names.push_back("short.nds");
  }
  names.push_back("again.nds");  // the first image once more: a duplicate with --dat
  return names;
}

std::map<std::string, std::string> Files() {
  std::map<std::string, std::string> files;
  for (int k = 0; k < kImages; ++k) {
    vamu::test::ImageSpec spec;
    spec.size = static_cast<std::uint64_t>(kImages - k) << 18;  // 5 MiB down to 256 KiB
    spec.used = static_cast<std::uint32_t>(spec.size / 4 + 1000 * k);
    spec.content.step = 7;
    files["g" + std::to_string(100 + k).substr(1) + ".nds"] = vamu::test::BuildText(spec);
  }
  vamu::test::ImageSpec small;
  small.size = 4096;
  small.used = 1000;
  small.content.step = 7;
  files["notes.bin"] = vamu::test::BuildText(small);
  small.used = 5000;  // the header names more than the file holds
  files["short.nds"] = vamu::test::BuildText(small);
  files["again.nds"] = files["g00.nds"];
  return files;
}

struct JobsCase {
  const char* name;
  std::vector<std::string> args;
  int status;  // 1: the missing file (and, for copies, notes.bin) fail
};

void PrintTo(const JobsCase& c, std::ostream* os) { *os << c.name; }

const JobsCase kJobsCases[] = {
    {"Copies", {}, 1},
    {"CopiesAsJson", {"--json"}, 1},
    {"InPlace", {"-i"}, 1},
    {"DryRun", {"-n"}, 1},
    {"Verify", {"--verify"}, 1},
    {"VerifyAsJson", {"--verify", "--json"}, 1},
    {"Info", {"--info"}, 1},
    {"InfoAsJson", {"--info", "--json"}, 1},
    // A DAT of the first image and its copy at the end: what the run found
    // is counted in INPUT order, so the copy is the duplicate with -j too.
    {"VerifyWithDat", {"--verify", "--dat", "first.dat"}, 1},
};

class JobsTest : public testing::TestWithParam<JobsCase> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("romtrim-jobs-" + std::string(GetParam().name) + "-" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(root_);
    fs::create_directories(root_ / "capture");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The run with `jobs` at once, in a folder of its own holding the files.
  ProgramResult RunWith(const std::string& jobs) {
    const fs::path dir = root_ / ("j" + jobs);
    fs::create_directories(dir);
    for (const auto& [name, bytes] : Files()) std::ofstream(dir / name, std::ios::binary) << bytes;
    WriteDatOfTheFirstImage(dir);
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"-j", jobs});
    for (const std::string& input : Inputs()) args.push_back(input);
    return RunProgram(RomtrimPath(), args, dir, root_ / "capture");
  }

  // first.dat: an entry with g00.nds's checksums, as romtrim reports them.
  void WriteDatOfTheFirstImage(const fs::path& dir) {
    const ProgramResult v = RunProgram(RomtrimPath(), {"--verify", "--json", "g00.nds"}, dir, root_ / "capture");
    ASSERT_EQ(v.status, 0) << v.err;
    const nlohmann::json o = nlohmann::json::parse(v.out.substr(0, v.out.find('\n')));
    std::ofstream(dir / "first.dat") << "clrmamepro (\n\tname \"first\"\n)\ngame (\n\tname \"First\"\n\trom ( name "
                                        "\"g00.nds\" size "
                                     << o["sizeAfter"].get<std::uint64_t>() << " crc " << o["crc32"].get<std::string>()
                                     << " md5 " << o["md5"].get<std::string>() << " sha1 "
                                     << o["sha1"].get<std::string>() << " )\n)\n";
  }

  std::map<std::string, std::string> Folder(const std::string& jobs) const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(root_ / ("j" + jobs)))
      files[entry.path().filename().string()] = vamu::test::ReadText(entry.path());
    return files;
  }

  fs::path root_;
};

TEST_P(JobsTest, SameStreamsTotalsAndFilesAsOneAtATime) {
  const ProgramResult one = RunWith("1");
  const ProgramResult four = RunWith("4");
  EXPECT_EQ(one.status, GetParam().status) << one.err;
  EXPECT_EQ(four.status, one.status);
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(four.err, one.err);
  EXPECT_TRUE(Folder("4") == Folder("1")) << "the files afterwards differ";

  // And that order is the INPUTs' order, the totals last.
  std::size_t at = 0;
  for (const std::string& input : Inputs()) {
    if (input == "missing.nds" || input == "notes.bin") continue;  // on standard output only in some modes
    const std::size_t found = four.out.find(input, at);
    ASSERT_NE(found, std::string::npos) << input << " not where it belongs in:\n" << four.out;
    at = found;
  }
  EXPECT_NE(four.out.find("total", at), std::string::npos);
  EXPECT_LT(four.err.find("missing.nds"), four.err.find("short.nds")) << four.err;
  if (GetParam().args.size() > 1 && GetParam().args[1] == "--dat") {
    EXPECT_NE(four.out.find("'again.nds': matches 'First'"), std::string::npos) << four.out;
    EXPECT_NE(four.out.find("a duplicate of 'g00.nds'"), std::string::npos) << four.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobsTest, testing::ValuesIn(kJobsCases),
                         [](const testing::TestParamInfo<JobsCase>& p) { return std::string(p.param.name); });

}  // namespace
