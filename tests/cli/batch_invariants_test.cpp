// Randomized batches: for each seed, a random tree of images (padded with
// 0x00 or 0xFF, with the other filler before the padding, unpadded, short),
// trimmed copies beside them, hard and symbolic links, names that differ
// only in case, .zip and .7z archives (solid and not) and existing outputs;
// then the real romtrim with a random valid command line. What must hold
// whatever the command is checked against the small model of the rules in
// batch_model.h, never against the code under test:
//
// - no INPUT (nor DAT) changes, except an in-place trim or restore to
//   exactly the bytes the rule gives;
// - every file that changed or appeared is the output of a job that reports
//   writing it, holding exactly the bytes of its INPUT (the kept prefix, or
//   the image padded back), and no two INPUTs wrote one file; nothing else
//   appears (no temporary file is left) and nothing vanishes;
// - every INPUT and archive member is reported once (--json), as the model
//   expects where the rules leave no doubt, and the exit status is 1 exactly
//   when an object reports a failure.
//
// A fixed set of seeds runs in the suite; VAMU_BATCH_SEED=N runs seed N
// alone, VAMU_BATCH_SEEDS=N (with VAMU_BATCH_SEED_FROM=K) runs N seeds from
// K, and VAMU_BATCH_KEEP=1 keeps each case's folder (see fuzz/batch.sh).
// The Card test runs its seeds with the outputs (or the whole tree) on a
// FAT32 card mounted through FUSE.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch_model.h"
#include "card.h"
#include "run_program.h"
#include "vamu_test/files.h"
#include "vamu_test/process.h"

namespace fs = std::filesystem;
using batch::Bytes;

namespace {

// ---------------------------------------------------------------------------
// Small helpers.

struct Rng {
  std::mt19937_64 g;
  explicit Rng(std::uint64_t seed) : g(seed * 0x9E3779B97F4A7C15ull + 0x5EEDull) {}
  std::uint64_t Below(std::uint64_t n) { return n ? g() % n : 0; }
  std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Below(hi - lo + 1); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g) < p; }
  template <class T>
  const T& Pick(const std::vector<T>& v) { return v[Below(v.size())]; }
};

std::string FindTool(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/bin:/bin:/usr/sbin:/sbin";
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return {};
}

std::string Quoted(const std::string& s) {
  if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./-=") ==
                        std::string::npos)
    return s;
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string NameOf(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// ---------------------------------------------------------------------------
// What a tree holds: every entry below a root, by absolute path, without
// following links.

struct Node {
  enum Kind { File, Link, Dir } kind = File;
  Bytes bytes;         // a file's
  std::string target;  // a link's
  dev_t dev = 0;
  ino_t ino = 0;
};
using Snapshot = std::map<std::string, Node>;

void Scan(const fs::path& root, Snapshot& snap) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string path = it->path().lexically_normal().generic_string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    Node n;
    n.dev = st.st_dev;
    n.ino = st.st_ino;
    if (S_ISLNK(st.st_mode)) {
      n.kind = Node::Link;
      n.target = fs::read_symlink(it->path(), ec).generic_string();
    } else if (S_ISDIR(st.st_mode)) {
      n.kind = Node::Dir;
    } else {
      n.bytes = vamu::test::ReadFile(it->path());
    }
    snap[path] = std::move(n);
  }
}

bool SameNode(const Node& a, const Node& b) {
  return a.kind == b.kind && a.bytes == b.bytes && a.target == b.target;
}

// ---------------------------------------------------------------------------
// Images.

// Bytes that are never filler.
void FillData(Rng& r, Bytes& b, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t i = from; i < to && i < b.size(); ++i) b[i] = static_cast<unsigned char>(1 + r.Below(254));
}

struct ImageShape {
  bool full = false;  // exactly the capacity, padded
};

// A DS image of 128 KiB to 1 MiB capacity whose tail is one of the forms the
// rule tells apart.
Bytes MakeImage(Rng& r, const std::string& code, ImageShape shape = {}) {
  const unsigned capCode = static_cast<unsigned>(r.Below(4));
  const std::uint64_t capacity = std::uint64_t{128 << 10} << capCode;
  const std::uint32_t used = static_cast<std::uint32_t>(0x1000 + r.Below(capacity / 2));
  std::uint64_t size = capacity;
  const unsigned sizeKind = shape.full ? 0 : static_cast<unsigned>(r.Below(20));
  if (sizeKind == 17) size = r.Between(used + 1, capacity);            // not a capacity
  if (sizeKind == 18) size = r.Between(0x400, used);                   // short: ends in the used area
  if (sizeKind == 19) size = capacity + r.Between(1, capacity / 2);    // overdump
  Bytes b(size, 0);
  FillData(r, b, 0x160, used);
  const unsigned char title[] = "BATCHTEST";
  std::copy(title, title + 9, b.begin());
  for (int i = 0; i < 4; ++i) b[0x0C + i] = static_cast<unsigned char>(code[i]);
  b[0x10] = '0';
  b[0x11] = '1';
  b[0x12] = 0x00;  // a DS title: 0x210 plays no part
  b[0x14] = static_cast<unsigned char>(capCode);
  for (int i = 0; i < 4; ++i) b[0x80 + i] = static_cast<unsigned char>(used >> (8 * i));
  if (size <= used) {
    if (r.Chance(0.5)) std::fill(b.begin() + static_cast<long>(size - r.Below(size / 4)), b.end(), 0xFF);
    return b;
  }
  const unsigned char filler = r.Chance(0.6) ? 0xFF : 0x00;
  const unsigned char other = filler == 0xFF ? 0x00 : 0xFF;
  std::uint64_t dataEnd = used + (r.Chance(0.5) ? 0 : r.Below(std::min<std::uint64_t>(40000, size - used)));
  std::uint64_t padStart = dataEnd;
  FillData(r, b, used, dataEnd);
  const unsigned tail = static_cast<unsigned>(r.Below(6));
  if (tail == 1 || tail == 2) {
    // The other filler value, then the padding.
    padStart = std::min<std::uint64_t>(size, dataEnd + r.Between(1, 30000));
    std::fill(b.begin() + static_cast<long>(dataEnd), b.begin() + static_cast<long>(padStart), other);
  }
  std::fill(b.begin() + static_cast<long>(padStart), b.end(), filler);
  if (tail == 3 && !shape.full) {
    b.back() = 0x42;  // no padding at all
  } else if (tail == 4) {
    // A few data bytes out in the padding.
    for (int k = 0; k < 3; ++k) b[r.Between(padStart, size - 1)] = static_cast<unsigned char>(1 + r.Below(254));
    b.back() = filler;
  } else if (tail == 5 && padStart + 1 < size) {
    b[r.Between(padStart, size - 1)] = other;  // one byte of the other value deep in the padding
    b.back() = filler;
  }
  return b;
}

// ---------------------------------------------------------------------------
// A case: its folders and what it holds.

struct Member {
  std::string name;
  Bytes bytes;
};

struct DatRom {
  std::string game, rom, code;
  std::uint64_t size = 0;
  batch::Digests digests;
};

struct Case {
  std::uint64_t seed = 0;
  fs::path work;      // everything of the case
  fs::path root;      // work/case: romtrim's folder
  fs::path stage;     // where archives are made
  std::string card;   // the card's mount point, when there is one
  std::vector<std::string> files;    // images, copies and links a command may name (spelled)
  std::vector<std::string> folders;  // folders a command may name with -R
  std::vector<std::pair<std::string, std::string>> pairs;  // an image and its _trim copy
  std::map<std::string, std::vector<Member>> members;      // archives by absolute path
  std::vector<Bytes> originals;
  std::vector<DatRom> dat;
  std::string datPath;
  std::vector<std::string> notes;  // what could not be made (a missing archiver)
  int serial = 0;

  std::string Abs(const std::string& spelled) const {
    fs::path p(spelled);
    if (p.is_relative()) p = root / p;
    return p.lexically_normal().generic_string();
  }
  std::string NextCode() {
    const int n = serial++;
    std::string code = "B";
    code += static_cast<char>('A' + (seed / 676) % 26);
    code += static_cast<char>('A' + (n / 26) % 26);
    code += static_cast<char>('A' + n % 26);
    return code;
  }
};

void WriteAt(const Case& c, const std::string& spelled, const Bytes& bytes) {
  const fs::path p = c.Abs(spelled);
  fs::create_directories(p.parent_path());
  vamu::test::WriteFile(p, bytes);
}

// An archive made by the system's archiver from `members`; false when the
// archiver is missing or fails.
bool MakeArchive(Case& c, const std::string& spelled, const std::vector<Member>& members, bool sevenZip, bool solid,
                 Rng& r) {
  const std::string tool = FindTool(sevenZip ? "7z" : "zip");
  if (tool.empty()) {
    c.notes.push_back(std::string(sevenZip ? "7z" : "zip") + " is not installed: no such archive");
    return false;
  }
  const fs::path dir = c.stage / std::to_string(c.serial++);
  fs::create_directories(dir);
  std::vector<std::string> args;
  const std::string made = (dir / (sevenZip ? "a.7z" : "a.zip")).string();
  if (sevenZip) {
    args = {"a", "-t7z", "-bd", "-y", solid ? "-ms=on" : "-ms=off", r.Chance(0.5) ? "-mx=1" : "-mx=5", made};
  } else {
    args = {"-q", "-X", r.Chance(0.3) ? "-0" : "-6", made};
  }
  for (const Member& m : members) {
    vamu::test::WriteFile(dir / m.name, m.bytes);
    args.push_back(m.name);
  }
  vamu::test::Launch launch;
  launch.program = tool;
  launch.args = args;
  launch.cwd = dir;
  const vamu::test::Ran ran = vamu::test::Run(launch, c.stage);
  if (ran.status != 0) {
    c.notes.push_back(tool + " failed: " + ran.err + ran.out);
    return false;
  }
  WriteAt(c, spelled, vamu::test::ReadFile(made));
  c.members[c.Abs(spelled)] = members;
  return true;
}

const char* const kNames[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel", "India"};

std::string RandomExtension(Rng& r) {
  const unsigned k = static_cast<unsigned>(r.Below(20));
  return k < 14 ? ".nds" : k < 17 ? ".ids" : ".NDS";
}

// Images in `folder` (spelled), each with a _trim copy beside it now and
// then: the true trim, a stale one (another image's trim), a cut one, or a
// hard link of the image itself (as `cp -al` leaves).
void AddImages(Case& c, Rng& r, const std::string& folder, int count, std::size_t& nameAt, bool links) {
  for (int i = 0; i < count && nameAt < std::size(kNames); ++i) {
    const std::string name = std::string(kNames[nameAt++]) + RandomExtension(r);
    const std::string path = folder + name;
    const Bytes image = MakeImage(r, c.NextCode());
    WriteAt(c, path, image);
    c.files.push_back(path);
    c.originals.push_back(image);
    if (!r.Chance(0.55)) continue;
    const std::string copy = folder + *batch::TrimmedName(name);
    const unsigned kind = static_cast<unsigned>(r.Below(20));
    if (kind < 9) {
      WriteAt(c, copy, batch::Trimmed(image));
    } else if (kind < 14) {
      WriteAt(c, copy, batch::Trimmed(MakeImage(r, c.NextCode())));  // stale: another image
    } else if (kind < 17 || !links) {
      const Bytes t = batch::Trimmed(image);
      WriteAt(c, copy, Bytes(t.begin(), t.begin() + static_cast<long>(r.Between(0x400, t.size()))));
    } else {
      fs::create_hard_link(c.Abs(path), c.Abs(copy));
    }
    c.files.push_back(copy);
    c.pairs.emplace_back(path, copy);
  }
}

// The tree of one case, in c.root (and, for a card case, images on the card
// too when `onCard`).
void BuildTree(Case& c, Rng& r, bool diskLinks) {
  std::size_t nameAt = 0;
  AddImages(c, r, "roms/", static_cast<int>(r.Between(2, 4)), nameAt, diskLinks);
  c.folders.push_back("roms");
  if (diskLinks && r.Chance(0.3)) {
    // A name that differs from another only in case, holding another image.
    const std::string first = NameOf(c.files.front());
    const std::string twin = "roms/" + Lower(first) == c.files.front() ? "roms/" + first.substr(0, 1) + "X" +
                                                                              first.substr(1)
                                                                        : "roms/" + Lower(first);
    const Bytes image = MakeImage(r, c.NextCode());
    WriteAt(c, twin, image);
    c.files.push_back(twin);
    c.originals.push_back(image);
  }
  if (r.Chance(0.4)) {
    AddImages(c, r, "roms/sub/", static_cast<int>(r.Between(1, 2)), nameAt, diskLinks);
    c.folders.push_back("roms/sub");
  }
  const std::vector<std::string> images = c.files;
  if (diskLinks && r.Chance(0.3)) {
    const std::string target = r.Pick(images);
    fs::create_hard_link(c.Abs(target), c.Abs("roms/Hard.nds"));
    c.files.push_back("roms/Hard.nds");
  }
  if (diskLinks && r.Chance(0.3)) {
    const std::string target = r.Pick(images);
    const std::string name = r.Chance(0.7) ? "roms/Link.nds" : "roms/Link_trim.nds";
    fs::create_symlink(fs::path(target).lexically_relative("roms"), c.Abs(name));
    c.files.push_back(name);
  }
  if (r.Chance(0.4)) {
    std::vector<Member> members;
    if (r.Chance(0.35)) {
      members.push_back({"Game.nds", MakeImage(r, c.NextCode())});
      members.push_back({"GAME.nds", MakeImage(r, c.NextCode())});
    } else {
      for (int k = 0, n = static_cast<int>(r.Between(1, 3)); k < n; ++k) {
        const Bytes image = MakeImage(r, c.NextCode());
        const bool trimmed = r.Chance(0.3);
        members.push_back({std::string(k == 0 ? "Zulu" : k == 1 ? "Yankee" : "Xray") + (trimmed ? "_trim.nds" : ".nds"),
                           trimmed ? batch::Trimmed(image) : image});
        c.originals.push_back(image);
      }
    }
    if (r.Chance(0.2)) members.push_back({"readme.txt", Bytes{'h', 'i', '\n'}});
    if (MakeArchive(c, "roms/Pack.zip", members, false, false, r)) c.files.push_back("roms/Pack.zip");
  }
  if (r.Chance(0.4)) {
    std::vector<Member> members;
    ImageShape full;
    full.full = true;
    for (int k = 0, n = static_cast<int>(r.Between(2, 3)); k < n; ++k) {
      const Bytes image = MakeImage(r, c.NextCode(), full);
      members.push_back({std::string(k == 0 ? "Kilo" : k == 1 ? "Lima" : "Mike") + ".nds", image});
      c.originals.push_back(image);
    }
    if (MakeArchive(c, "roms/Set.7z", members, true, r.Chance(0.65), r)) c.files.push_back("roms/Set.7z");
  }
  if (r.Chance(0.05)) {
    if (MakeArchive(c, "roms/Notes.zip", {{"notes.txt", Bytes{'n', '\n'}}}, false, false, r))
      c.files.push_back("roms/Notes.zip");
  }
  if (r.Chance(0.2)) {
    // A zip under an image's name, as a walk by name meets it.
    std::vector<Member> members = {{"November_trim.nds", batch::Trimmed(MakeImage(r, c.NextCode()))}};
    if (r.Chance(0.5)) members.push_back({"Oscar.nds", MakeImage(r, c.NextCode())});
    if (MakeArchive(c, "roms/Disguised_trim.nds", members, r.Chance(0.3), false, r))
      c.files.push_back("roms/Disguised_trim.nds");
  }
  // A DAT of most of the images' real digests, and of a few that are not here.
  for (std::size_t k = 0; k < c.originals.size(); ++k) {
    if (!r.Chance(0.7)) continue;
    const Bytes& b = c.originals[k];
    c.dat.push_back({"Game " + std::to_string(k), "Game " + std::to_string(k) + ".nds",
                     std::string(b.begin() + 0x0C, b.begin() + 0x10), b.size(), batch::DigestsOf(b)});
  }
  for (int k = 0; k < 2; ++k) {
    const Bytes b = MakeImage(r, c.NextCode());
    c.dat.push_back({"Missing " + std::to_string(k), "Missing " + std::to_string(k) + ".nds",
                     std::string(b.begin() + 0x0C, b.begin() + 0x10), b.size(), batch::DigestsOf(b)});
  }
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
         "\"http://www.logiqx.com/dtds/datafile.dtd\">\n<datafile>\n  <header>\n    <name>Batch</name>\n"
         "    <description>Batch</description>\n  </header>\n";
  for (const DatRom& e : c.dat) {
    xml << "  <game name=\"" << e.game << "\">\n    <description>" << e.game << "</description>\n"
        << "    <rom name=\"" << e.rom << "\" size=\"" << e.size << "\" crc=\"" << e.digests.crc32 << "\" md5=\""
        << e.digests.md5 << "\" sha1=\"" << e.digests.sha1 << "\" serial=\"" << e.code << "\"/>\n  </game>\n";
  }
  xml << "</datafile>\n";
  const std::string text = xml.str();
  c.datPath = "dat/set.dat";
  WriteAt(c, c.datPath, Bytes(text.begin(), text.end()));
}

// ---------------------------------------------------------------------------
// The command line.

enum class Mode { Trim, Restore, Verify };
enum class Place { Default, InPlace, Output, OutputDir };

struct Command {
  Mode mode = Mode::Trim;
  Place place = Place::Default;
  bool dryRun = false, force = false, recursive = false, dat = false;
  std::optional<unsigned char> fill;
  std::string output, outputDir, fixdat;
  int jobs = 0;
  std::vector<std::string> inputs;
  std::string datPath;

  std::vector<std::string> Args() const {
    std::vector<std::string> a = {"--json"};
    if (mode == Mode::Restore) a.push_back(r1 ? "-r" : "--restore");
    if (mode == Mode::Verify) a.push_back("--verify");
    if (place == Place::InPlace) a.push_back("-i");
    if (place == Place::Output) a.insert(a.end(), {"-o", output});
    if (place == Place::OutputDir) a.insert(a.end(), {"--output-dir", outputDir});
    if (dryRun) a.push_back("-n");
    if (force) a.push_back("-f");
    if (recursive) a.push_back("-R");
    if (fill) a.insert(a.end(), {"--fill", *fill == 0 ? "0x00" : "0xFF"});
    if (dat) a.insert(a.end(), {"--dat", datPath});
    if (!fixdat.empty()) a.insert(a.end(), {"--fixdat", fixdat});
    if (jobs) a.insert(a.end(), {"-j", std::to_string(jobs)});
    a.push_back("--");
    a.insert(a.end(), inputs.begin(), inputs.end());
    return a;
  }
  bool r1 = true;
};

// ---------------------------------------------------------------------------
// The model's plan: the jobs of a command, where each one writes, and what
// the rules say of it.

enum class Expect { Done, Refused, Skipped, Either };
const char* ExpectName(Expect e) {
  switch (e) {
    case Expect::Done: return "done";
    case Expect::Refused: return "refused";
    case Expect::Skipped: return "skipped";
    case Expect::Either: return "either";
  }
  return "?";
}

struct Job {
  std::string input;   // as romtrim names it
  std::string member;  // in an archive
  bool archived = false;
  Bytes source;
  std::string below;   // with -R: the folder below the walked one
  std::string output;  // spelled; empty when none
  bool inPlace = false, skipped = false, problem = false;
  bool disguised = false;  // a zip under an image's name met by the walk
  int alternativeOf = -1;  // ...and its members, which it may stand for instead
  std::string problemText;
  Expect expect = Expect::Either;
  std::string why;
  Bytes expected;
  bool matched = false;

  std::string Key() const { return fs::path(input).lexically_normal().generic_string() + "\x01" + member; }
  std::string Name() const { return "'" + input + "'" + (member.empty() ? "" : " member '" + member + "'"); }
};

class Model {
 public:
  Model(const Case& c, const Command& cmd) : c_(c), cmd_(cmd) {}

  // The identity of a spelled path: links followed; on the card without case.
  std::string Id(const std::string& spelled) const {
    std::error_code ec;
    std::string p = fs::weakly_canonical(c_.Abs(spelled), ec).generic_string();
    if (ec) p = c_.Abs(spelled);
    return Fold(p);
  }
  std::string Fold(const std::string& abs) const {
    if (!c_.card.empty() && abs.rfind(c_.card + "/", 0) == 0) return c_.card + Lower(abs.substr(c_.card.size()));
    return abs;
  }
  static std::optional<std::pair<dev_t, ino_t>> Inode(const std::string& abs) {
    struct stat st;
    if (::stat(abs.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
  }

  std::vector<Job> Plan() const {
    std::vector<Job> jobs;
    for (const std::string& input : cmd_.inputs) {
      const std::string abs = c_.Abs(input);
      std::error_code ec;
      if (fs::is_directory(abs, ec)) {
        if (!cmd_.recursive) {
          Job j;
          j.input = input;
          j.problem = true;
          j.problemText = "a folder without -R";
          jobs.push_back(j);
        } else {
          Walk(input, jobs);
        }
        continue;
      }
      const Bytes bytes = vamu::test::ReadFile(abs);
      if (batch::LooksLikeArchive(bytes)) {
        Expand(input, "", false, -1, jobs);
        continue;
      }
      Job j;
      j.input = input;
      j.source = bytes;
      if (!fs::is_regular_file(abs, ec)) {
        // Not there (on a card, one name in two cases may be one file the
        // tree's making replaced): it fails as such.
        j.problem = true;
        j.problemText = "no such file";
      }
      jobs.push_back(j);
    }
    for (Job& j : jobs) Name(j);
    return jobs;
  }

  // What the rules say of each job, from the tree as it is before the run.
  void Expectations(std::vector<Job>& jobs, const Snapshot& before) const {
    std::map<std::string, std::set<std::string>> writers;  // output identity -> sources
    std::multiset<std::string> inputIds;
    std::map<std::pair<dev_t, ino_t>, int> inputInodes;
    for (const Job& j : jobs) {
      if (j.archived || j.input.empty()) continue;
      inputIds.insert(Id(j.input));
      if (auto ino = Inode(c_.Abs(j.input))) ++inputInodes[*ino];
    }
    std::set<std::string> readOnly = {Id(c_.datPath)};
    for (const Job& j : jobs)
      if (j.archived) readOnly.insert(Id(j.input));
    // A job whose output would be its INPUT itself under --output-dir writes nothing.
    for (const Job& j : jobs)
      if (Writes(j) && !(cmd_.place == Place::OutputDir && !j.archived && Id(j.output) == Id(j.input)))
        writers[Id(j.output)].insert(Id(j.input) + "\x01" + j.member);

    for (Job& j : jobs) {
      Decide(j, jobs, writers, inputIds, inputInodes, readOnly, before);
      if (j.disguised || j.alternativeOf >= 0) {
        j.expect = Expect::Either;
        j.why = "a zip under an image's name in the walk: an archive or a file";
      }
    }
  }

  bool Writes(const Job& j) const { return !j.problem && !j.skipped && !j.output.empty(); }

 private:
  void Walk(const std::string& input, std::vector<Job>& jobs) const {
    struct Found {
      std::string path, below;
    };
    std::vector<Found> found;
    std::string skip;
    if (cmd_.place == Place::OutputDir) {
      if (auto ino = Inode(c_.Abs(cmd_.outputDir))) skip = std::to_string(ino->first) + ":" + std::to_string(ino->second);
    }
    // `dir` as spelled: the walk names what it finds below the INPUT's spelling.
    std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& dir, const std::string& below) {
      std::error_code ec;
      for (fs::directory_iterator it(c_.Abs(dir.generic_string()), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        const fs::path spelled = dir / it->path().filename();
        if (it->is_directory(e2) && !it->is_symlink(e2)) {
          if (!skip.empty()) {
            auto ino = Inode(it->path().string());
            if (ino && std::to_string(ino->first) + ":" + std::to_string(ino->second) == skip) continue;
          }
          walk(spelled, below + it->path().filename().string() + "/");
          continue;
        }
        const std::string name = spelled.generic_string();
        if ((batch::IsImageName(name) || batch::IsArchiveName(name)) && it->is_regular_file(e2))
          found.push_back({name, below});
      }
    };
    walk(fs::path(input), "");
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    const bool restore = cmd_.mode == Mode::Restore;
    for (const Found& f : found) {
      if (batch::IsArchiveName(f.path)) {
        Expand(f.path, f.below, true, -1, jobs);
        continue;
      }
      Job j;
      j.input = f.path;
      j.below = f.below;
      j.source = vamu::test::ReadFile(c_.Abs(f.path));
      // An archive is told by its bytes as well as by its name, in every
      // mode: a restore's walk takes it whatever its name.
      if (batch::LooksLikeArchive(j.source)) {
        if (!c_.members.count(c_.Abs(f.path))) {
          // Not one this tree made whole (say, a zip padded by a restore):
          // an archive that does not read.
          j.problem = true;
          j.problemText = "an archive by its bytes that does not read";
          jobs.push_back(j);
          continue;
        }
        j.disguised = true;
        jobs.push_back(j);
        const int at = static_cast<int>(jobs.size()) - 1;
        if (cmd_.place != Place::InPlace) Expand(f.path, f.below, true, at, jobs);
        continue;
      }
      if (restore && !batch::RestoredName(NameOf(f.path))) continue;
      jobs.push_back(j);
    }
  }

  void Expand(const std::string& path, const std::string& below, bool walked, int alternativeOf,
              std::vector<Job>& jobs) const {
    Job base;
    base.input = path;
    base.below = below;
    base.alternativeOf = alternativeOf;
    if (cmd_.place == Place::InPlace) {
      base.problem = true;
      base.problemText = "-i on an archive";
      jobs.push_back(base);
      return;
    }
    auto it = c_.members.find(c_.Abs(path));
    bool any = false;
    if (it != c_.members.end()) {
      for (const Member& m : it->second) {
        if (!batch::IsImageName(m.name)) continue;
        any = true;
        if (walked && cmd_.mode == Mode::Restore && !batch::RestoredName(m.name)) continue;
        Job j = base;
        j.archived = true;
        j.member = m.name;
        j.source = m.bytes;
        jobs.push_back(j);
      }
    }
    if (!any) {
      base.problem = true;
      base.problemText = "an archive without an image";
      jobs.push_back(base);
    }
  }

  void Name(Job& j) const {
    if (j.problem || cmd_.mode == Mode::Verify) return;
    const bool restore = cmd_.mode == Mode::Restore;
    const std::string name = j.archived ? j.member : NameOf(j.input);
    const std::string folder = FolderOf(j.input);
    if (cmd_.place == Place::InPlace) {
      j.output = j.input;
    } else if (cmd_.place == Place::Output) {
      j.output = cmd_.output;
    } else if (cmd_.place == Place::OutputDir) {
      const std::string own = restore ? batch::RestoredName(name).value_or(name) : name;
      std::string dir = cmd_.outputDir;
      if (dir.back() != '/') dir += '/';
      j.output = dir + j.below + own;
    } else if (!restore && batch::RestoredName(name)) {
      j.skipped = true;
    } else if (auto proposal = restore ? batch::RestoredName(name) : batch::TrimmedName(name)) {
      j.output = folder + *proposal;
    } else {
      j.problem = true;
      j.problemText = "no output name";
    }
  }

  // The DAT entry the image matches, padded: its size and filler.
  std::optional<std::pair<std::uint64_t, unsigned char>> DatMatch(const Bytes& source) const {
    if (source.size() < 0x10) return std::nullopt;
    const std::string code(source.begin() + 0x0C, source.begin() + 0x10);
    std::set<std::uint64_t> sizes;
    for (const DatRom& e : c_.dat)
      if (e.code == code && e.size >= source.size()) sizes.insert(e.size);
    std::vector<unsigned char> fills = cmd_.fill ? std::vector<unsigned char>{*cmd_.fill}
                                                 : std::vector<unsigned char>{0xFF, 0x00};
    for (std::uint64_t size : sizes) {
      for (unsigned char f : fills) {
        const batch::Digests d = batch::DigestsOf(batch::Padded(source, size, f));
        for (const DatRom& e : c_.dat)
          if (e.code == code && e.size == size && e.digests == d) return std::make_pair(size, f);
        if (size == source.size()) break;
      }
    }
    return std::nullopt;
  }

  void Decide(Job& j, const std::vector<Job>& jobs, const std::map<std::string, std::set<std::string>>& writers,
              const std::multiset<std::string>& inputIds, const std::map<std::pair<dev_t, ino_t>, int>& inputInodes,
              const std::set<std::string>& readOnly, const Snapshot& before) const {
    auto set = [&j](Expect e, const std::string& why) {
      j.expect = e;
      j.why = why;
    };
    if (j.problem) return set(Expect::Refused, j.problemText);
    if (j.skipped) return set(Expect::Skipped, "a _trim copy under the default naming");
    const bool restore = cmd_.mode == Mode::Restore;
    std::optional<std::pair<std::uint64_t, unsigned char>> match;
    if (cmd_.dat) match = DatMatch(j.source);
    j.matched = match.has_value();
    if (cmd_.mode == Mode::Verify) {
      if (!cmd_.dat) return set(Expect::Done, "verified");
      return j.matched ? set(Expect::Done, "its digests are in the DAT") : set(Expect::Refused, "not in the DAT");
    }
    if (!restore) {
      j.expected = batch::Trimmed(j.source);
    } else if (match) {
      j.expected = batch::Padded(j.source, match->first, match->second);
    } else {
      j.expected = batch::Padded(j.source, batch::CartridgeSize(j.source),
                                  cmd_.fill.value_or(batch::RestoreFill(j.source)));
    }
    const std::string out = Id(j.output), in = Id(j.input);
    j.inPlace = !j.archived && out == in;
    if (cmd_.place == Place::OutputDir && j.inPlace) {
      j.inPlace = false;
      return set(Expect::Refused, "the output would be the INPUT itself");
    }
    if (cmd_.dryRun) return set(Expect::Either, "a dry run");
    const std::set<std::string>& sources = writers.at(out);
    if (sources.size() > 1) return set(Expect::Refused, "two INPUTs write one output");
    int sameOutput = 0;
    for (const Job& o : jobs)
      if (Writes(o) && Id(o.output) == out && !(cmd_.place == Place::OutputDir && Id(o.output) == Id(o.input)))
        ++sameOutput;
    if (sameOutput > 1) return set(Expect::Either, "the INPUT is given twice");
    const bool unmatchedRestore = restore && cmd_.dat && !match && !cmd_.force;
    const auto outIno = Inode(c_.Abs(j.output));
    const auto inIno = j.archived ? std::nullopt : Inode(c_.Abs(j.input));
    if (j.inPlace) {
      if (batch::LooksLikeArchive(j.source)) return set(Expect::Refused, "an archive is never changed");
      if (inIno && inputInodes.at(*inIno) > 1) return set(Expect::Either, "another INPUT names the same file");
      if (unmatchedRestore) return set(Expect::Refused, "no DAT match, no --force");
      return set(Expect::Done, "in place");
    }
    const bool anotherInput = inputIds.count(out) > (out == in ? 1u : 0u) ||
                              (outIno && inputInodes.count(*outIno) && (!inIno || *outIno != *inIno)) ||
                              readOnly.count(out);
    if (anotherInput) return set(Expect::Either, "the output is another INPUT or the DAT");
    if (unmatchedRestore) return set(Expect::Refused, "no DAT match, no --force");
    auto node = before.find(c_.Abs(j.output));
    std::error_code ec;
    if (node != before.end() || fs::exists(c_.Abs(j.output), ec)) {
      const Bytes now = vamu::test::ReadFile(c_.Abs(j.output));
      if (now == j.expected) return set(Expect::Either, "the output is up to date");
      if (!fs::is_regular_file(c_.Abs(j.output), ec)) return set(Expect::Refused, "the output is no file");
      return cmd_.force ? set(Expect::Done, "an existing output, --force")
                        : set(Expect::Refused, "an existing output, no --force");
    }
    if (!c_.card.empty() && j.output.rfind(c_.card, 0) == 0) {
      // On the card a name in another case is the same file.
      for (const auto& [path, n] : before)
        if (Fold(path) == out && n.kind == Node::File)
          return cmd_.force ? set(Expect::Done, "an existing output, --force")
                            : set(Expect::Refused, "an existing output, no --force");
    }
    return set(Expect::Done, "a new output");
  }

  const Case& c_;
  const Command& cmd_;
};

// ---------------------------------------------------------------------------
// The command, drawn at random.

Command DrawCommand(Case& c, Rng& r, bool cardOutputs, const std::vector<std::string>& files,
                    const std::vector<std::string>& folders) {
  Command cmd;
  cmd.datPath = c.datPath;
  cmd.r1 = r.Chance(0.5);
  const unsigned m = static_cast<unsigned>(r.Below(20));
  cmd.mode = m < 8 ? Mode::Trim : m < 15 ? Mode::Restore : Mode::Verify;
  if (cardOutputs && cmd.mode == Mode::Verify) cmd.mode = Mode::Trim;
  if (cmd.mode == Mode::Verify) {
    cmd.dat = r.Chance(0.75);
    if (!cmd.dat && r.Chance(0.2)) cmd.fill = r.Chance(0.5) ? 0x00 : 0xFF;
  } else {
    const unsigned p = static_cast<unsigned>(r.Below(20));
    cmd.place = cardOutputs ? Place::OutputDir
                            : p < 8 ? Place::Default : p < 12 ? Place::InPlace : p < 15 ? Place::Output : Place::OutputDir;
    cmd.dryRun = r.Chance(0.12);
    cmd.force = r.Chance(0.5);
    if (cmd.mode == Mode::Restore) {
      cmd.dat = r.Chance(0.3);
      if (r.Chance(0.2)) cmd.fill = r.Chance(0.5) ? 0x00 : 0xFF;
    }
  }
  // The INPUTs: images, copies, links and archives, a folder now and then,
  // an image with its _trim copy, the same INPUT twice.
  const int count = cmd.place == Place::Output ? 1 : static_cast<int>(r.Between(1, 4));
  for (int k = 0; k < count; ++k) cmd.inputs.push_back(r.Pick(files));
  if (cmd.place != Place::Output && !c.pairs.empty() && r.Chance(0.35)) {
    const auto& pair = r.Pick(c.pairs);
    cmd.inputs.push_back(pair.first);
    cmd.inputs.push_back(pair.second);
  }
  if (cmd.place != Place::Output && r.Chance(0.4)) {
    const std::string folder = r.Pick(folders);
    cmd.inputs.push_back(r.Chance(0.2) && folder[0] != '/' ? "./" + folder : folder);
    cmd.recursive = r.Chance(0.85);
  }
  if (r.Chance(0.15)) cmd.recursive = true;
  if (cmd.place != Place::Output && r.Chance(0.12)) {
    const std::string again = r.Pick(cmd.inputs);
    cmd.inputs.push_back(r.Chance(0.5) || again[0] == '/' ? again : "./" + again);
  }
  std::shuffle(cmd.inputs.begin(), cmd.inputs.end(), r.g);
  if (cmd.place == Place::Output) {
    cmd.output = r.Chance(0.2) && cmd.inputs[0][0] != '/' ? "./" + cmd.inputs[0] : r.Chance(0.5) ? "one.nds" : "roms/one.nds";
  }
  if (cmd.place == Place::OutputDir) {
    if (cardOutputs) {
      cmd.outputDir = c.card + "/nds";
    } else {
      const unsigned d = static_cast<unsigned>(r.Below(10));
      cmd.outputDir = d < 6 ? "out" : d < 7 ? FolderOf(cmd.inputs[0]).empty() ? "out" : FolderOf(cmd.inputs[0]) : "roms/out";
    }
  }
  if (cmd.mode == Mode::Verify && cmd.dat && r.Chance(0.6)) {
    const unsigned f = static_cast<unsigned>(r.Below(10));
    cmd.fixdat = f < 4 ? "fix.dat" : f < 7 ? r.Pick(cmd.inputs) : c.datPath;
    if (f >= 2) cmd.force = r.Chance(0.7);
    if (f >= 2 && f < 4) WriteAt(c, "fix.dat", Bytes{'o', 'l', 'd', '\n'});
    std::error_code ec;
    if (fs::is_directory(c.Abs(cmd.fixdat), ec)) cmd.fixdat = "fix.dat";
  }
  if (r.Chance(0.4)) cmd.jobs = static_cast<int>(r.Between(1, 4));
  return cmd;
}

// Existing outputs: some up to date, some stale; and now and then an output
// given as an INPUT too.
void AddExistingOutputs(Case& c, Rng& r, Command& cmd) {
  Model model(c, cmd);
  std::vector<Job> jobs = model.Plan();
  if (cmd.place == Place::OutputDir && r.Chance(0.5)) fs::create_directories(c.Abs(cmd.outputDir));
  std::vector<std::string> existing;
  for (const Job& j : jobs) {
    if (!model.Writes(j) || j.output == j.input) continue;
    const std::string abs = c.Abs(j.output);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(abs, ec))) {
      existing.push_back(j.output);
      continue;
    }
    if (!fs::is_directory(fs::path(abs).parent_path(), ec) || !r.Chance(0.3)) continue;
    Bytes bytes;
    if (r.Chance(0.5)) {
      bytes = cmd.mode == Mode::Restore ? batch::Padded(j.source, batch::CartridgeSize(j.source),
                                                      cmd.fill.value_or(batch::RestoreFill(j.source)))
                                        : batch::Trimmed(j.source);
    } else {
      bytes = batch::Trimmed(MakeImage(r, c.NextCode()));
    }
    WriteAt(c, j.output, bytes);
    existing.push_back(j.output);
  }
  if (cmd.place != Place::Output && !existing.empty() && r.Chance(0.15)) cmd.inputs.push_back(r.Pick(existing));
}

// ---------------------------------------------------------------------------
// One case: the tree, the command, the run and the checks.

struct Outcome {
  std::vector<std::string> broken;  // each broken invariant in a line
  std::string command;
  std::string skipped;              // why the case could not run
};

std::string Describe(const Bytes& b) { return std::to_string(b.size()) + " bytes"; }

Outcome RunCase(std::uint64_t seed, bool onCard) {
  Outcome result;
  Rng r(seed + (onCard ? 1000003 : 0));
  Case c;
  c.seed = seed;
  c.work = fs::temp_directory_path() /
           ("romtrim-batch-" + std::to_string(::getpid()) + (onCard ? "-card-" : "-") + std::to_string(seed));
  fs::remove_all(c.work);
  c.root = c.work / "case";
  c.stage = c.work / "stage";
  fs::create_directories(c.root);
  fs::create_directories(c.stage);
  fs::create_directories(c.work / "capture");

  std::unique_ptr<card::Card> sd;
  bool cardOutputs = false;
  std::vector<std::string> files, folders;
  BuildTree(c, r, !onCard);
  files = c.files;
  folders = c.folders;
  if (onCard) {
    sd = std::make_unique<card::Card>(card::CardFs::Fat32);
    if (!sd->failure().empty()) {
      result.broken.push_back("the card could not be made: " + sd->failure());
      return result;
    }
    if (!sd->unavailable().empty()) {
      result.skipped = sd->unavailable();
      return result;
    }
    c.card = fs::path(sd->root()).lexically_normal().generic_string();
    if (r.Chance(0.6)) {
      // The collection on disk, the copies onto the card; now and then the
      // zip that holds two names of one file there.
      cardOutputs = true;
      if (r.Chance(0.6)) {
        std::vector<Member> twins = {{"Game.nds", MakeImage(r, c.NextCode())}, {"GAME.nds", MakeImage(r, c.NextCode())}};
        if (MakeArchive(c, "case.zip", twins, false, false, r)) files = {"case.zip"};
      }
      if (r.Chance(0.3)) fs::create_directories(c.card + "/nds");
    } else {
      // The images on the card itself.
      files.clear();
      folders = {c.card + "/roms"};
      for (const std::string& f : c.files) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(c.Abs(f), ec)) || f.rfind("roms/sub/", 0) == 0) continue;
        const std::string on = c.card + "/" + f;
        fs::create_directories(fs::path(on).parent_path());
        vamu::test::WriteFile(on, vamu::test::ReadFile(c.Abs(f)));
        if (c.members.count(c.Abs(f))) c.members[on] = c.members[c.Abs(f)];
        files.push_back(on);
      }
      for (auto& p : c.pairs) p = {c.card + "/" + p.first, c.card + "/" + p.second};
    }
  }

  Command cmd = DrawCommand(c, r, cardOutputs, files, folders);
  AddExistingOutputs(c, r, cmd);
  const std::vector<std::string> args = cmd.Args();
  result.command = "romtrim";
  for (const std::string& a : args) result.command += " " + Quoted(a);
  result.command += "   (in " + c.root.string() + ")";

  Snapshot before, after;
  Scan(c.root, before);
  if (!c.card.empty()) Scan(c.card, before);
  Model model(c, cmd);
  std::vector<Job> jobs = model.Plan();
  model.Expectations(jobs, before);

  vamu::test::Launch launch;
  launch.program = RomtrimPath();
  launch.args = args;
  launch.cwd = c.root;
  launch.guardSeconds = 120;
  const vamu::test::Ran ran = vamu::test::Run(launch, c.work / "capture");
  Scan(c.root, after);
  if (!c.card.empty()) Scan(c.card, after);

  auto broken = [&result](const std::string& line) { result.broken.push_back(line); };
  auto output = [&]() {
    std::string o = "stdout:\n" + ran.out.substr(0, 4000) + "stderr:\n" + ran.err.substr(0, 3000);
    return o;
  };
  if (ran.hung || ran.signal) {
    broken(ran.hung ? "romtrim hung" : "romtrim ended by signal " + std::to_string(ran.signal));
  } else if (ran.status == 2) {
    broken("a usage error for a valid command line: " + ran.err);
  }

  // The objects, matched to the model's jobs.
  std::vector<nlohmann::json> objects;
  bool anyFailure = false;
  {
    std::istringstream lines(ran.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      nlohmann::json obj = nlohmann::json::parse(line, nullptr, false);
      if (obj.is_discarded() || !obj.is_object()) {
        broken("a line of standard output is no JSON object: " + line);
        continue;
      }
      if (obj.contains("totals")) {
        if (obj["totals"].value("failed", 0) > 0) anyFailure = true;
        continue;
      }
      const std::string outcome = obj.value("outcome", "");
      if (outcome == "failed" || outcome == "unknown" || obj.contains("error")) anyFailure = true;
      if (obj.contains("input")) objects.push_back(obj);
    }
  }
  std::map<std::string, std::vector<std::size_t>> reported;  // key -> objects
  for (std::size_t k = 0; k < objects.size(); ++k) {
    const nlohmann::json& o = objects[k];
    const std::string input = o["input"].is_string() ? o["input"].get<std::string>() : "";
    const std::string member = o.contains("member") && o["member"].is_string() ? o["member"].get<std::string>() : "";
    reported[fs::path(input).lexically_normal().generic_string() + "\x01" + member].push_back(k);
  }
  // A zip under an image's name stands for itself or for its members.
  std::vector<bool> absent(jobs.size(), false);
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (!jobs[k].disguised) continue;
    const bool asFile = reported.count(jobs[k].Key()) > 0;
    if (!asFile) absent[k] = true;
    for (std::size_t m = 0; m < jobs.size(); ++m)
      if (jobs[m].alternativeOf == static_cast<int>(k) && asFile) absent[m] = true;
  }
  std::map<std::string, std::vector<std::size_t>> modelled;
  for (std::size_t k = 0; k < jobs.size(); ++k)
    if (!absent[k]) modelled[jobs[k].Key()].push_back(k);
  // An existing fixdat without -f refuses the whole run before any image is
  // read: then no INPUT need have an object of its own, and none is written.
  // A fixdat that is an INPUT or the DAT may refuse the run so too.
  bool fixdatIsInput = false;
  if (!cmd.fixdat.empty()) {
    const std::string id = model.Id(cmd.fixdat);
    fixdatIsInput = id == model.Id(c.datPath);
    for (const Job& j : jobs) fixdatIsInput = fixdatIsInput || model.Id(j.input) == id;
  }
  const bool refusedUpFront = !cmd.fixdat.empty() && !cmd.force && before.count(c.Abs(cmd.fixdat));
  const bool mayRefuseUpFront = refusedUpFront || fixdatIsInput;
  if (refusedUpFront)
    for (Job& j : jobs) {
      j.expect = Expect::Refused;
      j.why = "the fixdat exists, no --force";
    }
  std::vector<const nlohmann::json*> objectOf(jobs.size(), nullptr);
  if (mayRefuseUpFront && objects.empty()) {
    if (!anyFailure) broken("a run refused for its fixdat reports no failure");
  } else if (ran.status != 2) {
    for (const auto& [key, at] : modelled) {
      const auto it = reported.find(key);
      const std::size_t n = it == reported.end() ? 0 : it->second.size();
      if (n != at.size())
        broken(jobs[at[0]].Name() + " is reported " + std::to_string(n) + " times, not " + std::to_string(at.size()));
      for (std::size_t i = 0; i < at.size() && i < n; ++i) objectOf[at[i]] = &objects[it->second[i]];
    }
    for (const auto& [key, at] : reported)
      if (!modelled.count(key)) broken("an object for no INPUT of the run: " + objects[at[0]].dump());
  }

  // Each job's outcome, and the bytes of what it says it wrote.
  std::map<std::string, std::vector<std::size_t>> wrote;  // folded output identity -> jobs
  std::map<std::string, std::vector<std::size_t>> allowed;  // folded absolute path -> jobs
  auto allow = [&](const std::string& abs, std::size_t k) { allowed[model.Fold(abs)].push_back(k); };
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const Job& j = jobs[k];
    if (!objectOf[k]) continue;
    const nlohmann::json& o = *objectOf[k];
    const std::string outcome = o.value("outcome", "");
    const bool failed = outcome == "failed" || outcome == "unknown" || o.contains("error");
    const std::string said = " (the model: " + std::string(ExpectName(j.expect)) + ", " + j.why + "; it says '" +
                             outcome + "'" + (o.contains("error") ? ": " + o["error"].value("text", "") : "") + ")";
    if (j.expect == Expect::Done && (failed || outcome == "skipped")) broken(j.Name() + " should be done" + said);
    if (j.expect == Expect::Refused && !failed) broken(j.Name() + " should fail, writing nothing" + said);
    if (j.expect == Expect::Skipped && outcome != "skipped") broken(j.Name() + " should be skipped" + said);
    const bool writes = (outcome == "trimmed" || outcome == "restored") && !cmd.dryRun;
    if (!writes && outcome != "up-to-date") continue;
    if (j.output.empty()) {
      if (cmd.mode != Mode::Verify) broken(j.Name() + " says '" + outcome + "' though the model names no output");
      continue;
    }
    if (outcome == "up-to-date" && cmd.dryRun) continue;
    const Bytes now = vamu::test::ReadFile(c.Abs(j.output));
    if (now != j.expected)
      broken(j.Name() + " says '" + outcome + "' but '" + j.output + "' holds " + Describe(now) + ", not the " +
             Describe(j.expected) + " of its " + (cmd.mode == Mode::Restore ? "restore" : "trim"));
    if (!writes) continue;
    if (j.inPlace && batch::LooksLikeArchive(j.source)) continue;  // nothing in an archive is changed
    wrote[model.Id(j.output)].push_back(k);
    allow(c.Abs(j.output), k);
    // Through a link, or in place: the file's other names too.
    std::error_code ec;
    const std::string target = fs::weakly_canonical(c.Abs(j.output), ec).generic_string();
    allow(target, k);
    auto node = before.find(target);
    if (node != before.end()) {
      for (const auto& [path, n] : before)
        if (n.kind == Node::File && n.dev == node->second.dev && n.ino == node->second.ino && j.inPlace)
          allow(path, k);
    }
  }
  for (const auto& [id, at] : wrote) {
    std::set<std::string> sources;
    for (std::size_t k : at) sources.insert(model.Id(jobs[k].input) + "\x01" + jobs[k].member);
    if (sources.size() > 1) {
      std::string names;
      for (std::size_t k : at) names += " " + jobs[k].Name();
      broken("two INPUTs wrote one file '" + id + "':" + names);
    }
  }

  // The fixdat: written only where no INPUT or DAT is, and only over an
  // existing file with -f.
  std::string fixdatKey;
  if (!cmd.fixdat.empty()) {
    const bool existed = before.count(c.Abs(cmd.fixdat)) > 0;
    if (!fixdatIsInput && (!existed || cmd.force)) fixdatKey = model.Fold(c.Abs(cmd.fixdat));
  }
  std::set<std::string> inputPaths;
  for (const Job& j : jobs) {
    inputPaths.insert(c.Abs(j.input));
    std::error_code ec;
    inputPaths.insert(fs::weakly_canonical(c.Abs(j.input), ec).generic_string());
  }
  inputPaths.insert(c.Abs(c.datPath));

  // The tree: what changed, appeared or vanished.
  const std::string outDir = cmd.place == Place::OutputDir ? c.Abs(cmd.outputDir) : "";
  for (const auto& [path, n] : after) {
    auto was = before.find(path);
    if (was != before.end() && SameNode(was->second, n)) continue;
    const std::string name = NameOf(path);
    if (n.kind == Node::Dir) {
      const bool made = !outDir.empty() && !cmd.dryRun &&
                        (path == outDir || path.rfind(outDir + "/", 0) == 0 || outDir.rfind(path + "/", 0) == 0);
      if (!made) broken("a folder appeared: '" + path + "'");
      continue;
    }
    const std::string key = model.Fold(path);
    if (key == fixdatKey && n.kind == Node::File) {
      const std::string head(n.bytes.begin(), n.bytes.begin() + std::min<std::size_t>(5, n.bytes.size()));
      if (head != "<?xml") broken("the fixdat '" + path + "' is no XML");
      continue;
    }
    bool ok = false;
    auto it = allowed.find(key);
    if (it != allowed.end())
      // An INPUT (a skipped _trim copy too) changes only by its own job in place.
      for (std::size_t k : it->second)
        ok = ok || (n.kind == Node::File && n.bytes == jobs[k].expected && (jobs[k].inPlace || !inputPaths.count(path)));
    if (ok) continue;
    if (name.rfind(".romtrim-", 0) == 0) {
      broken("a temporary file was left: '" + path + "'");
    } else if (was == before.end()) {
      broken("a file appeared that no job reports writing: '" + path + "' (" + Describe(n.bytes) + ")");
    } else if (inputPaths.count(path)) {
      broken("an INPUT changed: '" + path + "' (" + Describe(was->second.bytes) + " -> " + Describe(n.bytes) +
             (n.kind == Node::Link ? ", now a link" : was->second.kind == Node::Link ? ", no longer a link" : "") +
             ")" + (it == allowed.end() ? ", no job reports writing it" : ", not to what its job writes"));
    } else {
      broken("an existing file changed: '" + path + "' (" + Describe(was->second.bytes) + " -> " +
             Describe(n.bytes) + ")" + (it == allowed.end() ? ", no job reports writing it" : ", not to what its job writes"));
    }
  }
  for (const auto& [path, n] : before)
    if (!after.count(path)) broken("'" + path + "' vanished");

  if (!ran.hung && !ran.signal && ran.status != 2) {
    const int expected = anyFailure ? 1 : 0;
    if (ran.status != expected)
      broken("exit status " + std::to_string(ran.status) + ", though " +
             (anyFailure ? "an object reports a failure" : "no object reports a failure"));
  }

  if (!result.broken.empty()) {
    std::string plan = "the model's jobs:";
    for (const Job& j : jobs)
      plan += "\n  " + j.Name() + " -> '" + j.output + "': " + ExpectName(j.expect) + " (" + j.why + ")";
    result.broken.push_back(plan);
    result.broken.push_back(output());
  }
  for (const std::string& note : c.notes) result.broken.insert(result.broken.begin(), "note: " + note);
  if (result.broken.size() == c.notes.size()) result.broken.clear();  // notes alone break nothing
  sd.reset();
  if (!std::getenv("VAMU_BATCH_KEEP")) {
    std::error_code ec;
    fs::remove_all(c.work, ec);
  }
  return result;
}

// The seeds to run: VAMU_BATCH_SEED alone, or VAMU_BATCH_SEEDS from
// VAMU_BATCH_SEED_FROM, or the fixed set.
std::vector<std::uint64_t> Seeds(std::uint64_t fixedCount, const std::vector<std::uint64_t>& extra) {
  if (const char* one = std::getenv("VAMU_BATCH_SEED")) return {std::strtoull(one, nullptr, 10)};
  std::vector<std::uint64_t> seeds;
  if (const char* n = std::getenv("VAMU_BATCH_SEEDS")) {
    const char* from = std::getenv("VAMU_BATCH_SEED_FROM");
    const std::uint64_t first = from ? std::strtoull(from, nullptr, 10) : 1;
    for (std::uint64_t k = 0; k < std::strtoull(n, nullptr, 10); ++k) seeds.push_back(first + k);
    return seeds;
  }
  for (std::uint64_t k = 1; k <= fixedCount; ++k) seeds.push_back(k);
  for (std::uint64_t s : extra)
    if (s > fixedCount) seeds.push_back(s);
  return seeds;
}

void RunSeeds(const std::vector<std::uint64_t>& seeds, bool onCard) {
  int failedSeeds = 0;
  for (std::uint64_t seed : seeds) {
    const Outcome o = RunCase(seed, onCard);
    if (!o.skipped.empty()) GTEST_SKIP() << "no FAT32 card on this machine: " << o.skipped;
    if (o.broken.empty()) continue;
    ++failedSeeds;
    std::string text;
    for (const std::string& line : o.broken) text += "\n  " + line;
    ADD_FAILURE() << (onCard ? "card " : "") << "seed " << seed << " (rerun: VAMU_BATCH_SEED=" << seed
                  << " --gtest_filter=BatchInvariants." << (onCard ? "Card" : "Disk") << ")\n  " << o.command << text;
  }
  if (failedSeeds) std::cout << failedSeeds << " of " << seeds.size() << " seeds broke an invariant\n";
}

// Seeds beyond the first ones that meet a known way to damage a file: a
// walk that takes a zip under an image's name for an image and restores it
// in place (disk 137); a zip holding Game.nds and GAME.nds copied onto the
// card (card 10, 11).
const std::vector<std::uint64_t> kDiskExtra = {137};
const std::vector<std::uint64_t> kCardExtra = {10, 11};

TEST(BatchInvariants, Disk) { RunSeeds(Seeds(120, kDiskExtra), false); }

TEST(BatchInvariants, Card) {
  RunSeeds(Seeds(4, kCardExtra), true);
}

}  // namespace
