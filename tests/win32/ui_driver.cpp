/*
 * Drives a modal dialog from inside its own message loop, so that a test can click, type and
 * answer pop-ups on one thread. Run starts a timer and blocks in DoModal; a tick answers one
 * pop-up, runs one step or, at the end, closes the dialog. One hook notices pop-ups as they are
 * activated and queues them for the ticks, another logs commands sent to the dialog. Hooks and
 * timer find the driver through g_driver, so only one driver may exist at a time. A watchdog,
 * window and key helpers and temporary folders complete the set.
 */
#include "ui_driver.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

UiDriver* g_driver = nullptr;

constexpr UINT kTickMs = 10;
// Ticks to wait for the dialog to come up before giving up (a tick only
// comes when the queue is idle, so this is a count of idle moments).
constexpr int kMaxIdleTicks = 3000;

constexpr int kFileTypeList = 0x470;  // cmb1
constexpr int kFileNameCombo = 0x47C; // cmb13
constexpr int kFileNameEdit = 0x480;  // edt1
constexpr int kReadOnlyBox = 0x410;   // chx1

bool IsDialogClass(HWND hWnd) { return ClassName(hWnd) == "#32770"; }

// Message boxes and file dialogs share one window class, so their controls tell them apart.
bool IsFileDialog(HWND hWnd) {
  return GetDlgItem(hWnd, kFileTypeList) &&
         (GetDlgItem(hWnd, kFileNameCombo) || GetDlgItem(hWnd, kFileNameEdit));
}

HWND FileNameBox(HWND hWnd) {
  HWND h = GetDlgItem(hWnd, kFileNameCombo);
  return h ? h : GetDlgItem(hWnd, kFileNameEdit);
}

struct ButtonCollector {
  std::vector<int>* ids;
  HWND parent;
};

BOOL CALLBACK CollectButton(HWND hWnd, LPARAM lParam) {
  auto* c = reinterpret_cast<ButtonCollector*>(lParam);
  if (GetParent(hWnd) == c->parent && ClassName(hWnd) == "Button" && IsWindowVisible(hWnd)) {
    c->ids->push_back(GetDlgCtrlID(hWnd));
  }
  return TRUE;
}

// The message box's text: the static that is neither the icon nor a button.
std::string MessageBoxText(HWND hBox) {
  for (int id : {0xFFFF, 100}) {
    HWND h = GetDlgItem(hBox, id);
    if (h && ClassName(h) == "Static") return WindowText(h);
  }
  return {};
}

HICON MessageBoxIcon(HWND hBox) {
  HWND h = GetDlgItem(hBox, 0x440);  // stc1, the icon static
  if (!h || !IsWindowVisible(h)) return nullptr;
  return reinterpret_cast<HICON>(SendMessageA(h, STM_GETICON, 0, 0));
}

}  // namespace

UiDriver::UiDriver() {
  g_driver = this;
  m_cbtHook = SetWindowsHookExA(WH_CBT, &UiDriver::CbtProc, nullptr, GetCurrentThreadId());
  m_callHook = SetWindowsHookExA(WH_CALLWNDPROC, &UiDriver::CallWndProc, nullptr,
                                 GetCurrentThreadId());
}

UiDriver::~UiDriver() {
  if (m_timer) KillTimer(nullptr, m_timer);
  if (m_cbtHook) UnhookWindowsHookEx(m_cbtHook);
  if (m_callHook) UnhookWindowsHookEx(m_callHook);
  g_driver = nullptr;
}

INT_PTR UiDriver::Run(CDialog& dlg, std::vector<Step> steps) {
  Watchdog watchdog(60000, "a modal dialog run");
  m_dlg = &dlg;
  m_steps = std::move(steps);
  m_next = 0;
  m_idleTicks = 0;
  // Started before DoModal, which returns only once the dialog has ended; its message loop
  // delivers the ticks.
  m_timer = SetTimer(nullptr, 0, kTickMs, &UiDriver::TimerProc);
  const INT_PTR result = dlg.DoModal();
  KillTimer(nullptr, m_timer);
  m_timer = 0;
  if (m_next < m_steps.size()) {
    problems.push_back("the dialog ended with " + std::to_string(m_steps.size() - m_next) +
                       " step(s) not run");
  }
  if (!m_answers.empty()) problems.push_back("file dialog answers left unused");
  m_dlg = nullptr;
  return result;
}

LRESULT CALLBACK UiDriver::CbtProc(int code, WPARAM wParam, LPARAM lParam) {
  if (g_driver) {
    if (code == HCBT_ACTIVATE) g_driver->OnActivate(reinterpret_cast<HWND>(wParam));
    if (code == HCBT_DESTROYWND) {
      // Windows can reuse a destroyed window's handle; a stale entry would make OnActivate ignore
      // a new pop-up that got it.
      auto& v = g_driver->m_answered;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (*it == reinterpret_cast<HWND>(wParam)) {
          v.erase(it);
          break;
        }
      }
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// This kind of hook sees sent messages, not posted ones, so a WM_COMMAND posted to the dialog is
// not logged in commands.
LRESULT CALLBACK UiDriver::CallWndProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && g_driver && g_driver->m_dlg) {
    const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (cwp->message == WM_COMMAND && cwp->hwnd == g_driver->m_dlg->m_hWnd) {
      g_driver->commands.push_back(cwp->wParam);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void UiDriver::OnActivate(HWND hWnd) {
  if (!m_dlg || hWnd == m_dlg->m_hWnd || !IsDialogClass(hWnd)) return;
  // A window can be activated many times but is queued once. The list holds pop-ups seen and not
  // yet destroyed, answered or not; the window property set in Tick marks the answered ones.
  for (HWND h : m_answered) {
    if (h == hWnd) return;
  }
  m_answered.push_back(hWnd);
  // Recorded and answered at the next idle tick, once its own start-up
  // messages have been handled.
}

void UiDriver::Record(HWND hWnd) {
  if (IsFileDialog(hWnd)) {
    FileDialogRecord r;
    r.title = WindowText(hWnd);
    HWND types = GetDlgItem(hWnd, kFileTypeList);
    const int count = static_cast<int>(SendMessageA(types, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      char buf[512] = {};
      SendMessageA(types, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
      r.fileTypes.push_back(buf);
    }
    r.initialName = WindowText(FileNameBox(hWnd));
    HWND ro = GetDlgItem(hWnd, kReadOnlyBox);
    r.readOnlyBoxVisible = ro && IsWindowVisible(ro);
    r.owner = GetWindow(hWnd, GW_OWNER);
    fileDialogs.push_back(r);
  } else {
    MessageBoxRecord r;
    r.caption = WindowText(hWnd);
    r.text = MessageBoxText(hWnd);
    r.icon = MessageBoxIcon(hWnd);
    ButtonCollector c{&r.buttons, hWnd};
    EnumChildWindows(hWnd, &CollectButton, reinterpret_cast<LPARAM>(&c));
    r.owner = GetWindow(hWnd, GW_OWNER);
    boxes.push_back(r);
  }
}

void CALLBACK UiDriver::TimerProc(HWND, UINT, UINT_PTR, DWORD) {
  if (g_driver) g_driver->Tick();
}

void UiDriver::Tick() {
  if (!m_dlg) return;
  // A box or file dialog above the main dialog: answer it first.
  for (HWND h : m_answered) {
    // A disabled window is typically blocked by another modal window above it, which has to be
    // answered first.
    if (!IsWindow(h) || !IsWindowEnabled(h)) continue;
    // A pop-up may still be there at a later tick, before its posted button click closes it; the
    // property keeps it from being recorded and answered twice.
    if (GetPropA(h, "VamuDriverAnswered")) continue;
    SetPropA(h, "VamuDriverAnswered", reinterpret_cast<HANDLE>(1));
    Record(h);
    if (IsFileDialog(h)) {
      // Cancel is the default, so that an unexpected file dialog is reported and told to close,
      // not left waiting.
      FileDialogAnswer a{true, {}};
      if (m_answers.empty()) {
        problems.push_back("a file dialog came up with no answer queued");
      } else {
        a = m_answers.front();
        m_answers.pop_front();
      }
      if (!a.cancel) SetWindowTextA(FileNameBox(h), a.name.c_str());
      const int id = a.cancel ? IDCANCEL : IDOK;
      PostMessageA(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(h, id)));
    } else {
      PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(h, IDOK)));
    }
    return;
  }
  // A step may open a modal pop-up whose own loop delivers more ticks. Those may answer the
  // pop-up, but must not start the next step inside the current one.
  if (m_inStep) return;
  HWND hDlg = m_dlg->m_hWnd;
  if (!hDlg) {
    if (++m_idleTicks > kMaxIdleTicks) {
      problems.push_back("the dialog did not come up");
      KillTimer(nullptr, m_timer);
    }
    return;
  }
  if (m_next < m_steps.size()) {
    m_inStep = true;
    // Advanced before the call, so a step that ends the dialog counts as run.
    const std::size_t index = m_next++;
    m_steps[index](hDlg);
    m_inStep = false;
    return;
  }
  // All steps have run and the dialog is still open. Messages posted by the last step have had
  // their turn, since WM_TIMER comes after posted messages; kStillOpen tells the caller that no
  // step closed the dialog.
  EndDialog(hDlg, static_cast<int>(kStillOpen));
}

Watchdog::Watchdog(DWORD milliseconds, const char* what)
    : m_event(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_thread(nullptr),
      m_ms(milliseconds), m_what(what) {
  m_thread = CreateThread(nullptr, 0, &Watchdog::Main, this, 0, nullptr);
}

Watchdog::~Watchdog() {
  SetEvent(m_event);
  // The thread uses this object, so it must end before the handles are closed and the object goes.
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  CloseHandle(m_event);
}

DWORD WINAPI Watchdog::Main(LPVOID self) {
  auto* w = static_cast<Watchdog*>(self);
  if (WaitForSingleObject(w->m_event, w->m_ms) == WAIT_TIMEOUT) {
    std::fprintf(stderr, "watchdog: %s did not finish; ending the test process\n", w->m_what);
    std::fflush(stderr);
    std::fflush(stdout);
    ExitProcess(3);
  }
  return 0;
}

std::string WindowText(HWND hWnd) {
  // A marker text, so that a missing control cannot pass for one with empty text.
  if (!hWnd) return "<no window>";
  const int n = GetWindowTextLengthA(hWnd);
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  GetWindowTextA(hWnd, &s[0], n + 1);
  // GetWindowTextLength may report more than the real length, so the string is cut at the
  // terminator.
  s.resize(std::char_traits<char>::length(s.c_str()));
  return s;
}

std::string ClassName(HWND hWnd) {
  char buf[256] = {};
  GetClassNameA(hWnd, buf, sizeof buf);
  return buf;
}

HWND Item(HWND hDlg, int id) { return GetDlgItem(hDlg, id); }

int FocusId() {
  HWND f = GetFocus();
  return f ? GetDlgCtrlID(f) : 0;
}

void SetItemText(HWND hDlg, int id, const std::string& text) {
  SendMessageA(GetDlgItem(hDlg, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::string ItemText(HWND hDlg, int id) { return WindowText(GetDlgItem(hDlg, id)); }

void Click(HWND hDlg, int id) {
  // Sent, so it returns only when the handler has finished, including any message box it opened;
  // ticks answer that box meanwhile.
  SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(hDlg, id)));
}

void PostKey(UINT vk) {
  HWND f = GetFocus();
  // The scan code belongs in bits 16 to 23: Tab, with scan code 0x0F, gives 0x000F0001 for key
  // down and 0xC00F0001 for key up.
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(vk, 0)) << 16;
  PostMessageA(f, WM_KEYDOWN, vk, 1 | scan);
  PostMessageA(f, WM_KEYUP, vk, 1 | scan | (LPARAM{3} << 30));
}

void PostAltKey(char ch) {
  PostMessageA(GetFocus(), WM_SYSCHAR, static_cast<WPARAM>(static_cast<unsigned char>(ch)),
               1 | (LPARAM{1} << 29));
}

namespace {

void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      // Following these entries would recurse into the folder itself or its parent.
      if (name == "." || name == "..") continue;
      const std::string full = dir + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        // DeleteFile fails on a read-only file.
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  // Removes only an empty folder, so it comes after the contents are gone and the search handle is
  // closed.
  RemoveDirectoryA(dir.c_str());
}

}  // namespace

TempDir::TempDir() {
  static unsigned counter = 0;
  char base[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, base);
  // A name left by an earlier process with the same id is passed over: the counter rises until a
  // folder is really created.
  for (;;) {
    m_path = std::string(base) + "vamu-ui-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(++counter);
    if (CreateDirectoryA(m_path.c_str(), nullptr)) break;
  }
}

TempDir::~TempDir() { RemoveTree(m_path); }

// Also true for a folder.
bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

