/*
 * Runs a program as a child process with its output captured in files, and turns its end into an
 * exit status, a signal or a hang flag. Start picks a fresh pair of capture paths and launches the
 * child; Finish waits under a time guard, reads both files back and deletes them, so it belongs
 * once after each Start. As the output goes to files and not pipes, a child that writes a lot does
 * not block while nobody reads. The Windows and POSIX halves share this contract, but only POSIX
 * can change the user or wait for a stop.
 */
#include "vamu_test/process.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace fs = std::filesystem;

namespace vamu::test {
namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#ifdef _WIN32
  // A console program's text-mode streams end lines in "\r\n".
  std::string plain;
  for (std::size_t k = 0; k < text.size(); ++k) {
    // Only the '\r' right before a '\n' goes: "a\r\r\nb" becomes "a\r\nb", and a lone '\r' stays.
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
    plain += text[k];
  }
  text = plain;
#endif
  return text;
}

// The folder for captures when the test names none: made once per test
// process, reachable by every user (a dropped child writes through the
// descriptors opened before the drop), and removed at the end.
fs::path g_captureDir;

void RemoveCaptureDir() {
  std::error_code ec;
  if (!g_captureDir.empty()) fs::remove_all(g_captureDir, ec);
}

const fs::path& DefaultCaptureDir() {
  static const fs::path dir = [] {
#ifdef _WIN32
    const fs::path made = fs::temp_directory_path() / ("romtrim-capture-" + std::to_string(GetCurrentProcessId()));
    std::error_code ec;
    fs::create_directories(made, ec);
#else
    char pattern[] = "/tmp/romtrim-capture.XXXXXX";
    const fs::path made = mkdtemp(pattern) ? fs::path(pattern) : fs::temp_directory_path();
    chmod(made.c_str(), 0755);
#endif
    // The exit handler reads this global and not the local static, which is complete only after
    // the handler is registered and is therefore destroyed before it runs.
    g_captureDir = made;
    std::atexit(RemoveCaptureDir);
    return made;
  }();
  return dir;
}

// Capture names of their own for each start, as several may run at once.
std::pair<fs::path, fs::path> CapturePaths(const fs::path& captureDir) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = captureDir.empty() ? DefaultCaptureDir() : captureDir;
  const std::string n = std::to_string(counter++);
  return {dir / (".stdout-" + n), dir / (".stderr-" + n)};
}

#ifdef _WIN32
std::wstring WideOf(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

// Quotes one argument so that the C run-time's command-line parser gives it
// back unchanged.
std::string QuoteArgument(const std::string& arg) {
  // An empty argument needs its quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  // Backslashes are special to the parser only before a quote, so they are held back until the
  // next character is known. One backslash and a quote become three backslashes and a quote;
  // before other characters the count stays as it is.
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted += c;
    backslashes = 0;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled; otherwise the last
  // one would escape it.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

HANDLE CreateCaptureFile(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The test's environment with `env` laid over it, as a block of wide
// strings; empty when nothing is added.
std::wstring EnvironmentBlock(const Env& env) {
  if (env.empty()) return {};
  std::wstring block;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* e = own; *e; e += wcslen(e) + 1) {
      const std::wstring entry = e;
      bool replaced = false;
      for (const auto& [k, v] : env) {
        const std::wstring key = WideOf(k) + L"=";
        if (CompareStringOrdinal(entry.c_str(), static_cast<int>(key.size()), key.c_str(),
                                 static_cast<int>(key.size()), TRUE) == CSTR_EQUAL)
          replaced = true;
      }
      if (!replaced) block += entry + L'\0';
    }
    FreeEnvironmentStringsW(own);
  }
  for (const auto& [k, v] : env) block += WideOf(k + "=" + v) + L'\0';
  // An empty string ends the block, so a second zero follows the last entry's own.
  block += L'\0';
  return block;
}
#endif

}  // namespace

#ifdef _WIN32

bool Started::started() const { return process != nullptr; }

Started Start(const Launch& launch, const fs::path& captureDir) {
  Started started;
  std::tie(started.outPath, started.errPath) = CapturePaths(captureDir);
  if (launch.asNobody || launch.asUser >= 0) return started;  // no such users here

  std::string commandLine = QuoteArgument(launch.program.u8string());
  for (const std::string& arg : launch.args) commandLine += " " + QuoteArgument(arg);
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring mutableLine = WideOf(commandLine);
  std::wstring environment = EnvironmentBlock(launch.env);
  const std::wstring folder = launch.cwd.wstring();

  HANDLE out = CreateCaptureFile(started.outPath);
  HANDLE err = CreateCaptureFile(started.errPath);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      CreateProcessW(launch.program.wstring().c_str(), &mutableLine[0], nullptr, nullptr, TRUE,
                     environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                     environment.empty() ? nullptr : &environment[0],
                     folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    CloseHandle(process.hThread);
    started.process = process.hProcess;
    started.pid = process.dwProcessId;
  }
  // The child holds its own inherited handles, so the parent's are closed whether or not the start
  // worked.
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  return started;
}

Ran Finish(const Started& started, int guardSeconds) {
  Ran ran;
  if (started.process) {
    HANDLE process = static_cast<HANDLE>(started.process);
    if (WaitForSingleObject(process, static_cast<DWORD>(guardSeconds) * 1000) != WAIT_OBJECT_0) {
      // TerminateProcess does not wait for the end, so the second wait makes sure the child is
      // gone before its files are read. The 99 is not reported: a hung run keeps status -1.
      TerminateProcess(process, 99);
      WaitForSingleObject(process, INFINITE);
      ran.hung = true;
    } else {
      DWORD code = 0;
      if (GetExitCodeProcess(process, &code)) ran.status = static_cast<int>(code);
    }
    CloseHandle(process);
  }
  ran.out = ReadWhole(started.outPath);
  ran.err = ReadWhole(started.errPath);
  std::error_code ec;
  fs::remove(started.outPath, ec);
  fs::remove(started.errPath, ec);
  return ran;
}

#else

// This tells only that the fork worked; a child that fails before or at execve shows up later as
// status 126 or 127.
bool Started::started() const { return pid > 0; }

Started Start(const Launch& launch, const fs::path& captureDir) {
  Started started;
  std::tie(started.outPath, started.errPath) = CapturePaths(captureDir);

  // Everything the child needs is made before the fork.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [k, v] : launch.env) {
      // With the '=' in the match, the name HOME replaces "HOME=/x" but leaves "HOMEPATH=/y"
      // alone.
      if (entry.rfind(k + "=", 0) == 0) replaced = true;
    }
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& [k, v] : launch.env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into envText's own strings, so they are taken only once that vector has
  // stopped growing.
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string exe = launch.program.string();
  std::vector<std::string> argText;
  argText.push_back(exe);
  for (const std::string& a : launch.args) argText.push_back(a);
  std::vector<char*> argv;
  for (std::string& s : argText) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string folder = launch.cwd.string();
  const std::string outText = started.outPath.string();
  const std::string errText = started.errPath.string();
  const bool dropped = launch.asNobody || launch.asUser >= 0;
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* pw = getpwnam("nobody")) uid = pw->pw_uid;
  if (const group* gr = getgrnam("nogroup")) gid = gr->gr_gid;
  // A given user id wins over asNobody and over the looked-up ids.
  if (launch.asUser >= 0) uid = gid = static_cast<uid_t>(launch.asUser);

  // Another thread may hold the allocator's lock at the fork, and in the child it would never be
  // released; so the child allocates nothing before execve.
  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(errText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // With _exit the child skips the exit handlers it inherited, among them the one that removes
    // the capture folder.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    // The captures are open by now, so a relative captureDir counts from the test's own folder,
    // but a relative program path is looked up from the new one.
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    // Signals as a shell would hand them to a program in the foreground,
    // whatever the test itself was started with.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) signal(sig, SIG_DFL);
    // Ignored signals and the blocked mask both outlive execve, so the program would inherit them
    // without these resets.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dropped) {
      // The user id goes last, since a process that has given up root may no longer change its
      // groups.
      if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
    }
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  started.pid = child;
  return started;
}

bool WaitStopped(const Started& started, int guardSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int wstatus = 0;
    // WUNTRACED makes a stop count as news, and WNOHANG returns 0 while there is none, so the loop
    // can watch its deadline.
    const pid_t r = waitpid(started.pid, &wstatus, WNOHANG | WUNTRACED);
    if (r == started.pid && WIFSTOPPED(wstatus)) return true;
    if (r == started.pid || (r < 0 && errno != EINTR)) return false;  // it ended
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

Ran Finish(const Started& started, int guardSeconds) {
  Ran ran;
  if (started.pid > 0) {
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    for (;;) {
      // Polling before the deadline check lets a child that has already ended be collected
      // normally even when the time is up. A merely stopped child is not reported here and runs
      // into the guard.
      pid_t r = waitpid(started.pid, &wstatus, WNOHANG);
      if (r == started.pid) break;
      if (r < 0 && errno != EINTR) return ran;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(started.pid, SIGKILL);
        // This wait reaps the killed child and fills wstatus, so a hung run normally also reports
        // SIGKILL as its signal.
        waitpid(started.pid, &wstatus, 0);
        ran.hung = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (WIFEXITED(wstatus)) ran.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) ran.signal = WTERMSIG(wstatus);
  }
  ran.out = ReadWhole(started.outPath);
  ran.err = ReadWhole(started.errPath);
  unlink(started.outPath.c_str());
  unlink(started.errPath.c_str());
  return ran;
}

#endif

// A failed start needs no check here: Finish then skips the wait and leaves the status at -1.
Ran Run(const Launch& launch, const fs::path& captureDir) {
  return Finish(Start(launch, captureDir), launch.guardSeconds);
}

}  // namespace vamu::test
