// Drives modal dialogs from inside the test process.
//
// UiDriver::Run starts a modal dialog and runs a list of steps inside its
// modal loop, one per tick of a thread timer. A tick only comes when the
// thread's queue holds nothing else, so whatever a step posted (keys,
// commands) has been handled before the next step looks at the result.
//
// A WH_CBT hook sees every dialog box that a step opens on top of the
// dialog: message boxes are recorded (caption, text, icon, buttons) and
// closed with OK; common file dialogs are recorded and answered from a
// queue of answers (a name typed into the file name box and Open pressed,
// or Cancel). A watchdog thread ends the process if a run hangs, so that a
// fault can never block the test run.
#ifndef VAMU_TESTS_WIN32_UI_DRIVER_H
#define VAMU_TESTS_WIN32_UI_DRIVER_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "framework.h"
#include "vamu_test/files.h"

struct MessageBoxRecord {
  std::string caption;
  std::string text;
  HICON icon = nullptr;         // the icon shown, or null for none
  std::vector<int> buttons;     // identifiers of the visible push buttons
  HWND owner = nullptr;
};

struct FileDialogRecord {
  std::string title;
  std::vector<std::string> fileTypes;  // the entries of the file-type list
  std::string initialName;             // the file name box as it opened
  bool readOnlyBoxVisible = false;
  HWND owner = nullptr;
};

// What to do with the next common file dialog.
struct FileDialogAnswer {
  bool cancel = false;
  std::string name;  // typed into the file name box before Open
};

class UiDriver {
 public:
  using Step = std::function<void(HWND hDlg)>;

  // What Run returns when the steps are done and the dialog is still open
  // (the driver then ends it itself).
  static constexpr INT_PTR kStillOpen = 0x5151;

  UiDriver();
  ~UiDriver();
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  // Runs dlg.DoModal() and the steps; returns DoModal's result.
  INT_PTR Run(CDialog& dlg, std::vector<Step> steps);

  void AnswerFileDialog(const std::string& name) { m_answers.push_back({false, name}); }
  void CancelFileDialog() { m_answers.push_back({true, {}}); }

  std::vector<MessageBoxRecord> boxes;
  std::vector<FileDialogRecord> fileDialogs;
  // Commands (WM_COMMAND wParam) that reached the dialog, in order.
  std::vector<WPARAM> commands;
  // Steps that could not run (the dialog never came up, a step threw...).
  std::vector<std::string> problems;

 private:
  static LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK CallWndProc(int code, WPARAM wParam, LPARAM lParam);
  static void CALLBACK TimerProc(HWND, UINT, UINT_PTR, DWORD);
  void OnActivate(HWND hWnd);
  void Record(HWND hWnd);
  void Tick();

  HHOOK m_cbtHook = nullptr;
  HHOOK m_callHook = nullptr;
  UINT_PTR m_timer = 0;
  CDialog* m_dlg = nullptr;
  std::vector<Step> m_steps;
  std::size_t m_next = 0;
  bool m_inStep = false;
  int m_idleTicks = 0;
  std::deque<FileDialogAnswer> m_answers;
  std::vector<HWND> m_answered;
};

// Ends the process (with a message) unless disarmed within the given time.
class Watchdog {
 public:
  explicit Watchdog(DWORD milliseconds, const char* what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  static DWORD WINAPI Main(LPVOID self);
  HANDLE m_event;
  HANDLE m_thread;
  DWORD m_ms;
  const char* m_what;
};

// Small window helpers.
std::string WindowText(HWND hWnd);
std::string ClassName(HWND hWnd);
HWND Item(HWND hDlg, int id);
int FocusId();                                   // control id of the focus window
void SetItemText(HWND hDlg, int id, const std::string& text);  // WM_SETTEXT
std::string ItemText(HWND hDlg, int id);
void Click(HWND hDlg, int id);                   // BN_CLICKED from the button
void PostKey(UINT vk);                           // WM_KEYDOWN/UP to the focus window
void PostAltKey(char ch);                        // Alt+ch as WM_SYSCHAR to the focus window

// A fresh folder under the Wine temp folder, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "\\" + name; }

 private:
  std::string m_path;
};

bool FileExists(const std::string& path);
using vamu::test::ReadFile;  // beside the Win32 ReadFile and WriteFile, which take five arguments
using vamu::test::WriteFile;

#endif  // VAMU_TESTS_WIN32_UI_DRIVER_H
