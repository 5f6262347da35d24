// Vamu ROM Trimmer: digests of images (CRC-32, MD5, SHA-1) through
// libgcrypt. Pure C++17; no output, no exits, no exceptions leave it. A
// problem with the library is a status held as data, which a front end turns
// into its own words.
#ifndef VAMU_DIGEST_H
#define VAMU_DIGEST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

namespace vamu {

struct Digests {
  std::uint32_t crc32 = 0;             // as zlib's crc32() and the DATs give it
  std::array<std::uint8_t, 16> md5{};  // all zero when only the CRC-32 was asked for
  std::array<std::uint8_t, 20> sha1{};
  bool operator==(const Digests& o) const {
    return crc32 == o.crc32 && md5 == o.md5 && sha1 == o.sha1;
  }
  bool operator!=(const Digests& o) const { return !(*this == o); }
};

// Lower-case hexadecimal, as sha1sum and md5sum print it; a CRC-32 as 8 digits.
std::string ToHex(std::uint32_t crc32);
std::string ToHex(const std::uint8_t* bytes, std::size_t length);
template <std::size_t N>
std::string ToHex(const std::array<std::uint8_t, N>& bytes) {
  return ToHex(bytes.data(), N);
}

enum class DigestMode {
  All,        // CRC-32, MD5 and SHA-1 in one pass
  Crc32Only,  // the quick pre-check
};

enum class DigestStatus {
  Ok,
  LibraryTooOld,         // the libgcrypt found at run time is older than the one built against
  AlgorithmUnavailable,  // libgcrypt refused an algorithm (MD5 is refused in FIPS mode)
  LookupFailed,          // the image could not be looked up in the DATs (out of memory)
};

// Plain words for a status, for front ends that have none of their own.
const char* DescribeDigestStatus(DigestStatus status);

// Digests of a stream of bytes fed in pieces. A hasher whose status() is not
// Ok ignores what it is fed and gives all-zero digests. One thread at a time
// uses a hasher; a piece's bytes are the caller's again once Update returns,
// though its hashing may still go on (the side thread's, below).
class Hasher {
 public:
  explicit Hasher(DigestMode mode = DigestMode::All);
  ~Hasher();
  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  DigestStatus status() const { return status_; }
  DigestMode mode() const { return mode_; }
  // Bytes fed so far, filler included.
  std::uint64_t length() const { return length_; }

  void Update(const void* data, std::size_t length);
  // Feeds `count` copies of `fill` from a block held in memory.
  void UpdateFill(unsigned char fill, std::uint64_t count);

  // A second hasher in the same state as this one, fed on independently:
  // hash a file once, then try each candidate size and filler on a copy.
  // A copy that could not be made has status AlgorithmUnavailable.
  Hasher Copy() const;

  // The digests of everything fed so far. The hasher can be fed on.
  Digests Result() const;

 private:
  // Whether large pieces go to the side thread (made on first use), from
  // copies of its own when `copies`.
  bool SideReady(bool copies);
  // Returns once the side thread has hashed every piece handed over.
  void Drain() const;

  void* handle_ = nullptr;  // a gcry_md_hd_t: MD5 in mode All, else CRC-32
  void* sha1_ = nullptr;    // in mode All: SHA-1 and CRC-32, hashed while the side thread does MD5
  DigestMode mode_ = DigestMode::All;
  DigestStatus status_ = DigestStatus::Ok;
  std::uint64_t length_ = 0;
  std::vector<unsigned char> fillBlock_;  // made on first use, refilled for another byte
  // The thread that hashes large pieces for MD5, from copies of its own,
  // while the caller's thread goes on: started on the first large piece
  // and kept for the hasher's life, so that a piece costs a hand-over and
  // not a thread's start and end. Reading a result, copying the hasher and
  // its end wait for it.
  class Side;
  std::unique_ptr<Side> side_;
};

// The CRC-32 of some bytes followed by a run of one filler byte, worked out
// without hashing the run: zlib's crc32_combine joins the CRC-32 of the
// bytes with that of the run, and the CRC-32 of a run of 2^k fillers is
// made by doubling (a run of 2n is a run of n followed by another). A run of
// any length takes O(log length) steps.
class FillCrc32 {
 public:
  explicit FillCrc32(unsigned char fill);
  unsigned char fill() const { return fill_; }
  // The CRC-32 of bytes whose CRC-32 is `crc`, followed by `count` fillers.
  std::uint32_t Append(std::uint32_t crc, std::uint64_t count) const;

 private:
  static constexpr int kRuns = 31;  // runs of 1 to 2^30 bytes
  unsigned char fill_;
  std::array<std::uint32_t, kRuns> run_{};  // run_[k]: the CRC-32 of 2^k fillers
};

}  // namespace vamu

#endif  // VAMU_DIGEST_H
