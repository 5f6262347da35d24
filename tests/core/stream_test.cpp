// The operations on an image given as a stream of blocks: whatever the
// blocks' sizes, each writes what its file counterpart writes of the same
// bytes, and a failure or a stop on the way leaves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

namespace fs = std::filesystem;
using fixture::Bytes;
using namespace vamu;

namespace {

// A stream over bytes in memory, cut into the blocks given (the last one
// repeated until the bytes run out); with failAt, the source fails with
// `failError` before handing over the block that starts there (at the
// size: once all was handed over).
struct MemoryStream {
  const Bytes* bytes = nullptr;
  std::vector<std::size_t> blocks{1 << 16};
  std::optional<std::uint64_t> failAt;
  std::error_code failError = vamu::ErrnoError(EBADMSG);

  ImageStream Stream() const {
    ImageStream s;
    s.declaredSize = bytes->size();
    s.read = [this](const BlockSink& sink, std::error_code& error) {
      std::size_t k = 0;
      for (std::uint64_t at = 0; at < bytes->size();) {
        if (failAt && at >= *failAt) {
          error = failError;
          return false;
        }
        const std::size_t want = blocks[std::min(k++, blocks.size() - 1)];
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, bytes->size() - at));
        if (!sink(bytes->data() + at, n, error)) return false;
        at += n;
      }
      if (failAt && *failAt >= bytes->size()) {  // as a wrong CRC-32 shows at the end
        error = failError;
        return false;
      }
      return true;
    };
    return s;
  }
};

// Images whose runs of 0x00 and 0xFF cross block edges every way: a header
// with a used size, then pieces of data and of either filler, ending in a
// run of one filler (or, now and then, in data).
Bytes RandomImage(std::mt19937& rng) {
  std::uniform_int_distribution<std::uint32_t> usedPick(0, 40000);
  Bytes image = fixture::MakeImage(0x200, 0x200);
  const std::uint32_t used = usedPick(rng);
  fixture::PutUsedRomSize(image, used);
  std::uniform_int_distribution<int> kind(0, 2), len(1, 3000);
  const int pieces = std::uniform_int_distribution<int>(1, 40)(rng);
  for (int p = 0; p < pieces; ++p) {
    const int k = kind(rng), n = len(rng);
    for (int i = 0; i < n; ++i)
      image.push_back(k == 0 ? 0x00 : k == 1 ? 0xFF : static_cast<unsigned char>(1 + rng() % 254));
  }
  if (rng() % 5 != 0) image.insert(image.end(), len(rng) * 7, rng() % 2 ? 0xFF : 0x00);
  return image;
}

std::vector<std::size_t> RandomBlocks(std::mt19937& rng) {
  std::vector<std::size_t> blocks;
  for (int i = 0; i < 30; ++i) {
    const int shape = static_cast<int>(rng() % 3);
    blocks.push_back(shape == 0 ? 1 + rng() % 7 : shape == 1 ? 1 + rng() % 600 : 1 + rng() % 9000);
  }
  return blocks;
}

class StreamTest : public fixture::FolderTest {
 protected:
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n.find(kTempFilePrefix) == 0) names.push_back(n);
    }
    return names;
  }
};

TEST_F(StreamTest, EveryOperationAgreesWithItsFileCounterpartOverRandomSplits) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Bytes image = RandomImage(rng);
    fixture::WriteFile(Path("in.nds"), image);
    MemoryStream source;
    source.bytes = &image;
    source.blocks = RandomBlocks(rng);

    const TrimReport byFile = TrimRom(Path("in.nds"), Path("file.nds"), fixture::Replacing());
    const TrimReport byStream = TrimRom(source.Stream(), Path("stream.nds"), fixture::Replacing());
    ASSERT_EQ(byStream.outcome, FileOutcome::Done) << byStream.error;
    EXPECT_EQ(byStream.fileSize, image.size());
    EXPECT_EQ(byStream.resultSize, byFile.resultSize);
    EXPECT_EQ(byStream.declaredSize, byFile.declaredSize);
    ASSERT_EQ(fixture::ReadFile(Path("stream.nds")), fixture::ReadFile(Path("file.nds")));

    // A restore of the trimmed stream gives what the restore of the file does.
    const Bytes trimmed = fixture::ReadFile(Path("stream.nds"));
    source.bytes = &trimmed;
    RestoreOptions restore;
    restore.replaceExisting = true;
    restore.fill = rng() % 2 ? 0xFF : 0x00;
    const RestoreReport fileRestore = RestoreRom(Path("file.nds"), Path("file_full.nds"), restore);
    const RestoreReport streamRestore = RestoreRom(source.Stream(), Path("stream_full.nds"), restore);
    ASSERT_EQ(streamRestore.outcome, FileOutcome::Done);
    EXPECT_EQ(streamRestore.resultSize, fileRestore.resultSize);
    EXPECT_EQ(streamRestore.alreadyFull, fileRestore.alreadyFull);
    ASSERT_EQ(fixture::ReadFile(Path("stream_full.nds")), fixture::ReadFile(Path("file_full.nds")));

    source.bytes = &image;
    const RomInfo fileInfo = InspectRom(Path("in.nds"));
    const RomInfo streamInfo = InspectRom(source.Stream());
    ASSERT_EQ(streamInfo.outcome, FileOutcome::Done);
    EXPECT_EQ(streamInfo.resultSize, fileInfo.resultSize);
    EXPECT_EQ(streamInfo.state, fileInfo.state);
    EXPECT_EQ(streamInfo.downloadPlaySignature, fileInfo.downloadPlaySignature);
    EXPECT_EQ(streamInfo.headerCrc, fileInfo.headerCrc);
  }
}

// Header-made edge cases that random images rarely hit: the signature at
// the used size, a file shorter than the header, an empty stream, one that
// ends in data.
TEST_F(StreamTest, EdgeImagesInTinyBlocks) {
  Bytes signed_ = fixture::MakeImage(20000, 9000);
  signed_[9000] = 'a';
  signed_[9001] = 'c';
  Bytes ownHeader = fixture::MakeImage(8192, 0x100);  // the used size inside the header
  ownHeader[0x100] = 'a';
  ownHeader[0x101] = 'c';
  Bytes endsInData = fixture::MakeImage(5000, 1000);
  endsInData.back() = 0x42;
  const Bytes cases[] = {signed_, ownHeader, Bytes(100, 0xFF), Bytes(), endsInData};
  for (const Bytes& image : cases) {
    SCOPED_TRACE("size " + std::to_string(image.size()));
    fixture::WriteFile(Path("in.nds"), image);
    for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      MemoryStream source;
      source.bytes = &image;
      source.blocks = {block};
      const TrimReport byStream = TrimRom(source.Stream(), Path("stream.nds"), fixture::Replacing());
      const TrimReport byFile = TrimRom(Path("in.nds"), Path("file.nds"), fixture::Replacing());
      ASSERT_EQ(byStream.outcome, FileOutcome::Done);
      EXPECT_EQ(byStream.notImage, byFile.notImage);
      EXPECT_EQ(fixture::ReadFile(Path("stream.nds")), fixture::ReadFile(Path("file.nds")));
      const RomInfo a = InspectRom(source.Stream()), b = InspectRom(Path("in.nds"));
      EXPECT_EQ(a.downloadPlaySignature, b.downloadPlaySignature);
      EXPECT_EQ(a.state, b.state);
      ReadOptions read;
      Bytes seen;
      const ReadReport r = ReadRom(
          source.Stream(), [&](const unsigned char* d, std::size_t n) { seen.insert(seen.end(), d, d + n); }, read);
      EXPECT_EQ(r.outcome, FileOutcome::Done);
      EXPECT_EQ(seen, image);
      EXPECT_EQ(r.header, fixture::Prefix(image, std::min<std::size_t>(image.size(), kHeaderSize)));
    }
  }
}

// A source that fails, a stop and a restore size below the image: the
// temporary file goes, and an existing output stays as it was.
TEST_F(StreamTest, FailureOnTheWayLeavesNothingAndKeepsTheOldOutput) {
  const Bytes image = fixture::MakeImage(300000, 200000);
  const Bytes old = {1, 2, 3};
  struct Case {
    const char* name;
    std::optional<std::uint64_t> failAt;
    bool stop;
    bool restore;
    std::uint64_t restoreSize;
    FileOutcome outcome;
    std::error_code error;
  } cases[] = {
      {"source fails mid-way", 150000, false, false, 0, FileOutcome::InputReadFailed, vamu::ErrnoError(EBADMSG)},
      {"source fails at the end", 300000, false, false, 0, FileOutcome::InputReadFailed, vamu::ErrnoError(EBADMSG)},
      {"restore source fails", 150000, false, true, 0, FileOutcome::InputReadFailed, vamu::ErrnoError(EBADMSG)},
      {"stopped", std::nullopt, true, false, 0, FileOutcome::InputReadFailed, vamu::ErrnoError(EINTR)},
      {"restore size below the image", std::nullopt, false, true, 1000, FileOutcome::OutputOpenFailed, vamu::ErrnoError(EINVAL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool existing : {false, true}) {
      fs::remove(Path("out.nds"));
      if (existing) fixture::WriteFile(Path("out.nds"), old);
      MemoryStream source;
      source.bytes = &image;
      source.blocks = {4096};
      source.failAt = c.failAt;
      int blocks = 0;
      FileReport report;
      if (c.restore) {
        RestoreOptions options;
        options.replaceExisting = true;
        options.size = c.restoreSize;
        report = RestoreRom(source.Stream(), Path("out.nds"), options);
      } else {
        TrimOptions options = fixture::Replacing();
        if (c.stop) options.stopRequested = [&blocks] { return ++blocks > 10; };
        report = TrimRom(source.Stream(), Path("out.nds"), options);
      }
      EXPECT_EQ(report.outcome, c.outcome);
      EXPECT_EQ(report.error, c.error);
      EXPECT_EQ(fs::exists(Path("out.nds")), existing);
      if (existing) {
        EXPECT_EQ(fixture::ReadFile(Path("out.nds")), old);
      }
      EXPECT_TRUE(Leftovers().empty());
    }
  }
}

// The output is planned as a file's: an existing one is refused before any
// byte is read unless it may be replaced, and a dry run writes nothing.
TEST_F(StreamTest, OutputPlannedAsForAFile) {
  const Bytes image = fixture::MakeImage(100000, 50000);
  MemoryStream source;
  source.bytes = &image;
  bool read = false;
  ImageStream stream = source.Stream();
  const auto inner = stream.read;
  stream.read = [&](const BlockSink& sink, std::error_code& error) {
    read = true;
    return inner(sink, error);
  };
  fixture::WriteFile(Path("out.nds"), Bytes{9});
  const TrimReport refused = TrimRom(stream, Path("out.nds"), TrimOptions());
  EXPECT_EQ(refused.error, vamu::Errc::output_exists);
  EXPECT_FALSE(read);
  EXPECT_EQ(fixture::ReadFile(Path("out.nds")), Bytes{9});

  TrimOptions dry;
  dry.dryRun = true;
  const TrimReport planned = TrimRom(stream, Path("new.nds"), dry);
  EXPECT_EQ(planned.outcome, FileOutcome::Done);
  EXPECT_EQ(planned.resultSize, 50000u + kTrimMargin);
  EXPECT_FALSE(fs::exists(Path("new.nds")));
  RestoreOptions dryRestore;
  dryRestore.dryRun = true;
  EXPECT_EQ(RestoreRom(stream, Path("new.nds"), dryRestore).resultSize, 128u << 10);
  EXPECT_FALSE(fs::exists(Path("new.nds")));
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace

namespace {

// A dry run that compares an existing output tells whether it holds exactly
// what the operation would write, for a file and for a stream of the same
// bytes alike: one byte off in the kept part or in the padding, or one byte
// more or less, is not up to date.
struct UpToDateCase {
  const char* name;
  bool restore;
  // What the output holds, from the exact result.
  std::function<void(Bytes& output)> change;
  bool upToDate;
};

const UpToDateCase kUpToDateCases[] = {
    {"TrimExact", false, [](Bytes&) {}, true},
    {"TrimKeptByteDiffers", false, [](Bytes& o) { o[1000] ^= 1; }, false},
    {"TrimLastByteDiffers", false, [](Bytes& o) { o.back() ^= 1; }, false},
    {"TrimOneByteShort", false, [](Bytes& o) { o.pop_back(); }, false},
    {"TrimOneByteMore", false, [](Bytes& o) { o.push_back(0xFF); }, false},
    {"RestoreExact", true, [](Bytes&) {}, true},
    {"RestorePaddingByteDiffers", true, [](Bytes& o) { o[o.size() - 10] = 0x00; }, false},
    {"RestoreImageByteDiffers", true, [](Bytes& o) { o[200] ^= 1; }, false},
    {"RestoreOneByteShort", true, [](Bytes& o) { o.pop_back(); }, false},
};

class UpToDateTest : public fixture::FolderTest, public testing::WithParamInterface<UpToDateCase> {};

TEST_P(UpToDateTest, DryRunComparesTheExistingOutput) {
  const UpToDateCase& c = GetParam();
  // A trim reads the full image; a restore its trimmed copy.
  const Bytes full = fixture::MakeImage(1 << 17, 50000);
  fixture::WriteFile(Path("full.nds"), full);
  TrimOptions plan;
  plan.dryRun = true;
  const std::uint64_t kept = TrimRom(Path("full.nds"), Path("kept.nds"), plan).resultSize;
  ASSERT_LT(kept, full.size());
  const Bytes in = c.restore ? fixture::Prefix(full, kept) : full;
  fixture::WriteFile(Path("in.nds"), in);
  Bytes output = fixture::Prefix(full, kept);
  if (c.restore) {
    ASSERT_EQ(RestoreRom(Path("in.nds"), Path("restored.nds"), RestoreOptions()).outcome, FileOutcome::Done);
    output = fixture::ReadFile(Path("restored.nds"));
  }
  c.change(output);
  fixture::WriteFile(Path("out.nds"), output);
  MemoryStream memory;
  memory.bytes = &in;
  memory.blocks = {4096, 100000};
  const ImageStream stream = memory.Stream();
  for (const bool fromStream : {false, true}) {
    SCOPED_TRACE(fromStream ? "stream" : "file");
    const ImageSource source = fromStream ? ImageSource(stream) : ImageSource(Path("in.nds"));
    FileReport report;
    if (c.restore) {
      RestoreOptions options;
      options.dryRun = options.replaceExisting = options.compareExisting = true;
      report = RestoreRom(source, Path("out.nds"), options);
    } else {
      TrimOptions options;
      options.dryRun = options.replaceExisting = options.compareExisting = true;
      report = TrimRom(source, Path("out.nds"), options);
    }
    ASSERT_EQ(report.outcome, FileOutcome::Done) << report.error;
    EXPECT_EQ(report.upToDate, c.upToDate);
    EXPECT_TRUE(fixture::ReadFile(Path("out.nds")) == output) << "a dry run wrote the output";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpToDateTest, testing::ValuesIn(kUpToDateCases),
                         [](const testing::TestParamInfo<UpToDateCase>& p) { return std::string(p.param.name); });

}  // namespace
