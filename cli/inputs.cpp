#include "inputs.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "archive_reader.h"
#include "entry_identity.h"
#include "file_layer.h"
#include "output_naming.h"

namespace romtrim {

namespace fs = std::filesystem;

namespace {

bool EndsWithRomExtension(const std::string& name) { return EndsWithAny(name, {".nds", ".ids"}); }
bool EndsWithArchiveExtension(const std::string& name) { return EndsWithAny(name, {".zip", ".7z"}); }

// Whether the regular file `path` starts with a zip's or a 7z's signature
// (a FIFO or device is never opened for it); false with `error` set when
// its first bytes can't be read.
bool HasArchiveSignature(const std::string& path, std::error_code& error) {
  file_layer::InputFile file;
  if (!file.Open(path, error)) return false;
  unsigned char head[8] = {};
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), sizeof head));
  if (length == 0 || !file.ReadAt(0, head, length, error)) return false;
  return archive_reader::SignatureOf(head, length) != archive_reader::Signature::None;
}

// The jobs of archive `path`: one per .nds or .ids member (with -i, one that
// refuses it; with --restore in a walk, only the trimmed copies). `below`
// as Job::below.
void ExpandArchive(const std::string& path, const std::string& below, const Settings& settings, bool walked,
                   std::vector<Job>& jobs) {
  Job job;
  job.input = path;
  job.below = below;
  job.seen = vamu::SeeFile(path);
  if (settings.inPlace) {
    job.problem = PlanProblem::InsideArchive;
    jobs.push_back(std::move(job));
    return;
  }
  archive_reader::Archive archive;
  std::error_code error;
  if (!archive.Open(path, error)) {
    job.problem = PlanProblem::ArchiveUnreadable;
    job.error = error;
    jobs.push_back(std::move(job));
    return;
  }
  bool any = false;
  const std::size_t first = jobs.size();
  for (const archive_reader::Member& m : archive.Members()) {
    const std::string& name = m.name.empty() ? m.path : m.name;
    if (!EndsWithRomExtension(name)) continue;  // not an image: passed over
    any = true;
    if (walked && settings.restore && !vamu::DeriveRestoredName(name)) continue;
    Job member = job;
    member.archived = true;
    member.memberIndex = m.index;
    member.member = name;
    member.method = m.method;
    member.memberPath = m.path;
    member.memberSizeKnown = m.sizeKnown;
    member.memberSize = m.size;
    member.archiveFirst = first;
    if (const std::error_code problem = archive_reader::MemberProblem(m)) {
      member.problem = PlanProblem::MemberUnusable;
      member.error = problem;
    }
    jobs.push_back(std::move(member));
  }
  if (jobs.size() > first) jobs.back().archiveLast = true;
  if (!any) {
    job.problem = PlanProblem::NoImageMember;
    jobs.push_back(std::move(job));
  }
}

// The errno code behind a failed folder read, as the system's errors are
// told everywhere else.
std::error_code ErrnoOf(const std::error_code& ec) {
  return std::error_code(ec.default_error_condition().value(), std::generic_category());
}

// A file the walk found, or (with an error) a folder that did not read.
struct Found {
  std::string name;
  std::string below;  // its folder below the folder INPUT, as Job::below
  std::error_code error;
};

// The separator the walk joins names with below a folder INPUT spelled
// `input`: '/', and on Windows the one the user typed, in the INPUT or else
// in --output-dir's DIR, '\\' when neither holds one, so that no name, and
// no line that names an INPUT and its output, mixes the two.
char SeparatorOf(const std::string& input, const Settings& settings) {
#ifdef _WIN32
  for (const std::string* typed : {&input, settings.outputDir ? &*settings.outputDir : nullptr}) {
    if (!typed) continue;
    const std::size_t at = typed->find_last_of("\\/");
    if (at != std::string::npos) return (*typed)[at];
  }
  return '\\';
#else
  (void)input;
  (void)settings;
  return '/';
#endif
}

// `folder` and a name in it, joined by `separator`.
std::string Joined(const std::string& folder, const std::string& name, char separator) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '/' || last == separator ? folder + name : folder + separator + name;
}

// Every file under `folder` (spelled as the INPUT spells it, which it is
// `below`) whose name makes it an image or an archive; links to folders are
// not followed, nor is the folder whose identity is `skip`. A folder that
// cannot be read, or vanishes, is noted by its own name and the walk goes
// on with the rest.
void Walk(const std::string& folder, char separator, const std::string& below, const std::string& skip,
          std::vector<Found>& found) {
  std::error_code ec;
  fs::directory_iterator it(fs::u8path(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    const std::string own = it->path().filename().u8string();
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) {
      if (!skip.empty() && FolderIdentity(it->path().u8string()) == skip) continue;
      Walk(Joined(folder, own, separator), separator, below + own + "/", skip, found);
      continue;
    }
    if ((EndsWithArchiveExtension(own) || EndsWithRomExtension(own)) && it->is_regular_file(typeEc))
      found.push_back({Joined(folder, own, separator), below, {}});
  }
  if (ec) found.push_back({folder, below, ErrnoOf(ec)});
}

// An image INPUT's job, or an archive's jobs.
void AddFile(const std::string& path, const std::string& below, const Settings& settings, bool walked,
             std::vector<Job>& jobs) {
  std::error_code error;
  const InputKind kind = KindOf(path, error);
  if (kind == InputKind::Archive) {
    ExpandArchive(path, below, settings, walked, jobs);
    return;
  }
  if (kind == InputKind::Unreadable) {
    Job job;
    job.input = path;
    job.below = below;
    job.problem = PlanProblem::InputUnreadable;
    job.error = error;
    jobs.push_back(std::move(job));
    return;
  }
  if (walked && settings.restore && !vamu::DeriveRestoredName(path)) return;  // not a trimmed copy
  Job job;
  job.input = path;
  job.below = below;
  job.seen = vamu::SeeFile(path);
  jobs.push_back(std::move(job));
}

// The jobs of folder `input` for -R, sorted by name.
void WalkFolder(const std::string& input, const Settings& settings, std::vector<Job>& jobs) {
  std::vector<Found> found;
  const std::string skip = settings.outputDir ? FolderIdentity(*settings.outputDir) : "";
  Walk(input, SeparatorOf(input, settings), "", skip, found);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  for (Found& f : found) {
    if (!f.error) {
      AddFile(f.name, f.below, settings, true, jobs);
      continue;
    }
    Job job;
    job.input = std::move(f.name);
    job.below = std::move(f.below);
    job.problem = PlanProblem::FolderUnreadable;
    job.error = f.error;
    jobs.push_back(std::move(job));
  }
}

}  // namespace

InputKind KindOf(const std::string& path, std::error_code& error) {
  error.clear();
  std::error_code ec;
  const fs::file_status status = fs::status(fs::u8path(path), ec);
  if (fs::is_directory(status)) return InputKind::Folder;
  if (!fs::is_regular_file(status)) return InputKind::Image;  // fails as the image it is not
  if (EndsWithArchiveExtension(path) || HasArchiveSignature(path, error)) return InputKind::Archive;
  return !error ? InputKind::Image : InputKind::Unreadable;
}

// Whether `input` is a pattern that romtrim.exe expanded to nothing: on
// Windows no file name holds * or ?, so one in the last part is a wildcard
// (the console leaves their expansion to the program).
bool IsUnmatchedPattern(const std::string& input) {
#ifdef _WIN32
  const std::size_t prefix = input.compare(0, 4, "\\\\?\\") == 0 ? 4 : 0;
  const std::size_t cut = input.find_last_of("\\/:");
  const std::size_t name = std::max(cut == std::string::npos ? 0 : cut + 1, prefix);
  return input.find_first_of("*?", name) != std::string::npos;
#else
  (void)input;
  return false;
#endif
}

std::vector<Job> ListInputs(const Settings& settings) {
  std::vector<Job> jobs;
  for (const std::string& input : settings.inputs) {
    if (IsUnmatchedPattern(input)) {
      Job job;
      job.input = input;
      job.problem = PlanProblem::NoFileMatches;
      job.error = std::make_error_code(std::errc::no_such_file_or_directory);
      jobs.push_back(std::move(job));
      continue;
    }
    if (IsBlank(input)) {
      Job job;
      job.input = input;
      jobs.push_back(std::move(job));
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(fs::u8path(input), ec)) {
      if (settings.recursive) {
        WalkFolder(input, settings, jobs);
        continue;
      }
      Job job;
      job.input = input;
      job.problem = PlanProblem::IsFolder;
      job.error = std::make_error_code(std::errc::is_a_directory);
      jobs.push_back(std::move(job));
      continue;
    }
    AddFile(input, "", settings, false, jobs);
  }
  return jobs;
}

}  // namespace romtrim
