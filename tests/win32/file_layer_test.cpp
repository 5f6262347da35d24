// The Windows file layer on real files: which file a name reaches, when two
// names are one file, how a file that changes under a trim is caught, and
// what an output may replace.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "dialog_trim.h"
#include "file_layer.h"
#include "vamu/rom_trim.h"
#include "vamu_test/image.h"

namespace fl = file_layer;

using namespace vamu;

namespace {

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n, nullptr, nullptr);
  return text;
}

// Every path below is UTF-8, reaching the system as wide characters with the
// long-path prefix, so that the tests can make names of any length.
std::wstring Long(const std::string& utf8) { return L"\\\\?\\" + Wide(utf8); }

void Put(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD wrote = 0;
  ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
  CloseHandle(h);
}

// The file's bytes, or "<missing>".
std::string Content(const std::string& path) {
  HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(h, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
  CloseHandle(h);
  return bytes;
}

DWORD Attributes(const std::string& path) { return GetFileAttributesW(Long(path).c_str()); }

void AddAttributes(const std::string& path, DWORD more) {
  ASSERT_TRUE(SetFileAttributesW(Long(path).c_str(), Attributes(path) | more)) << path;
}

// Opens `path` a second time, as another program would.
HANDLE OpenOther(const std::string& path) {
  return CreateFileW(Long(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

const std::string kImage(3000, 'r');

class FileLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    SetPathEncoding(PathEncoding::Utf8);
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    dir_ = Utf8(temp) + "fl_" + testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : dir_)
      if (c == '/') c = '_';
    Remove(dir_);
    ASSERT_TRUE(CreateDirectoryW(Long(dir_).c_str(), nullptr)) << dir_;
  }
  void TearDown() override {
    Remove(dir_);
    SetPathEncoding(PathEncoding::Ansi);
  }

  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  // The names in the test's folder, so that a temporary file left behind shows.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((Long(dir_) + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") names.push_back(Utf8(name));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }

  static void Remove(const std::string& path) {
    const std::wstring wide = Long(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteFileW(wide.c_str());
      return;
    }
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((wide + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") Remove(path + "\\" + Utf8(name));
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryW(wide.c_str());
  }

  // Trims nothing: writes `bytes` to `output` through a temporary file under
  // `rules`, and returns the error of the first step that failed (none if none).
  std::error_code WriteOutput(const std::string& output, const fl::OutputRules& rules, const std::string& bytes) {
    fl::TempOutput out;
    std::error_code error;
    if (!out.Create(output, rules, error)) return error;
    if (!out.Write(bytes.data(), bytes.size(), error)) return error;
    if (!out.Commit(error)) return error;
    return {};
  }

  std::string dir_;
};

// What a name is: devices, whatever folder they are asked for in, are no
// regular files, so "-o CON" is refused rather than written to the console.
TEST_F(FileLayerTest, InspectTellsWhatANameIs) {
  Put(Path("plain.nds"), kImage);
  Put(Path("protected.nds"), kImage);
  AddAttributes(Path("protected.nds"), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(CreateDirectoryW(Long(Path("folder")).c_str(), nullptr));
  struct Case {
    std::string path;
    fl::PathKind kind;
    bool writeProtected;
  } const cases[] = {
      {Path("plain.nds"), fl::PathKind::Regular, false},
      {Path("protected.nds"), fl::PathKind::Regular, true},
      {Path("none.nds"), fl::PathKind::Missing, false},
      {Path("none\\deeper.nds"), fl::PathKind::Missing, false},
      {Path("folder"), fl::PathKind::Directory, false},
      {"CON", fl::PathKind::Other, false},
      {"NUL", fl::PathKind::Other, false},
      {"COM1", fl::PathKind::Other, false},
      {"\\\\.\\NUL", fl::PathKind::Other, false},
  };
  for (const Case& c : cases) {
    const fl::PathInfo info = fl::Inspect(c.path);
    EXPECT_EQ(info.kind, c.kind) << c.path;
    EXPECT_EQ(info.writeProtected, c.writeProtected) << c.path;
    if (c.kind == fl::PathKind::Regular) {
      EXPECT_TRUE(info.id.known) << c.path;
      EXPECT_EQ(info.stamp.size, kImage.size()) << c.path;
    }
  }
  std::error_code error;
  fl::InputFile input;
  EXPECT_FALSE(input.Open("NUL", error));
  EXPECT_EQ(error, vamu::Errc::not_regular_file);
  EXPECT_FALSE(input.Open(Path("folder"), error));
  EXPECT_EQ(error, std::errc(EISDIR));
  EXPECT_EQ(WriteOutput("CON", fl::OutputRules{true, true}, "x"), vamu::Errc::not_regular_file);
}

// A name reaches the file it spells and no other: no character is replaced
// by a look-alike of the code page, none is dropped.
TEST_F(FileLayerTest, NamesReachTheFileTheySpell) {
  Put(Path("Game.nds"), kImage);
  Put(Path(u8"ポケモン.nds"), "pocket");
  EXPECT_EQ(fl::Inspect(Path(u8"Ｇame.nds")).kind, fl::PathKind::Missing);
  EXPECT_FALSE(WriteOutput(Path(u8"Ｇame.nds"), fl::OutputRules{}, "new"));
  EXPECT_EQ(Content(Path("Game.nds")), kImage);
  EXPECT_EQ(Content(Path(u8"Ｇame.nds")), "new");

  fl::InputFile input;
  std::error_code error;
  ASSERT_TRUE(input.Open(Path(u8"ポケモン.nds"), error)) << error;
  EXPECT_EQ(input.Size(), 6u);
  EXPECT_FALSE(input.Open(Path("\xff\xfe.nds"), error));  // no UTF-8
  EXPECT_EQ(error, std::errc(EILSEQ));

  // In the ANSI code page (the dialog program's paths) a name spelt in it
  // reaches its file too.
  const std::wstring accented = Wide(Path(u8"café.nds"));
  BOOL lossy = FALSE;
  char ansi[1024];
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, accented.c_str(), -1, ansi, sizeof ansi, nullptr, &lossy);
  if (n > 0 && !lossy) {
    Put(Path(u8"café.nds"), "accent");
    SetPathEncoding(PathEncoding::Ansi);
    ASSERT_TRUE(input.Open(ansi, error)) << error;
    EXPECT_EQ(input.Size(), 6u);
  }
}

// Two spellings of one file, and a hard link to it, are the same file; a
// copy of it is not.
TEST_F(FileLayerTest, OneFileHasOneIdWhateverItsSpelling) {
  Put(Path("a.nds"), kImage);
  Put(Path("copy.nds"), kImage);
  ASSERT_TRUE(CreateDirectoryW(Long(Path("sub")).c_str(), nullptr));
  ASSERT_TRUE(CreateHardLinkW(Long(Path("link.nds")).c_str(), Long(Path("a.nds")).c_str(), nullptr));
  const fl::PathInfo a = fl::Inspect(Path("a.nds"));
  ASSERT_TRUE(a.id.known);
  std::string forward = Path("a.nds");
  for (char& c : forward)
    if (c == '\\') c = '/';
  for (const std::string& same : {forward, Path("sub\\..\\a.nds"), Path("A.NDS"), Path("link.nds")}) {
    const fl::PathInfo other = fl::Inspect(same);
    EXPECT_TRUE(fl::SameFile(a.id, a.stamp, other.id, other.stamp)) << same;
  }
  const fl::PathInfo copy = fl::Inspect(Path("copy.nds"));
  EXPECT_FALSE(fl::SameFile(a.id, a.stamp, copy.id, copy.stamp));

  fl::InputFile input;
  std::error_code error;
  ASSERT_TRUE(input.Open(forward, error));
  EXPECT_EQ(input.Id(), a.id);
  EXPECT_EQ(input.OpenedStamp(), a.stamp);
  EXPECT_EQ(input.Mode(), 0u);
}

// A file that grows, shrinks, is touched or is replaced after it was opened
// is caught by every later step, and is never cut then.
TEST_F(FileLayerTest, ChangesAfterTheOpenAreCaught) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& spare)> change;
  } const cases[] = {
      {"grown",
       [](const std::string& path, const std::string&) {
         HANDLE h = OpenOther(path);
         LARGE_INTEGER end{};
         SetFilePointerEx(h, end, nullptr, FILE_END);
         DWORD wrote = 0;
         WriteFile(h, "more", 4, &wrote, nullptr);
         CloseHandle(h);
       }},
      {"shrunk",
       [](const std::string& path, const std::string&) {
         HANDLE h = OpenOther(path);
         LARGE_INTEGER at;
         at.QuadPart = 1000;
         SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
         SetEndOfFile(h);
         CloseHandle(h);
       }},
      {"touched",
       [](const std::string& path, const std::string&) {
         HANDLE h = OpenOther(path);
         FILETIME old{};
         old.dwHighDateTime = 0x01D00000;  // 2014
         SetFileTime(h, nullptr, nullptr, &old);
         CloseHandle(h);
       }},
      // Only the change time shows this one: same size, old write time.
      {"rewritten_with_its_time_put_back",
       [](const std::string& path, const std::string&) {
         HANDLE h = OpenOther(path);
         FILETIME written{};
         GetFileTime(h, nullptr, nullptr, &written);
         LARGE_INTEGER at;
         at.QuadPart = 2000;
         SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
         DWORD wrote = 0;
         WriteFile(h, "data", 4, &wrote, nullptr);
         SetFileTime(h, nullptr, nullptr, &written);
         CloseHandle(h);
       }},
      {"replaced",
       [](const std::string& path, const std::string& spare) {
         ASSERT_TRUE(MoveFileExW(Long(path).c_str(), Long(path + ".old").c_str(), 0)) << GetLastError();
         ASSERT_TRUE(MoveFileExW(Long(spare).c_str(), Long(path).c_str(), 0)) << GetLastError();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".nds");
    const std::string spare = Path(std::string(c.name) + ".spare");
    Put(path, kImage);
    Put(spare, kImage);  // the same size; a time of its own
    FILETIME other{};
    other.dwHighDateTime = 0x01C00000;
    HANDLE s = OpenOther(spare);
    SetFileTime(s, nullptr, nullptr, &other);
    CloseHandle(s);

    fl::InputFile input;
    std::error_code error;
    ASSERT_TRUE(input.Open(path, error));
    ASSERT_TRUE(input.CheckUnchanged(error));
    c.change(path, spare);
    const std::string after = Content(path);

    error.clear();
    EXPECT_FALSE(input.CheckUnchanged(error));
    EXPECT_EQ(error, vamu::Errc::file_changed);
    error.clear();
    if (input.ReopenForWriting(false, error)) {
      EXPECT_FALSE(input.CutTo(512, error));
    }
    EXPECT_EQ(error, vamu::Errc::file_changed);
    EXPECT_TRUE(Content(path) == after);
  }

  // A read past the end of a file that got shorter.
  Put(Path("short.nds"), kImage);
  fl::InputFile input;
  std::error_code error;
  ASSERT_TRUE(input.Open(Path("short.nds"), error));
  HANDLE h = OpenOther(Path("short.nds"));
  LARGE_INTEGER at;
  at.QuadPart = 100;
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  CloseHandle(h);
  char buffer[64];
  EXPECT_FALSE(input.ReadAt(kImage.size() - 64, buffer, sizeof buffer, error));
  EXPECT_EQ(error, vamu::Errc::file_changed);
}

// The cut in place goes through the file that was read. A read-only file is
// not opened for it at all unless forced; forced, it is read-only again
// afterwards, whether the cut was made or not.
TEST_F(FileLayerTest, CutInPlace) {
  Put(Path("cut.nds"), kImage);
  fl::InputFile input;
  std::error_code error;
  ASSERT_TRUE(input.Open(Path("cut.nds"), error));
  char head[16];
  ASSERT_TRUE(input.ReadAt(0, head, sizeof head, error));
  ASSERT_TRUE(input.ReopenForWriting(false, error)) << error;
  ASSERT_TRUE(input.CutTo(1024, error)) << error;
  input.Close();
  EXPECT_EQ(Content(Path("cut.nds")), kImage.substr(0, 1024));

  Put(Path("protected.nds"), kImage);
  AddAttributes(Path("protected.nds"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(input.Open(Path("protected.nds"), error));
  EXPECT_FALSE(input.ReopenForWriting(false, error));
  EXPECT_EQ(error, vamu::Errc::write_protected);
  EXPECT_EQ(Content(Path("protected.nds")), kImage);

  enum class Then { Cut, Changed, Closed };
  for (const Then then : {Then::Cut, Then::Changed, Then::Closed}) {
    SCOPED_TRACE(static_cast<int>(then));
    Put(Path("forced.nds"), kImage);
    AddAttributes(Path("forced.nds"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(input.Open(Path("forced.nds"), error)) << error;
    ASSERT_TRUE(input.ReopenForWriting(true, error)) << error;
    if (then == Then::Changed) {
      HANDLE h = OpenOther(Path("forced.nds"));  // writable now, for the cut
      LARGE_INTEGER end{};
      SetFilePointerEx(h, end, nullptr, FILE_END);
      DWORD wrote = 0;
      WriteFile(h, "more", 4, &wrote, nullptr);
      CloseHandle(h);
    }
    if (then == Then::Closed) {
      input.Close();
    } else {
      EXPECT_EQ(input.CutTo(1024, error), then == Then::Cut) << error;
    }
    const std::string expected = then == Then::Cut ? kImage.substr(0, 1024)
                                 : then == Then::Changed ? kImage + "more" : kImage;
    EXPECT_TRUE(Content(Path("forced.nds")) == expected);
    EXPECT_EQ(Attributes(Path("forced.nds")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
    SetFileAttributesW(Long(Path("forced.nds")).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// What an output may replace: an existing file only when allowed, a
// read-only one only when forced too; a refused output leaves no trace and
// a replaced one keeps its attributes.
TEST_F(FileLayerTest, OutputRules) {
  enum class Before { None, Plain, ReadOnly };
  struct Case {
    const char* name;
    Before before;
    bool replaceExisting, force;
    std::error_code error;
  } const cases[] = {
      {"new", Before::None, false, false, {}},
      {"kept", Before::Plain, false, false, vamu::Errc::output_exists},
      {"replaced", Before::Plain, true, false, {}},
      {"protected_kept", Before::ReadOnly, true, false, vamu::Errc::write_protected},
      {"protected_not_asked", Before::ReadOnly, false, true, vamu::Errc::output_exists},
      {"protected_forced", Before::ReadOnly, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".nds";
    const std::string output = Path(name);
    DWORD kept = 0;
    if (c.before != Before::None) Put(output, "old");
    if (c.before == Before::ReadOnly) kept = FILE_ATTRIBUTE_READONLY;
    if (kept) AddAttributes(output, kept);

    EXPECT_EQ(WriteOutput(output, fl::OutputRules{c.replaceExisting, c.force}, "new"), c.error);
    EXPECT_EQ(Content(output), !c.error ? "new" : "old");
    if (c.before != Before::None) {
      EXPECT_EQ(Attributes(output) & kept, kept);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{name});
    Remove(output);
  }
}

// A hidden output stays hidden when it is replaced.
TEST_F(FileLayerTest, ReplacedOutputKeepsItsAttributes) {
  const std::string output = Path("hidden.nds");
  Put(output, "old");
  AddAttributes(output, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  if (!(Attributes(output) & FILE_ATTRIBUTE_HIDDEN))
    GTEST_SKIP() << "this file system keeps no hidden attribute (Wine keeps it in an extended attribute)";
  EXPECT_FALSE(WriteOutput(output, fl::OutputRules{true, false}, "new"));
  EXPECT_EQ(Content(output), "new");
  EXPECT_TRUE(Attributes(output) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Names(), std::vector<std::string>{"hidden.nds"});
}

// The dialog program's trim, on ANSI paths: the output the user picked is
// replaced and keeps its attributes; a read-only one is left as it is.
TEST_F(FileLayerTest, DialogTrimReplacesAsTheUserChose) {
  vamu::test::ImageSpec spec;
  spec.size = 4096;
  spec.used = 1000;
  spec.content = {'d', 0, 1};
  const std::string image = vamu::test::BuildText(spec);
  Put(Path("in.nds"), image);
  Put(Path("hidden.nds"), "old");
  AddAttributes(Path("hidden.nds"), FILE_ATTRIBUTE_HIDDEN);
  Put(Path("protected.nds"), "old");
  AddAttributes(Path("protected.nds"), FILE_ATTRIBUTE_READONLY);
  SetPathEncoding(PathEncoding::Ansi);  // the dialog's paths are ASCII here

  EXPECT_EQ(TrimRomFile(Path("in.nds"), Path("protected.nds")), TrimOutcome::OutputOpenFailed);
  EXPECT_EQ(Content(Path("protected.nds")), "old");
  EXPECT_TRUE(Attributes(Path("protected.nds")) & FILE_ATTRIBUTE_READONLY);

  if (!(Attributes(Path("hidden.nds")) & FILE_ATTRIBUTE_HIDDEN))
    GTEST_SKIP() << "this file system keeps no hidden attribute";
  EXPECT_EQ(TrimRomFile(Path("in.nds"), Path("hidden.nds")), TrimOutcome::Trimmed);
  EXPECT_EQ(Content(Path("hidden.nds")), image.substr(0, 1512));
  EXPECT_TRUE(Attributes(Path("hidden.nds")) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Names(), (std::vector<std::string>{"hidden.nds", "in.nds", "protected.nds"}));
}

// A file that appears at the output's name while the output is written is
// kept, unless replacing was allowed.
TEST_F(FileLayerTest, FileThatAppearsMeanwhileIsKept) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "may replace" : "may not replace");
    const std::string output = Path("late.nds");
    fl::TempOutput out;
    std::error_code error;
    ASSERT_TRUE(out.Create(output, fl::OutputRules{replace, false}, error));
    ASSERT_TRUE(out.Write("new", 3, error));
    Put(output, "theirs");
    EXPECT_EQ(out.Commit(error), replace);
    EXPECT_EQ(Content(output), replace ? "new" : "theirs");
    if (!replace) {
      EXPECT_EQ(error, vamu::Errc::output_exists);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"late.nds"});
    Remove(output);
  }
}

// Names longer than MAX_PATH, and an output whose own path fits in it while
// its temporary file's would not.
TEST_F(FileLayerTest, LongPaths) {
  std::string folder = dir_;
  while (folder.size() < 200) {
    folder += "\\" + std::string(40, 'd');
    ASSERT_TRUE(CreateDirectoryW(Long(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
  std::string fits = folder + "\\";
  fits += std::string(250 - fits.size() - 4, 'o') + ".nds";
  ASSERT_EQ(fits.size(), 250u);
  const std::string longer = folder + "\\" + std::string(120, 'x') + ".nds";
  ASSERT_GT(longer.size(), static_cast<std::size_t>(MAX_PATH));
  for (const std::string& output : {fits, longer}) {
    SCOPED_TRACE(output.size());
    EXPECT_FALSE(WriteOutput(output, fl::OutputRules{}, kImage));
    EXPECT_EQ(Content(output), kImage);
    fl::InputFile input;
    std::error_code error;
    ASSERT_TRUE(input.Open(output, error)) << error;
    ASSERT_TRUE(input.ReopenForWriting(false, error)) << error;
    EXPECT_TRUE(input.CutTo(600, error)) << error;
    input.Close();
    EXPECT_EQ(Content(output), kImage.substr(0, 600));
  }
}

// Room is asked of the output's file system before anything is written.
TEST_F(FileLayerTest, CheckRoom) {
  fl::TempOutput out;
  std::error_code error;
  ASSERT_TRUE(out.Create(Path("room.nds"), fl::OutputRules{}, error));
  EXPECT_TRUE(out.CheckRoom(4096, error));
  EXPECT_FALSE(out.CheckRoom(std::uint64_t{1} << 60, error));
  EXPECT_EQ(error, std::errc(ENOSPC));
  out.Discard();
  EXPECT_TRUE(Names().empty());
}

}  // namespace
