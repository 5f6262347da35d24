// The console on Windows: the command line is read as wide characters and
// handed on as UTF-8, so that every name reaches the file layer as typed,
// whatever the code page; text goes to a console as wide characters, and
// anywhere else (a file, a pipe) as UTF-8 bytes.
#include <windows.h>
#include <shellapi.h>

#include <io.h>

#include <algorithm>
#include <cwchar>

#include "console.h"

namespace romtrim {

namespace {

std::string Utf8Of(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string text(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &text[0], needed, nullptr, nullptr);
  return text;
}

std::wstring WideOf(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &wide[0], needed);
  return wide;
}

// The files a pattern names, each spelt with the pattern's folder part, in
// order of name; none when it names nothing or is no pattern. Wildcards
// count in the last part only, as FindFirstFileW matches no more; the ? of
// a \\?\ prefix is none.
std::vector<std::wstring> Expand(const std::wstring& arg) {
  std::vector<std::wstring> found;
  const std::wstring::size_type prefix =
      (arg.compare(0, 4, L"\\\\?\\") == 0 || arg.compare(0, 4, L"\\\\.\\") == 0) ? 4 : 0;
  const std::wstring::size_type cut = arg.find_last_of(L"\\/:");
  const std::wstring::size_type nameStart = std::max(cut == std::wstring::npos ? 0 : cut + 1, prefix);
  if (arg.find_first_of(L"*?", nameStart) == std::wstring::npos) return found;
  if (arg.find_first_of(L"*?", prefix) < nameStart) return found;  // in a folder's name
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(arg.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  const std::wstring folder = arg.substr(0, nameStart);
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    found.push_back(folder + name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  std::sort(found.begin(), found.end(),
            [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
  return found;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int k = 1; k < count; ++k) {
    const std::wstring arg = wide[k];
    const std::vector<std::wstring> matches = Expand(arg);
    if (matches.empty()) {
      args.push_back(Utf8Of(arg));
    } else {
      for (const std::wstring& match : matches) args.push_back(Utf8Of(match));
    }
  }
  LocalFree(wide);
  return args;
}

bool WriteText(std::FILE* stream, const std::string& text) {
  const int fd = _fileno(stream);
  const intptr_t native = fd >= 0 ? _get_osfhandle(fd) : -1;
  HANDLE console = reinterpret_cast<HANDLE>(native);
  DWORD mode = 0;
  if (native == -1 || !GetConsoleMode(console, &mode))
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();

  // What went to the stream before must come out first.
  std::fflush(stream);
  const std::wstring wide = WideOf(text);
  const wchar_t* p = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    const DWORD want = left > 8192 ? 8192 : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!WriteConsoleW(console, p, want, &wrote, nullptr) || wrote == 0) return false;
    p += wrote;
    left -= wrote;
  }
  return true;
}

}  // namespace romtrim
