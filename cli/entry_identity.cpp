#include "entry_identity.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "file_layer.h"
#include "output_naming.h"

namespace romtrim {

namespace fs = std::filesystem;

namespace {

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

// A folder of the plan's paths: its spelling and its identity.
struct Folder {
  fs::path spelled;      // its PathKey
  std::string identity;  // FolderIdentity, "" when not there
};

// One directory entry, however it is spelled: its folder, by identity, and
// its name (links in the path followed, as the file operations follow
// them), or, when the path names no entry, its spelling.
struct Entry {
  const Folder* folder = nullptr;  // none when the path names no entry
  std::string name;                // folded as the system compares names
  std::string spelled;             // the PathKey of the whole path, without a folder
};

// The folders of paths, each resolved once.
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
      it->second.identity = FolderIdentity(it->second.spelled.u8string());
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
      it->second.identity = FolderIdentity(spelled.u8string());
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

// `name` with its ASCII letters in the other case.
std::string FlippedCase(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// Whether `folder`'s file system finds `name`, an entry listed in `listed`
// (the listing of `folder`), under its name in the other case although the
// listing holds no such name: on a file system that tells case apart, that
// name is either an entry of its own or nothing. Nothing when the name has
// no letter to ask by.
std::optional<bool> FoundInOtherCase(const fs::path& folder, const std::string& name,
                                     const std::unordered_set<std::string>& listed) {
  const std::string flipped = FlippedCase(name);
  if (flipped == name) return std::nullopt;
  std::error_code ec;
  return !listed.count(flipped) && fs::exists(fs::symlink_status(folder / fs::u8path(flipped), ec));
}

std::uint64_t DeviceOf(const fs::path& path) { return file_layer::Inspect(path.u8string()).id.volume; }

// Whether the file system of the existing folder `folder` folds case. It is
// asked by a name in the folder, else by the folder's own name in its
// parent on the same device; where neither can tell (an empty folder at the
// root of a mount), it is taken to fold.
bool FoldsCase(const fs::path& folder, Listings& listings) {
  const std::unordered_set<std::string>& listed = listings.Of(folder);
  for (const std::string& name : listed)
    if (std::optional<bool> found = FoundInOtherCase(folder, name, listed)) return *found;
  const fs::path parent = folder.parent_path();
  const std::string own = folder.filename().u8string();
  if (!own.empty() && parent != folder && DeviceOf(parent) == DeviceOf(folder))
    if (std::optional<bool> found = FoundInOtherCase(parent, own, listings.Of(parent))) return *found;
  return true;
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

// Where an entry is named from: the nearest folder of its path that is
// there (its own folder, or the nearest one above a folder not yet made),
// and the rest of its path below that folder.
struct Anchored {
  const Folder* anchor = nullptr;
  std::string rest;
};

Anchored AnchorOf(const Entry& e, EntryCache& cache) {
  Anchored a;
  if (!e.folder) return a;
  if (!e.folder->identity.empty()) {
    a.anchor = e.folder;
    a.rest = e.name;
    return a;
  }
  fs::path below = fs::u8path(e.name);
  for (fs::path up = e.folder->spelled;; up = up.parent_path()) {
    const Folder* f = cache.Resolved(up);
    if (!f->identity.empty()) {
      a.anchor = f;
      a.rest = Folded(below.generic_u8string());
      return a;
    }
    if (!up.has_relative_path() || up == up.parent_path()) return {};
    below = up.filename() / below;
  }
}

// The keys of entries, one for each, equal where two entries are one: on a
// file system that folds case, names that differ only in case name one
// entry, though FUSE, say, gives each spelling an inode of its own. Only
// where two paths, or two names below one folder, fold to one is a folder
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

  std::vector<Anchored> anchored;
  anchored.reserve(entries.size());
  for (const Entry& e : entries) anchored.push_back(AnchorOf(e, cache));
  std::unordered_map<const Folder*, std::unordered_map<std::string, std::string>> spellings;  // by folded rest
  std::unordered_map<const Folder*, bool> folds;
  for (const Anchored& a : anchored) {
    if (!a.anchor) continue;
    auto [it, fresh] = spellings[a.anchor].emplace(FoldedCase(a.rest), a.rest);
    if (!fresh && it->second != a.rest && !folds.count(a.anchor))
      folds[a.anchor] = FoldsCase(a.anchor->spelled, listings);
  }
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Anchored& a = anchored[k];
    if (!a.anchor) {
      const Entry& e = entries[k];
      keys.push_back("path " + (e.folder ? Folded((e.folder->spelled / fs::u8path(e.name)).u8string()) : e.spelled));
      continue;
    }
    auto it = folds.find(a.anchor);
    const bool fold = it != folds.end() && it->second;
    keys.push_back("entry " + a.anchor->identity + " " + (fold ? FoldedCase(a.rest) : a.rest));
  }
  return keys;
}

}  // namespace

std::string FolderIdentity(const std::string& folder) {
  const file_layer::PathInfo info = file_layer::Inspect(folder);
  if (info.kind != file_layer::PathKind::Directory || !info.id.known) return "";
  return std::to_string(info.id.volume) + ":" + std::to_string(info.id.indexHigh) + ":" +
         std::to_string(info.id.index);
}

std::vector<std::string> EntryKeys(const std::vector<std::string>& paths) {
  EntryCache cache;
  std::vector<Entry> entries;
  std::vector<std::size_t> at;
  entries.reserve(paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (paths[k].empty()) continue;
    entries.push_back(cache.Of(paths[k]));
    at.push_back(k);
  }
  std::vector<std::string> folded = FoldedKeys(std::move(entries), cache);
  std::vector<std::string> keys(paths.size());
  for (std::size_t i = 0; i < at.size(); ++i) keys[at[i]] = std::move(folded[i]);
  return keys;
}

}  // namespace romtrim
