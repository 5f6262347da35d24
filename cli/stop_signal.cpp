#include "stop_signal.h"

#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace romtrim {

namespace {

// The signal (POSIX) or console event number plus one (Windows) that asked
// us to stop, or 0.
volatile std::sig_atomic_t g_stopRequest = 0;

#ifdef _WIN32

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI NoteConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_stopRequest = static_cast<std::sig_atomic_t>(event + 1);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // Windows ends the process once this returns: give the main thread
      // the few seconds it has to remove its temporary file.
      g_stopRequest = static_cast<std::sig_atomic_t>(event + 1);
      Sleep(4000);
      return TRUE;
    default:
      return FALSE;
  }
}

#else

extern "C" void NoteStopSignal(int sig) { g_stopRequest = sig; }

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

#endif

}  // namespace

void CatchStopSignals() {
#ifdef _WIN32
  SetConsoleCtrlHandler(NoteConsoleEvent, TRUE);
#else
  for (int sig : kStopSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = NoteStopSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;  // the file calls go on; the stop is noted between blocks
    sigaction(sig, &act, nullptr);
  }
#endif
}

bool StopRequested() { return g_stopRequest != 0; }

void EndIfStopRequested() {
  const int request = g_stopRequest;
  if (request == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  // The status a process ended by Ctrl-C has.
  ExitProcess(STATUS_CONTROL_C_EXIT);
#else
  struct sigaction act {};
  act.sa_handler = SIG_DFL;
  sigemptyset(&act.sa_mask);
  sigaction(request, &act, nullptr);
  raise(request);
#endif
}

}  // namespace romtrim
