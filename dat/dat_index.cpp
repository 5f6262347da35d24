// The lookup of an image among DAT entries: by game code, then by size and
// CRC-32; entries without a serial by size and CRC-32 alone.
#include <algorithm>
#include <tuple>

#include "vamu/dat_index.h"

namespace vamu {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A game code as the index keeps it: upper case, and the four characters of
// a long product code ("NTR-ABCE-USA", "TWL-ABCE") taken out of it.
std::string NormalCode(std::string_view code) {
  std::string c = Upper(Trim(code));
  if (c.size() >= 8 && c[3] == '-' && (c.size() == 8 || c[8] == '-')) c = c.substr(4, 4);
  return c;
}

// The codes a serial lists: one, or several separated by commas.
std::vector<std::string> CodesOf(std::string_view serial) {
  std::vector<std::string> codes;
  while (!serial.empty()) {
    const std::size_t comma = serial.find(',');
    const std::string code = NormalCode(serial.substr(0, comma));
    if (!code.empty() && std::find(codes.begin(), codes.end(), code) == codes.end()) {
      codes.push_back(code);
    }
    if (comma == std::string_view::npos) break;
    serial.remove_prefix(comma + 1);
  }
  return codes;
}

}  // namespace

bool DatIndex::Add(const DatFile& dat) {
  try {
    datStarts_.push_back(entries_.size());
    entries_.reserve(entries_.size() + dat.entries.size());
    for (const DatEntry& e : dat.entries) {
      const std::size_t at = entries_.size();
      entries_.push_back(e);
      if (e.size > kMaxMatchedSize) continue;
      const std::vector<std::string> codes = CodesOf(e.serial);
      if (codes.empty()) {
        noSerial_[{e.size, e.digests.crc32}].push_back(at);
      } else {
        for (const std::string& code : codes) byCode_[code].push_back(at);
      }
    }
  } catch (...) {
    // Out of memory: the index is of no use now, and says so.
    failed_ = true;
  }
  return !failed_;
}

std::optional<std::vector<const DatEntry*>> DatIndex::Find(std::string_view gameCode, std::uint64_t size,
                                                           std::uint32_t crc32) const {
  if (failed_) return std::nullopt;
  try {
    std::vector<const DatEntry*> found;
    const std::string code = NormalCode(gameCode);
    if (!code.empty()) {
      const auto it = byCode_.find(code);
      if (it != byCode_.end()) {
        for (const std::size_t i : it->second) {
          const DatEntry& e = entries_[i];
          if (e.size == size && e.digests.crc32 == crc32) found.push_back(&e);
        }
      }
    }
    const auto it = noSerial_.find({size, crc32});
    if (it != noSerial_.end()) {
      for (const std::size_t i : it->second) found.push_back(&entries_[i]);
    }
    return found;
  } catch (...) {
    return std::nullopt;  // out of memory
  }
}

std::optional<std::vector<std::uint64_t>> DatIndex::CandidateSizes(std::string_view gameCode,
                                                                   std::uint64_t minSize) const {
  if (failed_) return std::nullopt;
  try {
    std::vector<std::uint64_t> sizes;
    const std::string code = NormalCode(gameCode);
    if (!code.empty()) {
      const auto it = byCode_.find(code);
      if (it != byCode_.end()) {
        for (const std::size_t i : it->second) {
          if (entries_[i].size >= minSize) sizes.push_back(entries_[i].size);
        }
      }
    }
    for (auto it = noSerial_.lower_bound({minSize, 0}); it != noSerial_.end(); ++it) {
      if (sizes.empty() || sizes.back() != it->first.first) sizes.push_back(it->first.first);
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
  } catch (...) {
    return std::nullopt;  // out of memory
  }
}

std::optional<std::vector<const DatEntry*>> DatIndex::WithGameCode(std::string_view gameCode) const {
  if (failed_) return std::nullopt;
  std::vector<const DatEntry*> found;
  try {
    const auto it = byCode_.find(NormalCode(gameCode));
    if (it != byCode_.end()) {
      for (const std::size_t i : it->second) found.push_back(&entries_[i]);
    }
  } catch (...) {
    return std::nullopt;  // out of memory
  }
  return found;
}

bool Matches(const DatEntry& entry, std::uint64_t size, const Digests& digests) {
  return entry.size == size && entry.digests == digests;
}

std::size_t DatIndex::DatOf(std::size_t i) const {
  const auto after = std::upper_bound(datStarts_.begin(), datStarts_.end(), i);
  return after == datStarts_.begin() ? 0 : static_cast<std::size_t>(after - datStarts_.begin() - 1);
}

DatCoverage::DatCoverage(const DatIndex& index) : index_(index) {
  try {
    const std::size_t n = index.size();
    firstImage_.assign(n, kNone);
    // The entries sorted by size and digests: those of one dump side by
    // side, each pointed at the next of its run, the last back at the first.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    const auto key = [&index](std::size_t i) {
      const DatEntry& e = index.Entry(i);
      return std::tie(e.size, e.digests.crc32, e.digests.md5, e.digests.sha1);
    };
    std::sort(order.begin(), order.end(), [&key](std::size_t a, std::size_t b) { return key(a) < key(b); });
    sameDump_.assign(n, kNone);
    for (std::size_t start = 0; start < n;) {
      std::size_t end = start + 1;
      while (end < n && key(order[end]) == key(order[start])) ++end;
      for (std::size_t k = start; k < end; ++k) sameDump_[order[k]] = order[k + 1 < end ? k + 1 : start];
      start = end;
    }
    ready_ = true;
  } catch (...) {
    firstImage_.clear();  // out of memory: Ready() says so
    sameDump_.clear();
  }
}

std::optional<std::size_t> DatCoverage::Found(const DatEntry& entry, std::size_t image) {
  const std::size_t i = index_.IndexOf(entry);
  if (i >= firstImage_.size()) return std::nullopt;
  if (firstImage_[i] != kNone) return firstImage_[i];
  firstImage_[i] = image;
  // The same dump in the other DATs is had too (one of its own DAT's is
  // another entry of that DAT, found only by a match of its own).
  const std::size_t dat = index_.DatOf(i);
  for (std::size_t j = sameDump_[i]; j != i; j = sameDump_[j]) {
    if (firstImage_[j] == kNone && index_.DatOf(j) != dat) firstImage_[j] = image;
  }
  return std::nullopt;
}

std::size_t DatCoverage::Entries(std::size_t dat) const {
  return index_.DatStart(dat + 1) - index_.DatStart(dat);
}

std::size_t DatCoverage::FoundIn(std::size_t dat) const {
  std::size_t n = 0;
  for (std::size_t i = index_.DatStart(dat); i < index_.DatStart(dat + 1) && i < firstImage_.size(); ++i)
    n += firstImage_[i] != kNone;
  return n;
}

std::optional<std::vector<const DatEntry*>> DatCoverage::Missing(std::size_t dat) const {
  std::vector<const DatEntry*> missing;
  try {
    for (std::size_t i = index_.DatStart(dat); i < index_.DatStart(dat + 1); ++i) {
      if (i >= firstImage_.size() || firstImage_[i] == kNone) missing.push_back(&index_.Entry(i));
    }
  } catch (...) {
    return std::nullopt;  // out of memory
  }
  return missing;
}

}  // namespace vamu
