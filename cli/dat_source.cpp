#include "dat_source.h"

#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "archive_reader.h"
#include "plan.h"
#include "report.h"

namespace romtrim {

namespace fs = std::filesystem;

namespace {

// The first bytes of `path`, to tell what it holds (fewer for a shorter file).
std::string Head(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  return std::string(head, static_cast<std::size_t>(in.gcount()));
}

DatSource Failed(const std::string& words, const std::error_code& code) {
  DatSource source;
  source.problem = words;
  source.problemCode = code;
  return source;
}

// The words for a code of the archive reader, or else of the system (an
// errno code, EFBIG for a DAT past the limit): never none.
std::string Reason(const std::error_code& code, const std::string& member, const std::string& method) {
  const std::string words = ArchiveReason(code, member, method);
  return !words.empty() ? words : FailureReason(vamu::FileOutcome::InputReadFailed, code, false);
}

// The one DAT file in an archive, unpacked into memory (within the DAT
// reader's own limit) and read.
DatSource FromArchive(const std::string& path) {
  archive_reader::Archive archive;
  std::error_code error;
  if (!archive.Open(path, error)) return Failed(Reason(error, "", ""), error);
  std::vector<const archive_reader::Member*> dats;
  for (const archive_reader::Member& m : archive.Members())
    if (m.kind == archive_reader::MemberKind::Regular && EndsWithAny(m.name, {".dat", ".xml"})) dats.push_back(&m);
  if (dats.empty()) return Failed("holds no DAT file (.dat or .xml)", Errc::bad_dat);
  if (dats.size() > 1) {
    std::string names;
    for (const archive_reader::Member* m : dats) names += (names.empty() ? "" : ", ") + QuotedDatText(m->path);
    return Failed("holds several DAT files: " + names + "; give one DAT in each archive", Errc::bad_dat);
  }
  const archive_reader::Member& m = *dats.front();
  if (const std::error_code problem = archive_reader::MemberProblem(m))
    return Failed(QuotedDatText(m.path) + ": " + Reason(problem, m.name, m.method), problem);
  vamu::DatContent content;
  archive_reader::ReadCallbacks callbacks;
  callbacks.sink = [&content](const unsigned char* data, std::size_t length, std::error_code& sinkError) {
    if (content.Append(data, length)) return true;
    sinkError = content.error();
    return false;
  };
  if (!archive.ReadMember(m.index, callbacks, error))
    return Failed(QuotedDatText(m.path) + ": " + Reason(error, m.name, m.method), error);
  DatSource source;
  source.dat = content.Read();
  return source;
}

// A gzip-compressed DAT, unpacked block by block as a plain DAT is read
// (within the same limit).
DatSource FromGzip(const std::string& path) {
  errno = 0;
#ifdef _WIN32
  gzFile file = gzopen_w(fs::u8path(path).c_str(), "rb");
#else
  gzFile file = gzopen(path.c_str(), "rb");
#endif
  if (!file) {
    const std::error_code code(errno, std::generic_category());  // none when zlib itself failed: "cannot open for reading"
    return Failed(FailureReason(vamu::FileOutcome::InputOpenFailed, code, false), code);
  }
  vamu::DatContent content;
  char block[1 << 16];
  int n = 0;
  errno = 0;
  while ((n = gzread(file, block, sizeof block)) > 0 && content.Append(block, static_cast<std::size_t>(n))) {
  }
  const std::error_code readError(errno ? errno : EIO, std::generic_category());
  int status = Z_OK;
  gzerror(file, &status);
  gzclose(file);
  DatSource source;
  if (content.error()) {
    source.dat = content.Read();  // too large, or out of memory: said as for a plain DAT
    return source;
  }
  if (status == Z_ERRNO)
    return Failed(FailureReason(vamu::FileOutcome::InputReadFailed, readError, false), readError);
  if (status == Z_MEM_ERROR)
    return Failed(FailureReason(vamu::FileOutcome::InputReadFailed, std::make_error_code(std::errc::not_enough_memory), false),
                  std::make_error_code(std::errc::not_enough_memory));
  if (n < 0 || status != Z_OK) return Failed("gzip: corrupt or truncated", Errc::bad_dat);
  source.dat = content.Read();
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

}  // namespace romtrim
