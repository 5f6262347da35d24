// Digests against values computed once with coreutils' md5sum and sha1sum
// and zlib's crc32, fed whole, in pieces, and with the filler from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vamu/digest.h"

namespace {

using vamu::DigestMode;
using vamu::Digests;
using vamu::Hasher;
using vamu::ToHex;

// Bytes 0, 1, ..., 255, 0, 1, ... up to `length`.
std::string Pattern(std::size_t length) {
  std::string s(length, '\0');
  for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>(i & 0xFF);
  return s;
}

struct DigestCase {
  const char* name;
  std::string content;      // fed first
  unsigned char fill;       // then this byte...
  std::uint64_t fillCount;  // ...this many times
  const char* crc32;
  const char* md5;
  const char* sha1;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

std::vector<DigestCase> DigestCases() {
  return {
      {"Empty", "", 0xFF, 0, "00000000", "d41d8cd98f00b204e9800998ecf8427e",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"Abc", "abc", 0xFF, 0, "352441c2", "900150983cd24fb0d6963f7d28e17f72",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"Fox", "The quick brown fox jumps over the lazy dog", 0xFF, 0, "414fa339",
       "9e107d9d372bb6826bd81d3542a419d6", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {"EveryByteValue", Pattern(256), 0xFF, 0, "29058c73", "e2c865db4162bed963bfaa9ef6ac18f0",
       "4916d6bdb7f78e6803698cab32d1586ea457dfc8"},
      {"OneFF", "", 0xFF, 1, "ff000000", "00594fd4f42ba43fc1ca0427a0576295",
       "85e53271e14006f0265921d02d4d736cdc580b0b"},
      {"FFOneBlock", "", 0xFF, 65536, "deab7e4e", "ecb99e6ffea7be1e5419350f725da86b",
       "472a55b0ba289b0f4e538bb4c8b826dede3a40bb"},
      {"FFOneBlockAndOne", "", 0xFF, 65537, "6ebac7e9", "0ccff262e9fecbde73dc7e674cd0e84d",
       "1dd56aa7767f28f9316bd6980cd9424aa4aa4e0d"},
      {"FFSeveralBlocks", "", 0xFF, 3 * 65536 + 17, "c59d46a7", "fe487be5e39817192c478953f1fcd9e1",
       "c550d863e3983e79535737353d834710db795224"},
      {"ZeroMillion", "", 0x00, 1000000, "1279cb9e", "879f4bba57ed37c9ec5e5aedf9864698",
       "bef3595266a65a2ff36b700a75e8ed95c68210b6"},
      {"AbcThenFF", "abc", 0xFF, 200000, "b7557392", "d56c59b7170a9538fc099e725321eb17",
       "e5158f5752cc7999778b7ea3f9f0fd35414f1afa"},
      // 1056768 bytes: a size that is no power of two, as some DS dumps have.
      {"PatternThenZeroToOddSize", Pattern(512), 0x00, 1056768 - 512, "0501324e",
       "1fd1328ce146a25f807bfb29fa1a6a85", "00c37f9658fb41c1641acd31a70596bf62a1c9f3"},
  };
}

struct Hex {
  std::string crc32, md5, sha1;
};

Hex HexOf(const Digests& d) { return {ToHex(d.crc32), ToHex(d.md5), ToHex(d.sha1)}; }

void ExpectDigests(const Digests& d, const DigestCase& c) {
  const Hex h = HexOf(d);
  EXPECT_EQ(h.crc32, c.crc32);
  EXPECT_EQ(h.md5, c.md5);
  EXPECT_EQ(h.sha1, c.sha1);
}

class DigestTable : public testing::TestWithParam<DigestCase> {};

TEST_P(DigestTable, FillFromMemory) {
  const DigestCase& c = GetParam();
  Hasher h;
  ASSERT_EQ(h.status(), vamu::DigestStatus::Ok);
  h.Update(c.content.data(), c.content.size());
  h.UpdateFill(c.fill, c.fillCount);
  EXPECT_EQ(h.length(), c.content.size() + c.fillCount);
  ExpectDigests(h.Result(), c);
}

TEST_P(DigestTable, AllBytesInPiecesOfEachSize) {
  const DigestCase& c = GetParam();
  const std::string all = c.content + std::string(static_cast<std::size_t>(c.fillCount), static_cast<char>(c.fill));
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, all.size() + 1}) {
    if (piece == 1 && all.size() > 100000) continue;  // byte by byte only for the small ones
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Hasher h;
    for (std::size_t at = 0; at < all.size(); at += piece) {
      h.Update(all.data() + at, std::min(piece, all.size() - at));
    }
    ExpectDigests(h.Result(), c);
  }
}

TEST_P(DigestTable, FillInUnevenRuns) {
  const DigestCase& c = GetParam();
  Hasher h;
  h.Update(c.content.data(), c.content.size());
  // Another filler byte's block in between must not leak into this run.
  Hasher other;
  other.UpdateFill(static_cast<unsigned char>(c.fill ^ 0xFF), 10);
  std::uint64_t left = c.fillCount;
  for (std::uint64_t run = 1; left > 0; run = run * 3 + 1) {
    const std::uint64_t n = std::min(run, left);
    h.UpdateFill(c.fill, n);
    left -= n;
  }
  ExpectDigests(h.Result(), c);
}

TEST_P(DigestTable, Crc32OnlyGivesTheSameCrc32AndNoOtherDigest) {
  const DigestCase& c = GetParam();
  Hasher h(DigestMode::Crc32Only);
  ASSERT_EQ(h.status(), vamu::DigestStatus::Ok);
  h.Update(c.content.data(), c.content.size());
  h.UpdateFill(c.fill, c.fillCount);
  const Digests d = h.Result();
  EXPECT_EQ(ToHex(d.crc32), c.crc32);
  EXPECT_EQ(d.md5, Digests().md5);
  EXPECT_EQ(d.sha1, Digests().sha1);
}

TEST_P(DigestTable, Crc32JoinedWithTheFillerWithoutHashingIt) {
  const DigestCase& c = GetParam();
  Hasher content(DigestMode::Crc32Only);
  content.Update(c.content.data(), c.content.size());
  EXPECT_EQ(ToHex(vamu::FillCrc32(c.fill).Append(content.Result().crc32, c.fillCount)), c.crc32);
}

INSTANTIATE_TEST_SUITE_P(Known, DigestTable, testing::ValuesIn(DigestCases()),
                         [](const testing::TestParamInfo<DigestCase>& i) { return i.param.name; });

// Runs of filler up to a cartridge's 4 GiB, whose CRC-32s zlib's crc32 gave
// once over the bytes themselves: beyond the lengths that zlib's combining
// takes at once on Windows (2^31 - 1).
struct LongRun {
  const char* name;
  std::string content;
  unsigned char fill;
  std::uint64_t count;
  const char* crc32;
};

void PrintTo(const LongRun& c, std::ostream* os) { *os << c.name; }

const LongRun kLongRuns[] = {
    {"OneGiBOfFF", "", 0xFF, std::uint64_t{1} << 30, "c0000000"},
    {"LongestOfOneCombine", "abc", 0x00, (std::uint64_t{1} << 31) - 1, "e45f24e4"},
    {"ThreeGiBAndSomeOfFF", "abc", 0xFF, (std::uint64_t{3} << 30) + 12345, "87359f7f"},
    {"FourGiBOfZero", "", 0x00, std::uint64_t{4} << 30, "d202ef8d"},
};

class LongFillRun : public testing::TestWithParam<LongRun> {};

TEST_P(LongFillRun, Crc32Joined) {
  const LongRun& c = GetParam();
  Hasher content(DigestMode::Crc32Only);
  content.Update(c.content.data(), c.content.size());
  EXPECT_EQ(ToHex(vamu::FillCrc32(c.fill).Append(content.Result().crc32, c.count)), c.crc32);
}

INSTANTIATE_TEST_SUITE_P(UpToACartridge, LongFillRun, testing::ValuesIn(kLongRuns),
                         [](const testing::TestParamInfo<LongRun>& i) { return i.param.name; });

// The case of a given name from the table.
DigestCase Case(const std::string& name) {
  for (const DigestCase& c : DigestCases()) {
    if (name == c.name) return c;
  }
  ADD_FAILURE() << "no case " << name;
  return {};
}

TEST(Hasher, CopyGoesOnAloneAndLeavesTheOriginalAsItWas) {
  Hasher h;
  h.Update("abc", 3);
  Hasher withFill = h.Copy();
  withFill.UpdateFill(0xFF, 200000);
  ExpectDigests(withFill.Result(), Case("AbcThenFF"));
  ExpectDigests(h.Result(), Case("Abc"));
  // Both can be fed on.
  Hasher fox;
  fox.Update("The quick brown fox jumps over the lazy dog", 43);
  Hasher foxCopy = fox.Copy();
  EXPECT_EQ(foxCopy.length(), 43u);
  ExpectDigests(foxCopy.Result(), Case("Fox"));
}

TEST(Hasher, ResultCanBeReadAgainAndFedOn) {
  Hasher h;
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  h.Update(fox.data(), 10);
  const Digests early = h.Result();
  EXPECT_EQ(early, h.Result());
  h.Update(fox.data() + 10, fox.size() - 10);
  ExpectDigests(h.Result(), Case("Fox"));
}

TEST(Hasher, MovedHasherCarriesTheState) {
  Hasher h;
  h.Update("ab", 2);
  Hasher moved(std::move(h));
  moved.Update("c", 1);
  ExpectDigests(moved.Result(), Case("Abc"));
  Hasher assigned(DigestMode::Crc32Only);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.mode(), DigestMode::All);
  ExpectDigests(assigned.Result(), Case("Abc"));
}

// The digests of `content` hashed a small piece at a time, on the caller's
// thread alone.
Digests SmallPieces(const std::string& content) {
  Hasher h;
  for (std::size_t at = 0; at < content.size(); at += 4096) h.Update(content.data() + at, std::min<std::size_t>(4096, content.size() - at));
  return h.Result();
}

// Large pieces are still being hashed when Update returns, from copies:
// the caller's buffer may change at once, and every way to use the hasher
// meanwhile (its result, a copy, another filler, a move) sees all of them.
TEST(Hasher, LargePiecesStillInHandAreHashedAsFed) {
  // Pieces of 300 KiB and 2.5 MiB (more than the side thread holds at
  // once), each fed from one buffer that is overwritten right after.
  const std::string content = Pattern(9 << 20) + "tail";
  const std::size_t sizes[] = {300 << 10, 2560 << 10};
  for (const std::size_t piece : sizes) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Hasher h;
    std::string buffer;
    for (std::size_t at = 0; at < content.size(); at += piece) {
      buffer.assign(content, at, piece);
      h.Update(buffer.data(), buffer.size());
      std::fill(buffer.begin(), buffer.end(), '\x5A');
    }
    EXPECT_EQ(h.Result(), SmallPieces(content));
  }

  const std::string head = Pattern(3 << 20);
  std::string buffer = head;
  Hasher h;
  h.Update(buffer.data(), buffer.size());
  std::fill(buffer.begin(), buffer.end(), '\x5A');
  // A copy made now, and the original fed on with one filler and another.
  Hasher copy = h.Copy();
  h.UpdateFill(0xFF, 5 << 20);
  h.UpdateFill(0x00, 3 << 20);
  copy.UpdateFill(0x00, 2 << 20);
  EXPECT_EQ(h.Result(), SmallPieces(head + std::string(5 << 20, '\xFF') + std::string(3 << 20, '\0')));
  EXPECT_EQ(copy.Result(), SmallPieces(head + std::string(2 << 20, '\0')));
  // Moved and assigned with filler still in hand.
  h.UpdateFill(0xFF, 4 << 20);
  Hasher moved(std::move(h));
  Hasher assigned;
  assigned.UpdateFill(0x00, 4 << 20);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.length(), head.size() + (12u << 20));
  EXPECT_EQ(assigned.Result(), SmallPieces(head + std::string(5 << 20, '\xFF') + std::string(3 << 20, '\0') +
                                           std::string(4 << 20, '\xFF')));
}

TEST(Hex, LowerCaseAndFixedWidth) {
  EXPECT_EQ(ToHex(0u), "00000000");
  EXPECT_EQ(ToHex(0x0A670778u), "0a670778");
  EXPECT_EQ(ToHex(0xFFFFFFFFu), "ffffffff");
  const std::uint8_t bytes[] = {0x00, 0x9F, 0xF0};
  EXPECT_EQ(ToHex(bytes, 3), "009ff0");
}

}  // namespace
