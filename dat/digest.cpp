// CRC-32, MD5 and SHA-1 through libgcrypt. MD5 has one handle; SHA-1 and
// CRC-32 share a second one. A large piece is hashed for MD5 on a side
// thread, from a copy, while the caller's thread hashes it for SHA-1 and
// CRC-32 and goes on to read the next one: MD5, the slowest, never waits
// for a read.
#include <gcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "vamu/digest.h"

namespace vamu {
namespace {

// Size of the block that filler runs are hashed from.
constexpr std::size_t kFillBlock = std::size_t{1} << 20;

// libgcrypt wants to be set up once before use. A program that set it up
// itself is left as it is.
bool LibgcryptReady() {
  static const bool ready = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    // Nothing secret is hashed here: no locked memory pool is needed.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

gcry_md_hd_t Handle(void* h) { return static_cast<gcry_md_hd_t>(h); }

// The CRC-32 of a handle that has it, ended: libgcrypt gives it as four
// bytes, most significant first.
std::uint32_t Crc32Of(gcry_md_hd_t h) {
  const unsigned char* crc = gcry_md_read(h, GCRY_MD_CRC32);
  if (!crc) return 0;
  return std::uint32_t{crc[0]} << 24 | std::uint32_t{crc[1]} << 16 | std::uint32_t{crc[2]} << 8 |
         std::uint32_t{crc[3]};
}

// Pieces at least this large are hashed on two threads; smaller ones are
// not worth the hand-over.
constexpr std::size_t kParallelPiece = std::size_t{256} << 10;
// The side thread's copies of the pieces: this many rooms, of up to this
// many bytes each (a larger piece is handed over in parts). With two, the
// next piece is copied while the side thread hashes the last. Half a
// read's block each: a room and the block it is copied from stay in a
// core's L2 cache together, and a job holds 1 MiB for them.
constexpr std::size_t kSlots = 2;
constexpr std::size_t kSlotSize = std::size_t{512} << 10;
// Pieces handed over and not yet hashed, at most.
constexpr std::size_t kPending = 8;

// Rooms that a hasher is done with, kept for the next one (at most
// kKeptRooms of them; each free room holds the link to the next). Made and
// dropped with every hasher, they would be mapped and unmapped with each
// image of a collection, and each unmapping interrupts every core that runs
// one of the process's threads.
constexpr std::size_t kKeptRooms = 64;
std::mutex roomsLock;
unsigned char* freeRooms = nullptr;
std::size_t freeRoomCount = 0;

std::unique_ptr<unsigned char[]> TakeRoom() {
  {
    const std::lock_guard<std::mutex> held(roomsLock);
    if (unsigned char* room = freeRooms) {
      std::memcpy(&freeRooms, room, sizeof freeRooms);
      --freeRoomCount;
      return std::unique_ptr<unsigned char[]>(room);
    }
  }
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kSlotSize]);
}

void GiveRoom(std::unique_ptr<unsigned char[]> room) {
  if (!room) return;
  const std::lock_guard<std::mutex> held(roomsLock);
  if (freeRoomCount == kKeptRooms) return;  // dropped with `room`
  std::memcpy(room.get(), &freeRooms, sizeof freeRooms);
  freeRooms = room.release();
  ++freeRoomCount;
}

}  // namespace

// A hasher's side thread, which hashes the pieces handed to it in the order
// they came (each thread's start and end takes the process's memory map
// lock, which every job of a collection contends for: one thread serves the
// hasher for its life). It is joined when its hasher goes, once every piece
// is hashed, never at a thread's or the process's exit: on Windows a join
// there, under the loader's lock, would never return.
class Hasher::Side {
 public:
  Side() = default;
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  ~Side() {
    if (thread_.joinable()) {
      {
        const std::lock_guard<std::mutex> held(lock_);
        quit_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    for (std::unique_ptr<unsigned char[]>& slot : slots_) GiveRoom(std::move(slot));
  }

  // Starts the thread the first time, and makes the copies' room the first
  // time that `copies` asks for it (a hasher fed only filler needs none);
  // false when either is not to be had: the caller hashes the piece itself.
  bool Ready(bool copies) {
    for (std::unique_ptr<unsigned char[]>& slot : slots_) {
      if (copies && !slot) slot = TakeRoom();
      if (copies && !slot) return false;
    }
    if (thread_.joinable()) return true;
    if (failed_) return false;
    try {
      thread_ = std::thread([this] { Serve(); });
    } catch (const std::system_error&) {
      failed_ = true;
      return false;
    }
    return true;
  }

  // Hands over `length` bytes at `data` to be hashed into `h` after every
  // piece handed over before; they must stay as they are until Drain().
  void Hand(gcry_md_hd_t h, const unsigned char* data, std::size_t length) {
    {
      std::unique_lock<std::mutex> held(lock_);
      freed_.wait(held, [this] { return handed_ - done_ < kPending; });
      pending_[handed_ % kPending] = Piece{h, data, length};
      ++handed_;
    }
    wake_.notify_one();
  }

  // The same for a copy of the bytes (at most kSlotSize), made in the room
  // whose last piece is hashed by now: the caller's may change at once.
  void HandCopy(gcry_md_hd_t h, const unsigned char* data, std::size_t length) {
    const std::size_t slot = copies_++ % kSlots;
    std::uint64_t piece = 0;
    {
      std::unique_lock<std::mutex> held(lock_);
      freed_.wait(held, [&] { return done_ >= slotFreeAt_[slot]; });
      piece = handed_;
    }
    std::memcpy(slots_[slot].get(), data, length);
    // Only this thread hands pieces over: the copy is the next one.
    slotFreeAt_[slot] = piece + 1;
    Hand(h, slots_[slot].get(), length);
  }

  // Returns once every piece handed over is hashed.
  void Drain() {
    std::unique_lock<std::mutex> held(lock_);
    freed_.wait(held, [this] { return done_ == handed_; });
  }

 private:
  struct Piece {
    gcry_md_hd_t handle = nullptr;
    const unsigned char* data = nullptr;
    std::size_t length = 0;
  };

  void Serve() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      wake_.wait(held, [this] { return done_ < handed_ || quit_; });
      if (done_ == handed_) return;  // asked to quit, and every piece hashed
      const Piece piece = pending_[done_ % kPending];
      held.unlock();
      gcry_md_write(piece.handle, piece.data, piece.length);
      held.lock();
      ++done_;
      freed_.notify_one();
    }
  }

  std::thread thread_;
  bool failed_ = false;
  std::mutex lock_;
  std::condition_variable wake_, freed_;
  bool quit_ = false;
  // Pieces handed over and hashed so far (pending_ holds those between).
  std::uint64_t handed_ = 0, done_ = 0;
  Piece pending_[kPending];
  std::unique_ptr<unsigned char[]> slots_[kSlots];
  // Each room is free once this many pieces are hashed.
  std::uint64_t slotFreeAt_[kSlots] = {};
  std::uint64_t copies_ = 0;
};

const char* DescribeDigestStatus(DigestStatus status) {
  switch (status) {
    case DigestStatus::Ok:
      return "ok";
    case DigestStatus::LibraryTooOld:
      return "the libgcrypt library found is older than the one this program was built with";
    case DigestStatus::AlgorithmUnavailable:
      return "libgcrypt refused a digest algorithm (MD5 is not allowed in FIPS mode)";
    case DigestStatus::LookupFailed:
      return "the image could not be looked up in the DAT (out of memory)";
  }
  return "unknown digest status";
}

Hasher::Hasher(DigestMode mode) : mode_(mode) {
  if (!LibgcryptReady()) {
    status_ = DigestStatus::LibraryTooOld;
    return;
  }
  // With every digest, MD5 (the slowest) has the first handle to itself and
  // SHA-1 a second one with CRC-32, so that the second can be fed at the
  // same time as the first: each alone is about as fast as reading,
  // together they are not.
  const bool all = mode == DigestMode::All;
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, all ? GCRY_MD_MD5 : GCRY_MD_CRC32, 0) != 0) {
    status_ = DigestStatus::AlgorithmUnavailable;
    return;
  }
  gcry_md_hd_t sha1 = nullptr;
  if (all && (gcry_md_open(&sha1, GCRY_MD_SHA1, 0) != 0 || gcry_md_enable(sha1, GCRY_MD_CRC32) != 0)) {
    if (sha1) gcry_md_close(sha1);
    gcry_md_close(h);
    status_ = DigestStatus::AlgorithmUnavailable;
    return;
  }
  handle_ = h;
  sha1_ = sha1;
}

Hasher::~Hasher() {
  side_.reset();  // every piece handed over hashed, before the handles go
  if (handle_) gcry_md_close(Handle(handle_));
  if (sha1_) gcry_md_close(Handle(sha1_));
}

Hasher::Hasher(Hasher&& other) noexcept
    : handle_(other.handle_),
      sha1_(other.sha1_),
      mode_(other.mode_),
      status_(other.status_),
      length_(other.length_),
      fillBlock_(std::move(other.fillBlock_)),
      side_(std::move(other.side_)) {
  other.handle_ = nullptr;
  other.sha1_ = nullptr;
  other.status_ = DigestStatus::AlgorithmUnavailable;
}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
  if (this != &other) {
    side_.reset();
    if (handle_) gcry_md_close(Handle(handle_));
    if (sha1_) gcry_md_close(Handle(sha1_));
    handle_ = other.handle_;
    sha1_ = other.sha1_;
    mode_ = other.mode_;
    status_ = other.status_;
    length_ = other.length_;
    fillBlock_ = std::move(other.fillBlock_);
    side_ = std::move(other.side_);
    other.handle_ = nullptr;
    other.sha1_ = nullptr;
    other.status_ = DigestStatus::AlgorithmUnavailable;
  }
  return *this;
}

bool Hasher::SideReady(bool copies) {
  if (!side_) side_.reset(new (std::nothrow) Side);
  return side_ && side_->Ready(copies);
}

void Hasher::Drain() const {
  if (side_) side_->Drain();
}

void Hasher::Update(const void* data, std::size_t length) {
  if (!handle_ || length == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Large pieces: MD5 of a copy on the side thread, SHA-1 and CRC-32 here.
  if (sha1_ && length >= kParallelPiece && SideReady(true)) {
    for (std::size_t at = 0; at < length; at += kSlotSize) {
      side_->HandCopy(Handle(handle_), bytes + at, std::min(kSlotSize, length - at));
    }
    gcry_md_write(Handle(sha1_), data, length);
    length_ += length;
    return;
  }
  Drain();  // MD5 takes the bytes in order
  gcry_md_write(Handle(handle_), data, length);
  if (sha1_) gcry_md_write(Handle(sha1_), data, length);
  length_ += length;
}

void Hasher::UpdateFill(unsigned char fill, std::uint64_t count) {
  if (!handle_ || count == 0) return;
  if (fillBlock_.empty() || fillBlock_[0] != fill) {
    Drain();  // the side thread may be reading the block still
    try {
      fillBlock_.assign(kFillBlock, fill);
    } catch (const std::bad_alloc&) {
      // Without a block, hash the run from a small one on the stack.
      fillBlock_.clear();
      unsigned char small[4096];
      std::memset(small, fill, sizeof small);
      while (count > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof small));
        Update(small, n);
        count -= n;
      }
      return;
    }
  }
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, fillBlock_.size()));
    // The block stays as it is until another filler's (or the hasher's
    // end): the side thread hashes it for MD5 without a copy.
    if (sha1_ && n >= kParallelPiece && SideReady(false)) {
      side_->Hand(Handle(handle_), fillBlock_.data(), n);
      gcry_md_write(Handle(sha1_), fillBlock_.data(), n);
      length_ += n;
    } else {
      Update(fillBlock_.data(), n);
    }
    count -= n;
  }
}

Hasher Hasher::Copy() const {
  Drain();
  Hasher copy(mode_);
  if (copy.handle_) {
    gcry_md_close(Handle(copy.handle_));
    copy.handle_ = nullptr;
  }
  if (copy.sha1_) {
    gcry_md_close(Handle(copy.sha1_));
    copy.sha1_ = nullptr;
  }
  copy.status_ = status_;
  copy.length_ = length_;
  if (!handle_) return copy;
  gcry_md_hd_t h = nullptr;
  if (gcry_md_copy(&h, Handle(handle_)) != 0) {
    copy.status_ = DigestStatus::AlgorithmUnavailable;
    return copy;
  }
  copy.handle_ = h;
  if (sha1_) {
    gcry_md_hd_t s1 = nullptr;
    if (gcry_md_copy(&s1, Handle(sha1_)) != 0) {
      copy.status_ = DigestStatus::AlgorithmUnavailable;
      return copy;
    }
    copy.sha1_ = s1;
  }
  return copy;
}

Digests Hasher::Result() const {
  Digests d;
  if (!handle_) return d;
  Drain();
  // Reading a digest ends its hash: read from a copy, so that this one goes on.
  gcry_md_hd_t h = nullptr;
  if (gcry_md_copy(&h, Handle(handle_)) != 0) return d;
  gcry_md_final(h);
  if (mode_ == DigestMode::All) {
    if (const unsigned char* md5 = gcry_md_read(h, GCRY_MD_MD5)) std::memcpy(d.md5.data(), md5, 16);
  } else {
    d.crc32 = Crc32Of(h);
  }
  gcry_md_close(h);
  if (sha1_) {
    gcry_md_hd_t s1 = nullptr;
    if (gcry_md_copy(&s1, Handle(sha1_)) != 0) return d;
    gcry_md_final(s1);
    d.crc32 = Crc32Of(s1);
    if (const unsigned char* sha1 = gcry_md_read(s1, GCRY_MD_SHA1)) std::memcpy(d.sha1.data(), sha1, 20);
    gcry_md_close(s1);
  }
  return d;
}

FillCrc32::FillCrc32(unsigned char fill) : fill_(fill) {
  run_[0] = static_cast<std::uint32_t>(crc32(0, &fill, 1));
  for (int k = 1; k < kRuns; ++k) {
    // Lengths stay below 2^31: zlib takes them as a long, 32 bits on Windows.
    run_[k] = static_cast<std::uint32_t>(
        crc32_combine(run_[k - 1], run_[k - 1], static_cast<z_off_t>(std::uint32_t{1} << (k - 1))));
  }
}

std::uint32_t FillCrc32::Append(std::uint32_t crc, std::uint64_t count) const {
  uLong out = crc;
  // Every byte of the run is the same: its pieces may be appended in any order.
  constexpr std::uint64_t kLargest = std::uint64_t{1} << (kRuns - 1);
  for (; count >= 2 * kLargest; count -= kLargest) {
    out = crc32_combine(out, run_[kRuns - 1], static_cast<z_off_t>(kLargest));
  }
  for (int k = 0; k < kRuns; ++k) {
    if ((count >> k) & 1) out = crc32_combine(out, run_[k], static_cast<z_off_t>(std::uint64_t{1} << k));
  }
  return static_cast<std::uint32_t>(out);
}

}  // namespace vamu
