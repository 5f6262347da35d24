// Reading a DAT file whole, within the size limit, and handing it to the
// reader of its form.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

#include "dat_readers.h"

namespace vamu {
namespace {

// Gathers a file's bytes in a DatContent and parses them once reading has ended; the form is
// chosen from the first characters, not from the file name. ReadDatFile feeds Append, whose
// failure stays in the object until Read returns it as a ReadFailed result. ParseDat also works
// directly on content in memory. A failure to open, read or parse comes back as a status in the
// DatFile.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// XML starts with '<' (after a byte-order mark and white space, if any); so
// does a UTF-16 file, which only XML can be. Anything else is taken for text.
DatForm DetectForm(std::string_view content) {
  if (StartsWith(content, "\xFF\xFE") || StartsWith(content, "\xFE\xFF")) return DatForm::LogiqxXml;
  if (StartsWith(content, "\xEF\xBB\xBF")) content.remove_prefix(3);
  for (char c : content) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '<' ? DatForm::LogiqxXml : DatForm::ClrmameproText;
  }
  return DatForm::ClrmameproText;
}

}  // namespace

DatFile ParseDat(std::string_view content) {
  DatFile dat;
  dat.status = DatStatus::Ok;
  try {
    if (DetectForm(content) == DatForm::LogiqxXml) {
      dat_reading::ReadLogiqxXml(content, dat);
    } else {
      // DetectForm took the mark off its own copy of the view. Left in place here, it would become
      // part of the first word, and a leading clrmamepro block would not be recognised.
      if (StartsWith(content, "\xEF\xBB\xBF")) content.remove_prefix(3);
      dat_reading::ReadClrmameproText(content, dat);
    }
    if (dat.status == DatStatus::Ok && dat.entries.empty()) {
      dat.status = DatStatus::NoEntries;
      dat.error = "it lists no usable entry";
    }
  } catch (...) {
    dat.status = DatStatus::ReadFailed;
    dat.readError = std::make_error_code(std::errc::not_enough_memory);
    dat.entries.clear();
    dat.warnings.clear();
  }
  return dat;
}

bool DatContent::Append(const void* data, std::size_t length) {
  if (error_) return false;
  // Subtracting avoids overflow: bytes_ stays within the limit, whereas the sum of the two sizes
  // could wrap.
  if (length > kMaxDatFileSize - bytes_.size()) {
    error_ = std::make_error_code(std::errc::file_too_large);
    bytes_ = std::string();
    return false;
  }
  try {
    // Grown by doubling as a string grows, but never past the limit itself.
    const std::size_t needed = bytes_.size() + length;
    // A capacity of 200 MiB would double to 400 and is cut to the limit of 256. The doubling is
    // done in 64 bits so that it cannot wrap where size_t is narrower.
    if (needed > bytes_.capacity())
      bytes_.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(needed, std::uint64_t{2} * bytes_.capacity()),
                                  kMaxDatFileSize)));
    bytes_.append(static_cast<const char*>(data), length);
  } catch (...) {
    error_ = std::make_error_code(std::errc::not_enough_memory);
    bytes_ = std::string();
    return false;
  }
  return true;
}

DatFile DatContent::Read() {
  DatFile dat;
  if (error_) {
    dat.status = DatStatus::ReadFailed;
    dat.readError = error_;
  } else {
    dat = ParseDat(bytes_);
  }
  // Frees the text at once; the entries hold strings of their own.
  bytes_ = std::string();
  return dat;
}

DatFile ReadDatFile(const std::string& path) {
  DatFile failed;
  failed.path = path;
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    failed.status = DatStatus::OpenFailed;
    failed.readError = std::error_code(errno ? errno : ENOENT, std::generic_category());
    return failed;
  }
  DatContent content;
  char buffer[1 << 16];
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    // A refused block just ends the loop: content keeps the error, and Read reports it below.
    if (n > 0 && !content.Append(buffer, n)) break;
    if (n < sizeof buffer) {
      if (std::ferror(f)) {
        // Saved before fclose, which may change errno.
        const int error = errno ? errno : EIO;
        std::fclose(f);
        failed.status = DatStatus::ReadFailed;
        failed.readError = std::error_code(error, std::generic_category());
        return failed;
      }
      break;
    }
  }
  std::fclose(f);
  DatFile dat = content.Read();
  try {
    // Copying the path can throw; the parsed result is then still returned, without its path.
    dat.path = path;
  } catch (...) {
  }
  return dat;
}

}  // namespace vamu
