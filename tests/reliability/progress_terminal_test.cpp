// The progress line as a terminal shows it: romtrim started with its
// standard error on a pseudo-terminal of 80 columns, slowed by the fault
// shim (every read, write and copy sleeps) so that the run lasts long enough
// for the line to appear, and every line it drew read back from the
// terminal's other end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

extern char** environ;

namespace {

using rel::Bytes;

constexpr unsigned short kTerminalColumns = 80;

struct TerminalRun {
  int status = -1;      // exit status; -1 when it did not start or end by itself
  std::string screen;   // every byte it sent to the terminal
};

// Runs romtrim with `args` in `cwd`, its standard error on a new
// pseudo-terminal (its controlling terminal) of kTerminalColumns columns,
// with `env` added to the environment; killed when it runs for more than
// two minutes (a hang).
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd, const rel::Env& env) {
  TerminalRun ran;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return ran;
  const std::string terminal = ptsname(master);
  struct winsize size {};
  size.ws_col = kTerminalColumns;
  size.ws_row = 24;
  ioctl(master, TIOCSWINSZ, &size);

  // Everything the child needs, made before it is forked.
  const std::string program = rel::RomtrimExe();
  std::vector<std::string> argText = {program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& kv : env) replaced = replaced || entry.rfind(kv.first + "=", 0) == 0;
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& kv : env) envText.push_back(kv.first + "=" + kv.second);
  std::vector<char*> argv, envp;
  for (std::string& a : argText) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    close(master);
    return ran;
  }
  if (pid == 0) {
    setsid();
    const int slave = open(terminal.c_str(), O_RDWR);  // the session's controlling terminal
    const int null = open("/dev/null", O_RDWR);
    if (slave < 0 || null < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(slave, 2);
    close(master);
    close(slave);
    close(null);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The terminal's other end reads until the program and every copy of the
  // terminal it held are gone (EIO).
  char buffer[4096];
  bool hung = true;
  for (int waited = 0; waited < 120000;) {
    struct pollfd p = {master, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      waited += 100;
      continue;
    }
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      hung = false;
      break;
    }
    ran.screen.append(buffer, static_cast<std::size_t>(n));
  }
  if (hung) kill(pid, SIGKILL);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  close(master);
  return ran;
}

// The display columns of a line of UTF-8 text of narrow characters.
std::size_t Columns(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Every progress line drawn: the pieces between carriage returns and line
// ends that tell the whole run, without the spaces that cover a longer one.
std::vector<std::string> ProgressLines(const std::string& screen) {
  std::vector<std::string> lines;
  std::string piece;
  for (std::size_t at = 0; at <= screen.size(); ++at) {
    if (at < screen.size() && screen[at] != '\r' && screen[at] != '\n') {
      piece += screen[at];
      continue;
    }
    piece.erase(piece.find_last_not_of(' ') + 1);
    if (piece.find(" files") != std::string::npos) lines.push_back(piece);
    piece.clear();
  }
  return lines;
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> args;  // before the INPUTs
  bool oneAtATime;                // the file is shown beside the run
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

const TerminalCase kTerminalCases[] = {
    {"Trim", {"-j", "1"}, true},
    {"TrimSeveralAtOnce", {"-j", "3"}, false},
    {"DryRun", {"-n", "-j", "1"}, true},
    {"Verify", {"--verify", "-j", "1"}, true},
    {"Restore", {"--restore", "--output-dir", "out", "-j", "1"}, true},
};

class ProgressTerminalTest : public testing::TestWithParam<TerminalCase> {
 protected:
  rel::Scratch s_;
};

// Five INPUTs of 14 MiB in all: three 4 MiB images (one of a name too long
// for the terminal), a 2 MiB trimmed copy (skipped by the trim's naming)
// and one that is missing. Each counts with its bytes however it ends, so
// the last line drawn is of all five files and all 14 MiB; no line drawn
// is wider than the terminal, and none goes back or past the total.
TEST_P(ProgressTerminalTest, LastLineIsTheWholeRun) {
  const TerminalCase& c = GetParam();
  const std::string longName = "A game of a name far too long for one line of the terminal (Europe) (En,Fr,De).nds";
  std::vector<std::string> inputs;
  std::uint32_t used = 1 << 20;
  for (const std::string& name : {std::string("Alpha.nds"), longName, std::string("Gamma.nds")}) {
    vamu::test::ImageSpec spec;
    spec.size = 4 << 20;
    spec.used = used;
    spec.capacity = 5;  // 4 MiB
    rel::WriteFile(s_ / name, vamu::test::Build(spec));
    inputs.push_back(name);
    used += 1 << 20;
  }
  vamu::test::ImageSpec trimmed;
  trimmed.size = 2 << 20;
  trimmed.used = 2 << 20;
  trimmed.capacity = 5;
  rel::WriteFile(s_ / "Old_trim.nds", vamu::test::Build(trimmed));
  inputs.push_back("Old_trim.nds");
  inputs.push_back("Missing.nds");

  std::vector<std::string> args = c.args;
  args.insert(args.end(), inputs.begin(), inputs.end());
  const TerminalRun r = RunOnTerminal(args, s_.dir(), rel::ShimEnv(s_ / "fault.log", {{"FAULT_SLEEP_US", "40000"}}));
  ASSERT_EQ(r.status, 1) << r.screen;  // the missing INPUT failed

  const std::vector<std::string> lines = ProgressLines(r.screen);
  ASSERT_FALSE(lines.empty()) << r.screen;
  EXPECT_EQ(lines.back().rfind("5 of 5 files, 14 of 14 MiB", 0), 0u) << lines.back();
  const std::regex run(R"((\d+) of 5 files, ([0-9.]+) of 14 MiB)");
  std::size_t files = 0;
  double bytes = 0;
  bool fileBeside = false, nameCut = false;
  for (const std::string& line : lines) {
    EXPECT_LT(Columns(line), kTerminalColumns) << line;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, run)) << line;
    EXPECT_GE(std::stoul(m[1]), files) << line;
    EXPECT_GE(std::stod(m[2]), bytes) << line;
    EXPECT_LE(std::stod(m[2]), 14.0) << line;
    files = std::stoul(m[1]);
    bytes = std::stod(m[2]);
    fileBeside = fileBeside || line.find(u8" \u00B7 ") != std::string::npos;
    nameCut = nameCut || line.find(u8"\u2026") != std::string::npos;
  }
  EXPECT_EQ(fileBeside, c.oneAtATime);
  EXPECT_EQ(nameCut, c.oneAtATime);
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressTerminalTest, testing::ValuesIn(kTerminalCases),
                         [](const testing::TestParamInfo<TerminalCase>& p) { return std::string(p.param.name); });

}  // namespace
