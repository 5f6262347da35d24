#include "dat_source.h"

#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "archive_reader.h"
#include "plan.h"
#include "report.h"

namespace fs = std::filesystem;

namespace {

// The first bytes of `path`, to tell what it holds (fewer for a shorter file).
std::string Head(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  return std::string(head, static_cast<std::size_t>(in.gcount()));
}

DatSource Failed(const std::string& words, const std::string& errnoName) {
  DatSource source;
  source.problem = words;
  source.problemErrno = errnoName;
  return source;
}

// The one DAT file in an archive, unpacked into memory (within the DAT
// reader's own limit) and read.
DatSource FromArchive(const std::string& path) {
  archive_reader::Archive archive;
  int error = 0;
  if (!archive.Open(path, error)) return Failed(ArchiveReason(error, "", ""), ErrnoName(error));
  std::vector<const archive_reader::Member*> dats;
  for (const archive_reader::Member& m : archive.Members())
    if (m.kind == archive_reader::MemberKind::Regular && EndsWithAny(m.name, {".dat", ".xml"})) dats.push_back(&m);
  if (dats.empty()) return Failed("holds no DAT file (.dat or .xml)", kBadDatErrno);
  if (dats.size() > 1) {
    std::string names;
    for (const archive_reader::Member* m : dats) names += (names.empty() ? "" : ", ") + QuotedDatText(m->path);
    return Failed("holds several DAT files: " + names + "; give one DAT in each archive", kBadDatErrno);
  }
  const archive_reader::Member& m = *dats.front();
  if (const int problem = archive_reader::MemberProblem(m))
    return Failed(QuotedDatText(m.path) + ": " + ArchiveReason(problem, m.name, m.method), ErrnoName(problem));
  std::string content;
  archive_reader::ReadCallbacks callbacks;
  callbacks.sink = [&content](const unsigned char* data, std::size_t length, int& sinkError) {
    if (content.size() + length > vamu::kMaxDatFileSize) {
      sinkError = EFBIG;
      return false;
    }
    content.append(reinterpret_cast<const char*>(data), length);
    return true;
  };
  if (!archive.ReadMember(m.index, callbacks, error))
    return Failed(QuotedDatText(m.path) + ": " + ArchiveReason(error, m.name, m.method), ErrnoName(error));
  DatSource source;
  source.dat = vamu::ParseDat(content);
  return source;
}

// A gzip-compressed DAT, unpacked into memory (within the same limit).
DatSource FromGzip(const std::string& path) {
#ifdef _WIN32
  gzFile file = gzopen_w(fs::u8path(path).c_str(), "rb");
#else
  gzFile file = gzopen(path.c_str(), "rb");
#endif
  if (!file) return Failed(FailureReason(vamu::FileOutcome::InputReadFailed, errno, false), ErrnoName(errno));
  std::string content;
  char block[1 << 16];
  int n = 0;
  while (content.size() <= vamu::kMaxDatFileSize && (n = gzread(file, block, sizeof block)) > 0)
    content.append(block, static_cast<std::size_t>(n));
  int status = Z_OK;
  gzerror(file, &status);
  gzclose(file);
  if (n < 0 || status != Z_OK || content.size() > vamu::kMaxDatFileSize)
    return Failed("gzip: corrupt or truncated", kBadDatErrno);
  DatSource source;
  source.dat = vamu::ParseDat(content);
  return source;
}

}  // namespace

DatSource ReadDatSource(const std::string& path) {
  std::error_code ec;
  if (fs::is_regular_file(fs::u8path(path), ec)) {
    const std::string head = Head(path);
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    DatSource source;
    if (archive_reader::SignatureOf(bytes, head.size()) != archive_reader::Signature::None)
      source = FromArchive(path);
    else if (head.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B)
      source = FromGzip(path);
    else
      source.dat = vamu::ReadDatFile(path);
    source.dat.path = path;
    return source;
  }
  DatSource source;
  source.dat = vamu::ReadDatFile(path);
  return source;
}
