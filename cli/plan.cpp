#include "plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "archive_reader.h"
#include "vamu/rom_trim.h"

namespace fs = std::filesystem;

namespace {

// A name with its ASCII letters in lower case. The file systems that fold
// case (FAT32 and exFAT on cards, APFS, NTFS through a driver) fold more
// than ASCII, but the names of ROM images seldom hold other letters; two
// names that differ in such a letter alone are taken as two files.
std::string FoldedCase(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

}  // namespace

bool EndsWithAny(const std::string& name, std::initializer_list<const char*> endings) {
  for (const char* ending : endings) {
    const std::size_t n = std::char_traits<char>::length(ending);
    if (name.size() >= n && FoldedCase(name.substr(name.size() - n)) == ending) return true;
  }
  return false;
}

namespace {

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
// refuses it; with --restore in a walk, only the trimmed copies). `below`
// as Job::below.
void ExpandArchive(const std::string& path, const std::string& below, const Settings& settings, bool walked,
                   std::vector<Job>& jobs) {
  Job job;
  job.input = path;
  job.below = below;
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

// A spelling folded as the system compares names (without case on Windows).
std::string Folded(std::string spelling) {
#ifdef _WIN32
  return FoldedCase(std::move(spelling));
#else
  return spelling;
#endif
}

// A spelling of a path that two spellings of one place share: absolute,
// with links in the existing part followed (and without case on Windows).
std::string PathKey(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) p = fs::absolute(path, ec).lexically_normal();
  return Folded(p.u8string());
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

// A folder of the plan's paths: its spelling and its identity.
struct Folder {
  fs::path spelled;      // its PathKey
  std::string identity;  // FolderIdentity, "" when not there
};

// One directory entry, however it is spelled: its folder, by identity, and
// its name (links in the path followed, as the file operations follow
// them), or, when the folder is not there, the spelling.
struct Entry {
  const Folder* folder = nullptr;  // none when the path names no entry
  std::string name;                // folded as the system compares names
  std::string spelled;             // the PathKey of the whole path, without a folder

  std::string Key() const {
    if (!folder) return "path " + spelled;
    if (folder->identity.empty()) return "path " + Folded((folder->spelled / fs::u8path(name)).u8string());
    return "entry " + folder->identity + " " + name;
  }
};

// The folders of paths, each resolved once for one plan.
//
// Resolving a path walks every component of it (a stat and a readlink
// each), which was most of the plan's cost over a folder of many small
// images: the entries of one folder share that walk here. A name that is a
// link, or "." or "..", is resolved whole.
class EntryCache {
 public:
  Entry Of(const std::string& path) {
    const fs::path p = fs::u8path(path);
    const fs::path name = p.filename();
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(p, ec);
    if (name.empty() || name == "." || name == ".." || fs::is_symlink(own)) return Whole(p);
    const fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    auto [it, fresh] = given_.try_emplace(parent.u8string());
    if (fresh) {
      it->second.spelled = fs::u8path(PathKey(parent));
      it->second.identity = FolderIdentity(it->second.spelled);
    }
    Entry entry;
    entry.folder = &it->second;
    entry.name = Folded(name.u8string());
    return entry;
  }

  // The folder spelled `spelled` as a PathKey.
  const Folder* Resolved(const fs::path& spelled) {
    auto [it, fresh] = resolved_.try_emplace(spelled.u8string());
    if (fresh) {
      it->second.spelled = spelled;
      it->second.identity = FolderIdentity(spelled);
    }
    return &it->second;
  }

 private:
  Entry Whole(const fs::path& path) {
    Entry entry;
    const std::string spelled = PathKey(path);
    const fs::path p = fs::u8path(spelled);
    if (!p.has_filename()) {
      entry.spelled = spelled;
      return entry;
    }
    entry.folder = Resolved(p.parent_path());
    entry.name = p.filename().u8string();
    return entry;
  }

  std::unordered_map<std::string, Folder> given_;     // by the folder as spelled in the paths
  std::unordered_map<std::string, Folder> resolved_;  // by its PathKey
};

// The names listed in folders, each folder read once.
class Listings {
 public:
  const std::unordered_set<std::string>& Of(const fs::path& folder) {
    auto [it, fresh] = names_.try_emplace(folder.u8string());
    if (fresh) {
      std::error_code ec;
      for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec))
        it->second.insert(entry->path().filename().u8string());
    }
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::unordered_set<std::string>> names_;
};

// Whether the file system finds the entries of `folder` under names in
// another case: some entry, asked for with its ASCII letters in the other
// case, is found although the listing holds no such name. On a file system
// that tells case apart, that name is either an entry of its own or
// nothing. A folder with no name to ask by counts as telling case apart.
bool FoldsCase(const fs::path& folder, Listings& listings) {
  const std::unordered_set<std::string>& listed = listings.Of(folder);
  std::error_code ec;
  for (const std::string& name : listed) {
    std::string flipped = name;
    for (char& c : flipped) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (flipped == name) continue;
    return !listed.count(flipped) && fs::exists(fs::symlink_status(folder / fs::u8path(flipped), ec));
  }
  return false;
}

// `folder` with its parts from the `from`th on spelled as their folders list
// them, where a part that is there is listed under another case only; a
// part listed as spelled, or not there, stays as it is.
fs::path ListedSpelling(const fs::path& folder, std::size_t from, Listings& listings) {
  fs::path out;
  std::size_t at = 0;
  for (const fs::path& part : folder) {
    std::string name = part.u8string();
    std::error_code ec;
    if (at++ >= from && !out.empty() && !listings.Of(out).count(name) && fs::exists(out / part, ec)) {
      for (const std::string& listed : listings.Of(out))
        if (FoldedCase(listed) == FoldedCase(name)) name = listed;
    }
    out /= fs::u8path(name);
  }
  return out;
}

// How many leading parts the folders of the entries `at` share as spelled.
std::size_t SharedParts(const std::vector<Entry>& entries, const std::vector<std::size_t>& at) {
  const fs::path& spelled = entries[at[0]].folder->spelled;
  const std::vector<fs::path> first(spelled.begin(), spelled.end());
  std::size_t shared = first.size();
  for (std::size_t k : at) {
    std::size_t n = 0;
    for (const fs::path& part : entries[k].folder->spelled) {
      if (n == shared || part != first[n]) break;
      ++n;
    }
    shared = n;
  }
  return shared;
}

// The keys of entries, one for each, equal where two entries are one: on a
// file system that folds case, names that differ only in case name one
// entry, though FUSE, say, gives each spelling an inode of its own. Only
// where two paths, or two names in one folder, fold to one is a folder
// listed: the folders of such paths are spelled as they are listed (so
// that 'roms' and 'ROMS' are one folder by identity there), and a folder
// that folds case compares its names folded. Otherwise this costs no call
// to the system.
std::vector<std::string> FoldedKeys(std::vector<Entry> entries, EntryCache& cache) {
  Listings listings;
  std::unordered_map<std::string, std::vector<std::size_t>> byFolder;  // by the folder's path, folded
  std::unordered_map<const Folder*, std::string> folded;               // the same, once for each folder
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Folder* folder = entries[k].folder;
    if (!folder || folder->identity.empty()) continue;
    auto [it, fresh] = folded.try_emplace(folder);
    if (fresh) it->second = FoldedCase(folder->spelled.u8string());
    byFolder[it->second].push_back(k);
  }
  for (const auto& group : byFolder) {
    const std::vector<std::size_t>& at = group.second;
    const fs::path::string_type& first = entries[at[0]].folder->spelled.native();
    if (std::all_of(at.begin(), at.end(), [&](std::size_t k) { return entries[k].folder->spelled.native() == first; }))
      continue;
    const std::size_t from = SharedParts(entries, at);
    for (std::size_t k : at)
      entries[k].folder = cache.Resolved(ListedSpelling(entries[k].folder->spelled, from, listings));
  }

  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> spellings;  // folder, folded name
  std::unordered_map<std::string, bool> folds;
  for (const Entry& e : entries) {
    if (!e.folder || e.folder->identity.empty()) continue;
    const std::string& id = e.folder->identity;
    auto [it, fresh] = spellings[id].emplace(FoldedCase(e.name), e.name);
    if (!fresh && it->second != e.name && !folds.count(id)) folds[id] = FoldsCase(e.folder->spelled, listings);
  }
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (Entry& e : entries) {
    if (e.folder) {
      auto it = folds.find(e.folder->identity);
      if (it != folds.end() && it->second) e.name = FoldedCase(e.name);
    }
    keys.push_back(e.Key());
  }
  return keys;
}

// The errno code behind a failed folder read.
int ErrnoOf(const std::error_code& ec) { return ec.default_error_condition().value(); }

// A file the walk found, or (with an error) a folder that did not read.
struct Found {
  std::string name;
  std::string below;  // its folder below the folder INPUT, as Job::below
  int error = 0;
  bool archive = false;  // a .zip or .7z, by its name
};

// Every .nds and .ids file under `folder` (which is `below` the folder
// INPUT); links to folders are not followed, nor is the folder whose
// identity is `skip` (the --output-dir inside the walked folder, whose
// copies are no INPUTs). A folder that cannot be read, or vanishes, is
// noted by its own name and the walk goes on with the rest.
void Walk(const fs::path& folder, const std::string& below, const std::string& skip, std::vector<Found>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) {
      if (!skip.empty() && FolderIdentity(it->path()) == skip) continue;
      Walk(it->path(), below + it->path().filename().u8string() + "/", skip, found);
      continue;
    }
    const std::string name = it->path().generic_u8string();
    const bool archive = EndsWithAny(name, {".zip", ".7z"});
    if ((archive || EndsWithRomExtension(name)) && it->is_regular_file(typeEc))
      found.push_back({name, below, 0, archive});
  }
  if (ec) found.push_back({folder.generic_u8string(), below, ErrnoOf(ec)});
}

// The jobs of folder `input` for -R, sorted by name.
void WalkFolder(const std::string& input, const Settings& settings, std::vector<Job>& jobs) {
  std::vector<Found> found;
  const std::string skip = settings.outputDir ? FolderIdentity(fs::u8path(*settings.outputDir)) : "";
  Walk(fs::u8path(input), "", skip, found);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  for (Found& f : found) {
    if (f.archive) {
      ExpandArchive(f.name, f.below, settings, true, jobs);
      continue;
    }
    if (f.error == 0 && settings.restore && !vamu::DeriveRestoredName(f.name)) continue;  // not a trimmed copy
    Job job;
    job.input = std::move(f.name);
    job.below = std::move(f.below);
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
      ExpandArchive(input, "", settings, false, jobs);
      continue;
    }
    Job job;
    job.input = input;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// The folder part of a path as spelled, up to its last separator, and the
// name after it.
ImageFolder FolderOf(const std::string& path, std::string& name) {
#ifdef _WIN32
  const std::size_t cut = path.find_last_of("/\\:");
#else
  const std::size_t cut = path.find_last_of('/');
#endif
  const std::size_t split = cut == std::string::npos ? 0 : cut + 1;
  name = path.substr(split);
  return {path.substr(0, split), ""};
}

// `dir` with a separator after it, unless it ends in one already. On
// Windows a DIR spelled with backslashes gets one too.
std::string WithSeparator(const std::string& dir) {
  const char last = dir.back();
#ifdef _WIN32
  if (last == '\\' || last == ':') return dir;
  if (dir.find('\\') != std::string::npos) return dir + "\\";
#endif
  return last == '/' ? dir : dir + "/";
}

// Where one INPUT goes, by the options and the naming.
void ChooseOutput(const Settings& settings, Job& job) {
  if (IsBlank(job.input)) {
    job.problem = PlanProblem::EmptyPath;
    return;
  }
  std::string name;
  ImageFolder where = FolderOf(job.input, name);
  where.below = job.below;
  // A member is named as a file of its own name in the archive's folder.
  if (job.archived) name = job.member;
  OutputChoice choice = NameOutput(where, name, JobModeOf(settings), settings);
  job.output = std::move(choice.output);
  job.skipped = choice.skipped;
  job.problem = choice.problem;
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
void ForbidCollisions(std::vector<Job>& jobs, const std::vector<std::string>& inputKeys,
                      const std::vector<std::string>& outputKeys) {
  std::unordered_map<std::string, std::size_t> firstWriter, inputAt;
  for (std::size_t k = 0; k < jobs.size(); ++k)
    if (!inputKeys[k].empty()) inputAt.emplace(inputKeys[k], k);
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

JobMode JobModeOf(const Settings& settings) {
  if (settings.info || settings.verify) return JobMode::Read;
  return settings.restore ? JobMode::Restore : JobMode::Trim;
}

OutputChoice NameOutput(const ImageFolder& where, const std::string& name, JobMode mode,
                        const Settings& settings) {
  OutputChoice choice;
  const bool restore = mode == JobMode::Restore;
  if (mode == JobMode::Read) {
    // nothing is written
  } else if (settings.inPlace) {
    choice.output = where.folder + name;
  } else if (settings.output) {
    choice.output = *settings.output;
  } else if (settings.outputDir) {
    // The folder tells the sets apart, so the image keeps its own name, a
    // _trim copy too (a second run finds it up to date); a restore drops
    // the _trim that the default naming added.
    const std::string own = restore ? vamu::DeriveRestoredName(name).value_or(name) : name;
    choice.output = WithSeparator(*settings.outputDir) + where.below + own;
  } else if (!restore && vamu::DeriveRestoredName(name)) {
    choice.skipped = true;  // a trimmed copy already: no Game_trim_trim.nds
  } else if (std::optional<std::string> proposal =
                 restore ? vamu::DeriveRestoredName(name) : vamu::DeriveTrimmedName(name)) {
    choice.output = where.folder + *proposal;
  } else {
    choice.problem = PlanProblem::NoOutputName;
  }
  return choice;
}

std::vector<Job> PlanJobs(const Settings& settings) {
  std::vector<Job> jobs = Inputs(settings);
  for (Job& job : jobs)
    if (job.problem == PlanProblem::None) ChooseOutput(settings, job);
  // The entries of the jobs that write; a skipped _trim copy is no INPUT of
  // this run: writing its name harms no work of the run.
  EntryCache cache;
  std::vector<Entry> entries;
  for (const Job& job : jobs) {
    if (!job.Planned() || job.output.empty()) continue;
    entries.push_back(cache.Of(job.input));
    entries.push_back(job.output == job.input ? entries.back() : cache.Of(job.output));
  }
  std::vector<std::string> keys = FoldedKeys(std::move(entries), cache);
  std::vector<std::string> inputKeys(jobs.size()), outputKeys(jobs.size());
  for (std::size_t k = 0, at = 0; k < jobs.size(); ++k) {
    Job& job = jobs[k];
    if (!job.Planned() || job.output.empty()) continue;
    inputKeys[k] = std::move(keys[at++]);
    outputKeys[k] = std::move(keys[at++]);
    const bool itself = job.output == job.input || outputKeys[k] == inputKeys[k];
    if (job.archived) {
      // Never over the archive itself; a member is never worked on in place.
      if (itself) job.problem = PlanProblem::OutputIsInput;
    } else if (itself && settings.outputDir) {
      job.problem = PlanProblem::OutputIsItself;  // in place only when -i or -o asks for it
      inputKeys[k].clear();
      outputKeys[k].clear();
    } else {
      job.inPlace = itself;
    }
  }
  if (jobs.size() >= 2) ForbidCollisions(jobs, inputKeys, outputKeys);
  return jobs;
}
