#include "plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <unordered_map>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "archive_reader.h"
#include "vamu/rom_trim.h"

namespace fs = std::filesystem;

namespace {

// Whether `name` ends in one of `endings` (lower case), in any case.
bool EndsWithAny(const std::string& name, std::initializer_list<const char*> endings) {
  for (const char* ending : endings) {
    const std::size_t n = std::char_traits<char>::length(ending);
    if (name.size() < n) continue;
    std::string tail = name.substr(name.size() - n);
    for (char& c : tail)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (tail == ending) return true;
  }
  return false;
}

bool EndsWithRomExtension(const std::string& name) { return EndsWithAny(name, {".nds", ".ids"}); }

// Whether `path` is a regular file that starts with a zip's or a 7z's
// signature (a FIFO or device is never opened here).
bool IsArchive(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::u8path(path), ec)) return false;
  std::ifstream in(fs::u8path(path), std::ios::binary);
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  return archive_reader::SignatureOf(head, static_cast<std::size_t>(in.gcount())) !=
         archive_reader::Signature::None;
}

// The jobs of archive `path`: one per .nds or .ids member (with -i, one that
// refuses it; with --restore in a walk, only the trimmed copies).
void ExpandArchive(const std::string& path, const Settings& settings, bool walked, std::vector<Job>& jobs) {
  Job job;
  job.input = path;
  if (settings.inPlace) {
    job.problem = PlanProblem::InsideArchive;
    jobs.push_back(std::move(job));
    return;
  }
  archive_reader::Archive archive;
  int error = 0;
  if (!archive.Open(path, error)) {
    job.problem = PlanProblem::ArchiveUnreadable;
    job.systemError = error;
    jobs.push_back(std::move(job));
    return;
  }
  bool any = false;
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
    if (const int problem = archive_reader::MemberProblem(m)) {
      member.problem = PlanProblem::MemberUnusable;
      member.systemError = problem;
    }
    jobs.push_back(std::move(member));
  }
  if (!any) {
    job.problem = PlanProblem::NoImageMember;
    jobs.push_back(std::move(job));
  }
}

// A spelling of a path that two spellings of one place share: absolute,
// with links in the existing part followed (and without case on Windows).
std::string PathKey(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) p = fs::absolute(path, ec).lexically_normal();
  std::string key = p.u8string();
#ifdef _WIN32
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
  return key;
}

// The identity of an existing folder (device and inode, or the volume and
// file id on Windows), or "" when it cannot be read.
std::string FolderIdentity(const fs::path& folder) {
#ifdef _WIN32
  HANDLE h = CreateFileW(folder.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return "";
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
#else
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
#endif
}

// What names one directory entry, however it is spelled: the identity of
// its folder and its name (links in the path followed, as the file
// operations follow them), or, when the folder is not there, the spelling.
std::string EntryKey(const std::string& path) {
  const std::string spelled = PathKey(fs::u8path(path));
  const fs::path p = fs::u8path(spelled);
  const std::string folder = FolderIdentity(p.parent_path());
  if (folder.empty() || !p.has_filename()) return "path " + spelled;
  return "entry " + folder + " " + p.filename().u8string();
}

// The errno code behind a failed folder read.
int ErrnoOf(const std::error_code& ec) { return ec.default_error_condition().value(); }

// A file the walk found, or (with an error) a folder that did not read.
struct Found {
  std::string name;
  int error = 0;
  bool archive = false;  // a .zip or .7z, by its name
};

// Every .nds and .ids file under `folder`; links to folders are not
// followed. A folder that cannot be read, or vanishes, is noted by its own
// name and the walk goes on with the rest.
void Walk(const fs::path& folder, std::vector<Found>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) {
      Walk(it->path(), found);
      continue;
    }
    const std::string name = it->path().generic_u8string();
    const bool archive = EndsWithAny(name, {".zip", ".7z"});
    if ((archive || EndsWithRomExtension(name)) && it->is_regular_file(typeEc)) found.push_back({name, 0, archive});
  }
  if (ec) found.push_back({folder.generic_u8string(), ErrnoOf(ec)});
}

// The jobs of folder `input` for -R, sorted by name.
void WalkFolder(const std::string& input, const Settings& settings, std::vector<Job>& jobs) {
  std::vector<Found> found;
  Walk(fs::u8path(input), found);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  for (Found& f : found) {
    if (f.archive) {
      ExpandArchive(f.name, settings, true, jobs);
      continue;
    }
    if (f.error == 0 && settings.restore && !vamu::DeriveRestoredName(f.name)) continue;  // not a trimmed copy
    Job job;
    job.input = std::move(f.name);
    if (f.error != 0) {
      job.problem = PlanProblem::FolderUnreadable;
      job.systemError = f.error;
    }
    jobs.push_back(std::move(job));
  }
}

std::vector<Job> Inputs(const Settings& settings) {
  std::vector<Job> jobs;
  for (const std::string& input : settings.inputs) {
    std::error_code ec;
    if (!IsBlank(input) && fs::is_directory(fs::u8path(input), ec)) {
      if (settings.recursive) {
        WalkFolder(input, settings, jobs);
        continue;
      }
      Job job;
      job.input = input;
      job.problem = PlanProblem::IsFolder;
      job.systemError = EISDIR;
      jobs.push_back(std::move(job));
      continue;
    }
    if (!IsBlank(input) && IsArchive(input)) {
      ExpandArchive(input, settings, false, jobs);
      continue;
    }
    Job job;
    job.input = input;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Where one INPUT goes, by the options and the default naming.
// A member is named as a file of its own name in the archive's folder.
void ChooseOutput(const Settings& settings, Job& job) {
  const std::string input =
      job.archived ? (fs::u8path(job.input).parent_path() / fs::u8path(job.member)).u8string() : job.input;
  if (IsBlank(input)) {
    job.problem = PlanProblem::EmptyPath;
  } else if (settings.info || settings.verify) {
    job.output.clear();
  } else if (settings.inPlace) {
    job.output = input;
  } else if (settings.output) {
    job.output = *settings.output;
  } else if (!settings.restore && vamu::DeriveRestoredName(input)) {
    job.skipped = true;  // a trimmed copy already: no Game_trim_trim.nds
  } else if (std::optional<std::string> proposal =
                 settings.restore ? vamu::DeriveRestoredName(input) : vamu::DeriveTrimmedName(input)) {
    job.output = *proposal;
  } else {
    job.problem = PlanProblem::NoOutputName;
  }
  if (job.output.empty()) return;
  if (!job.archived) {
    job.inPlace = job.output == input || EntryKey(job.output) == EntryKey(input);
  } else if (EntryKey(job.output) == EntryKey(job.input)) {
    job.problem = PlanProblem::OutputIsInput;  // never over the archive itself
  }
}

// Whether job k's existing output is the same file as another INPUT under
// a name of its own (a hard link).
bool NamesAnotherInput(const std::vector<Job>& jobs, std::size_t k) {
  std::error_code ec;
  const fs::path out = fs::u8path(jobs[k].output);
  if (!fs::is_regular_file(out, ec)) return false;
  const std::uintmax_t size = fs::file_size(out, ec);
  if (ec || fs::hard_link_count(out, ec) < 2 || ec) return false;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (j == k || !jobs[j].Planned()) continue;
    const fs::path in = fs::u8path(jobs[j].input);
    if (fs::file_size(in, ec) == size && !ec && fs::equivalent(out, in, ec) && !ec &&
        !fs::equivalent(out, fs::u8path(jobs[k].input), ec))
      return true;
  }
  return false;
}

// Outputs that two INPUTs write, or that are another INPUT: neither is
// written.
void ForbidCollisions(std::vector<Job>& jobs) {
  std::vector<std::string> inputKeys, outputKeys;
  std::unordered_map<std::string, std::size_t> firstWriter, inputAt;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    // A skipped _trim copy is no INPUT of this run: writing its name harms
    // no work of the run.
    inputKeys.push_back(jobs[k].Planned() ? EntryKey(jobs[k].input) : std::string());
    outputKeys.push_back(jobs[k].Planned() ? EntryKey(jobs[k].output) : std::string());
    if (!inputKeys[k].empty()) inputAt.emplace(inputKeys[k], k);
  }
  std::vector<Job> found(jobs.size());  // the problems, kept apart until all are known
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (outputKeys[k].empty()) continue;
    auto [it, fresh] = firstWriter.emplace(outputKeys[k], k);
    if (fresh) continue;
    const std::size_t first = it->second;
    found[k].problem = PlanProblem::SharedOutput;
    found[k].other = jobs[first].input;
    found[k].otherMember = jobs[first].member;
    if (found[first].problem == PlanProblem::None) {
      found[first].problem = PlanProblem::SharedOutput;
      found[first].other = jobs[k].input;
      found[first].otherMember = jobs[k].member;
    }
  }
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (outputKeys[k].empty() || found[k].problem != PlanProblem::None) continue;
    auto named = inputAt.find(outputKeys[k]);
    bool another = named != inputAt.end() && inputKeys[named->second] != inputKeys[k];
    if (!another && named == inputAt.end()) another = NamesAnotherInput(jobs, k);
    if (another) found[k].problem = PlanProblem::OutputIsInput;
  }
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (found[k].problem == PlanProblem::None) continue;
    jobs[k].problem = found[k].problem;
    jobs[k].other = found[k].other;
    jobs[k].otherMember = found[k].otherMember;
  }
}

}  // namespace

std::vector<Job> PlanJobs(const Settings& settings) {
  std::vector<Job> jobs = Inputs(settings);
  for (Job& job : jobs)
    if (job.problem == PlanProblem::None) ChooseOutput(settings, job);
  if (jobs.size() >= 2 && !settings.info && !settings.verify) ForbidCollisions(jobs);
  return jobs;
}
