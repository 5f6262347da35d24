// The program file itself, started as a separate process under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resource.h"
#include "ui_driver.h"
#include "vamu_test/process.h"

namespace {

const char kCaption[] = VAMU_DIALOG_CAPTION;

// The build gives the program's path in the host's form; Wine's drive Z:
// is the host's root.
std::string ProgramPath() {
  // A path that starts with a slash is rewritten whole: /build/romtrim.exe becomes
  // Z:\build\romtrim.exe. Any other path is returned as it is.
  std::string path = VAMU_PROGRAM_EXE;
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path = "Z:" + path;
  }
  return path;
}

// Passed through EnumWindows as an LPARAM: pid goes in, found comes out and stays null when no
// window matches.
struct FindContext {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindProcessDialog(HWND hWnd, LPARAM lParam) {
  auto* ctx = reinterpret_cast<FindContext*>(lParam);
  DWORD pid = 0;
  GetWindowThreadProcessId(hWnd, &pid);
  if (pid == ctx->pid && IsWindowVisible(hWnd) && WindowText(hWnd) == kCaption) {
    ctx->found = hWnd;
    return FALSE;
  }
  return TRUE;
}

// A running copy of the program; it is ended, whatever happens, when the
// object goes.
class Program {
 public:
  explicit Program(const std::vector<std::string>& arguments) {
    vamu::test::Launch launch;
    launch.program = ProgramPath();
    launch.args = arguments;
    started_ = vamu::test::Start(launch);
  }
  ~Program() {
    // Skipped after WaitForExit, which has already passed started_ to Finish.
    if (!finished_) vamu::test::Finish(started_, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_.started(); }

  // The program's dialog, once it is up (null if it never comes).
  HWND WaitForDialog() {
    HANDLE process = static_cast<HANDLE>(started_.process);
    WaitForInputIdle(process, 30000);
    for (int i = 0; i < 600; ++i) {
      FindContext ctx{started_.pid, nullptr};
      EnumWindows(&FindProcessDialog, reinterpret_cast<LPARAM>(&ctx));
      if (ctx.found) return ctx.found;
      // This wait is also the pause between looks: 600 rounds of 50 ms give the dialog about 30
      // seconds. A process that has ended can no longer show one, so the loop stops early.
      if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
  }

  // The exit status, once the process has ended (or -1 if it does not).
  long WaitForExit() {
    finished_ = true;
    return vamu::test::Finish(started_, 30).status;
  }

 private:
  vamu::test::Started started_;
  bool finished_ = false;
};

enum class Ending { Close, Cancel, EnterInInputBox, Escape };

struct ProgramCase {
  const char* name;
  std::vector<std::string> arguments;
  Ending ending;
};

class ProgramRun : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramRun, OpensEmptyAndEndsWithStatusZeroWhenTheDialogEnds) {
  const ProgramCase& c = GetParam();
  // Declared ahead of the program, so it is destroyed after it and also covers the program's
  // destructor.
  Watchdog watchdog(90000, "the program run");
  Program program(c.arguments);
  ASSERT_TRUE(program.started()) << ProgramPath();
  HWND dlg = program.WaitForDialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(ItemText(dlg, IDC_INPUT_PATH), "");
  EXPECT_EQ(ItemText(dlg, IDC_OUTPUT_PATH), "");
  switch (c.ending) {
    case Ending::Close:
      // Posted, not sent: a send to another process would block here until its dialog had handled
      // the message.
      PostMessageA(dlg, WM_CLOSE, 0, 0);
      break;
    case Ending::Cancel:
      PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
      break;
    case Ending::EnterInInputBox:
    case Ending::Escape: {
      // Keys go to the box that has the focus, through the dialog's loop.
      const UINT vk = c.ending == Ending::Escape ? VK_ESCAPE : VK_RETURN;
      HWND box = Item(dlg, IDC_INPUT_PATH);
      PostMessageA(box, WM_KEYDOWN, vk, 1);
      PostMessageA(box, WM_KEYUP, vk, 1 | (LPARAM{3} << 30));
      break;
    }
  }
  EXPECT_EQ(program.WaitForExit(), 0);
}

// Three of the four cases pass arguments, yet the test expects both path boxes to be empty in all
// of them: a command line must not fill the dialog.
INSTANTIATE_TEST_SUITE_P(
    Endings, ProgramRun,
    ::testing::Values(ProgramCase{"CloseNoArguments", {}, Ending::Close},
                      ProgramCase{"CancelWithArguments", {"C:\\roms\\Game.nds", "/o", "out.nds", "--help"},
                                  Ending::Cancel},
                      ProgramCase{"EnterWithAFileArgument", {"C:\\roms\\My Game.nds"},
                                  Ending::EnterInInputBox},
                      ProgramCase{"EscapeWithOptions", {"-i", "in.nds", "-o", "out.nds"}, Ending::Escape}),
    [](const ::testing::TestParamInfo<ProgramCase>& p) { return p.param.name; });

// The DLLs the program file imports, from its PE import directory.
std::vector<std::string> ImportedDlls(const std::vector<unsigned char>& f, WORD* subsystem,
                                      WORD* major, WORD* minor) {
  // Little-endian reads: the bytes 50 45 give 0x4550. An offset beyond the end of the file makes
  // at() throw, which fails the test.
  auto u16 = [&](std::size_t o) { return static_cast<WORD>(f.at(o) | f.at(o + 1) << 8); };
  auto u32 = [&](std::size_t o) {
    return static_cast<DWORD>(u16(o)) | static_cast<DWORD>(u16(o + 2)) << 16;
  };
  // The DOS header holds the offset of the PE signature at 0x3C. The optional header follows 4
  // signature bytes and a 20-byte file header, hence the 24 below.
  const std::size_t pe = u32(0x3C);
  const std::size_t opt = pe + 24;
  *subsystem = u16(opt + 68);
  *major = u16(opt + 48);
  *minor = u16(opt + 50);
  // The directories start at offset 96 in a 32-bit (PE32) optional header; an entry takes 8 bytes,
  // and the import directory is the second.
  const DWORD importRva = u32(opt + 96 + 8);  // data directory 1
  const std::size_t sections = opt + u16(pe + 20);
  // Import data is addressed as loaded in memory and must be mapped to file offsets through the
  // section table. With a section at RVA 0x2000 and its raw data at 0x800, RVA 0x2010 is at 0x810.
  // An RVA in no section gives 0.
  auto offsetOf = [&](DWORD rva) -> std::size_t {
    for (WORD i = 0; i < u16(pe + 6); ++i) {
      const std::size_t sh = sections + 40u * i;
      const DWORD va = u32(sh + 12), size = u32(sh + 8), raw = u32(sh + 20);
      if (rva >= va && rva < va + size) return raw + (rva - va);
    }
    return 0;
  };
  std::vector<std::string> names;
  // Descriptors are 20 bytes long, with the RVA of the DLL's name at offset 12; one with a zero
  // there ends the list.
  for (std::size_t d = offsetOf(importRva); u32(d + 12) != 0; d += 20) {
    names.push_back(reinterpret_cast<const char*>(&f.at(offsetOf(u32(d + 12)))));
  }
  return names;
}

TEST(ProgramFile, GuiProgramForWindows4NeedingOnlySystemDlls) {
  const std::vector<unsigned char> file = ReadFile(ProgramPath());
  ASSERT_GT(file.size(), 1024u);
  WORD subsystem = 0, major = 0, minor = 0;
  std::vector<std::string> dlls = ImportedDlls(file, &subsystem, &major, &minor);
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(major, 4);
  EXPECT_EQ(minor, 0);
  // Import tables keep whatever letter case and order the linker wrote, so both are evened out
  // before the comparison.
  for (std::string& d : dlls) CharUpperA(&d[0]);
  std::sort(dlls.begin(), dlls.end());
  EXPECT_EQ(dlls, (std::vector<std::string>{"COMDLG32.DLL", "KERNEL32.DLL", "MSVCRT.DLL",
                                           "USER32.DLL"}));
}

}  // namespace
