// How many bytes romtrim reads, counted by the fault shim: a restore by a
// DAT hashes the image as it copies it, so that the image is read once.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "vamu/digest.h"

namespace {

using rel::Bytes;

// 8 MiB dump: 6 MiB used, 0xFF behind it; trimmed to 6 MiB and 512 bytes.
constexpr std::size_t kDumpSize = 8 << 20;
constexpr std::uint32_t kUsed = 6 << 20;
constexpr std::uint64_t kTrimmed = kUsed + 512;

struct ReadCase {
  const char* name;
  std::vector<std::string> args;  // before the input
  bool writes;                    // the restored image appears as out.nds
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase kReadCases[] = {
    {"Restore", {"-r", "--dat", "g.dat", "-o", "out.nds"}, true},
    {"DryRun", {"-n", "-r", "--dat", "g.dat", "-o", "out.nds"}, false},
    {"Verify", {"--verify", "--dat", "g.dat"}, false},
};

class ReadOnceTest : public testing::TestWithParam<ReadCase> {
 protected:
  rel::Scratch s_;
};

TEST_P(ReadOnceTest, ImageIsReadOnce) {
  const ReadCase& c = GetParam();
  const Bytes dump = rel::MakeImage(kDumpSize, kUsed);
  rel::WriteFile(s_ / "g_trim.nds", rel::Prefix(dump, kTrimmed));
  vamu::Hasher h;
  h.Update(dump.data(), dump.size());
  const vamu::Digests d = h.Result();
  std::ofstream(s_ / "g.dat") << "<?xml version=\"1.0\"?><datafile><header><name>t</name></header>"
                              << "<game name=\"g\"><rom name=\"g.nds\" size=\"" << kDumpSize << "\" crc=\""
                              << vamu::ToHex(d.crc32) << "\" md5=\"" << vamu::ToHex(d.md5) << "\" sha1=\""
                              << vamu::ToHex(d.sha1) << "\"/></game></datafile>\n";

  rel::RunSpec spec;
  spec.args = c.args;
  spec.args.push_back("g_trim.nds");
  spec.cwd = s_.dir();
  spec.env = rel::ShimEnv(s_ / "fault.log");
  const rel::RunResult r = rel::Run(spec);
  ASSERT_EQ(r.status, 0) << r.err;
  const rel::ShimLog log = rel::ReadShimLog(s_ / "fault.log");
  // Every read of the run: the image's (the system's copy reads it too), and
  // the DAT's and header's few bytes.
  const long long read = log.bytes.at("pread") + log.bytes.at("read") + log.bytes.at("copy_file_range");
  EXPECT_GE(read, static_cast<long long>(kTrimmed));
  EXPECT_LT(read, static_cast<long long>(kTrimmed + kTrimmed / 8)) << "the image was read more than once";
  if (c.writes) {
    EXPECT_TRUE(rel::ReadFile(s_ / "out.nds") == dump);
  } else {
    EXPECT_FALSE(rel::Exists(s_ / "out.nds"));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ReadOnceTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& p) { return p.param.name; });

}  // namespace
