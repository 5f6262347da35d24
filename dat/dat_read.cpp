// Reading a DAT file whole and handing it to the reader of its form.
#include <cerrno>
#include <cstdio>
#include <new>

#include "dat_readers.h"

namespace vamu {
namespace {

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
      if (StartsWith(content, "\xEF\xBB\xBF")) content.remove_prefix(3);
      dat_reading::ReadClrmameproText(content, dat);
    }
    if (dat.status == DatStatus::Ok && dat.entries.empty()) {
      dat.status = DatStatus::NoEntries;
      dat.error = "it lists no usable entry";
    }
  } catch (...) {
    dat.status = DatStatus::ReadFailed;
    dat.systemError = ENOMEM;
    dat.entries.clear();
    dat.warnings.clear();
  }
  return dat;
}

DatFile ReadDatFile(const std::string& path) {
  DatFile failed;
  failed.path = path;
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    failed.status = DatStatus::OpenFailed;
    failed.systemError = errno ? errno : ENOENT;
    return failed;
  }
  std::string content;
  try {
    char buffer[1 << 16];
    for (;;) {
      errno = 0;
      const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
      if (n > 0) {
        if (content.size() + n > kMaxDatFileSize) {
          std::fclose(f);
          failed.status = DatStatus::ReadFailed;
          failed.systemError = EFBIG;
          return failed;
        }
        content.append(buffer, n);
      }
      if (n < sizeof buffer) {
        if (std::ferror(f)) {
          const int error = errno ? errno : EIO;
          std::fclose(f);
          failed.status = DatStatus::ReadFailed;
          failed.systemError = error;
          return failed;
        }
        break;
      }
    }
  } catch (...) {
    std::fclose(f);
    failed.status = DatStatus::ReadFailed;
    failed.systemError = ENOMEM;
    return failed;
  }
  std::fclose(f);
  DatFile dat = ParseDat(content);
  try {
    dat.path = path;
  } catch (...) {
  }
  return dat;
}

}  // namespace vamu
