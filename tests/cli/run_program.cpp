#include "run_program.h"

#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#ifdef _WIN32
  // A console program's text-mode streams end lines in "\r\n".
  std::string plain;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
    plain += text[k];
  }
  text = plain;
#endif
  return text;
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
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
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
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

HANDLE CreateCaptureFile(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

ProgramResult RunProgram(const fs::path& program, const std::vector<std::string>& args,
                         const fs::path& cwd, const fs::path& captureDir) {
  const fs::path outPath = captureDir / "stdout.txt";
  const fs::path errPath = captureDir / "stderr.txt";
  ProgramResult result;

#ifdef _WIN32
  // Arguments are UTF-8 and reach the program as wide characters, whatever
  // the code page.
  std::string commandLine = QuoteArgument(program.u8string());
  for (const std::string& arg : args) commandLine += " " + QuoteArgument(arg);

  HANDLE out = CreateCaptureFile(outPath);
  HANDLE err = CreateCaptureFile(errPath);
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
  std::wstring mutableLine = WideOf(commandLine);
  const std::wstring folder = cwd.wstring();
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      CreateProcessW(program.wstring().c_str(), &mutableLine[0], nullptr, nullptr, TRUE, 0,
                     nullptr, folder.c_str(), &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) result.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
#else
  // Everything the child needs is made ready before the fork.
  const std::string programText = program.string();
  const std::string folder = cwd.string();
  const std::string outText = outPath.string();
  const std::string errText = errPath.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(programText.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || chdir(folder.c_str()) != 0)
      _exit(127);
    execv(programText.c_str(), argv.data());
    _exit(127);
  }
  if (child > 0) {
    int wstatus = 0;
    pid_t ended;
    do {
      ended = waitpid(child, &wstatus, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended == child && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  }
#endif

  result.out = ReadWhole(outPath);
  result.err = ReadWhole(errPath);
  return result;
}

fs::path RomtrimPath() {
#ifdef _WIN32
  // The build puts romtrim.exe beside this test program; the build's own
  // path for it is a host path that Windows (Wine) does not know.
  char self[MAX_PATH * 2] = {};
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof(self));
  return fs::path(std::string(self, length)).parent_path() / ROMTRIM_EXE_NAME;
#else
  return fs::path(ROMTRIM_EXE);
#endif
}
