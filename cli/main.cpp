// romtrim: trims Nintendo DS ROM images (.nds, .ids) from the command line.
//
//   romtrim [OPTIONS] INPUT...
//
// Each INPUT goes to its proposed name (Game.nds -> Game_trim.nds), to the
// path given with -o, or, with -i, back onto itself. With --restore, trimmed
// images are padded back to their cartridge size instead (Game_trim.nds ->
// Game.nds). Every INPUT is tried; the exit status tells whether all of them
// were done.

#include <getopt.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "progress_line.h"
#include "rom_trim.h"

#ifndef ROMTRIM_VERSION
#error "ROMTRIM_VERSION must be defined by the build"
#endif

#ifdef _WIN32
// cmd.exe hands wildcards over as they are; let the run-time library expand
// them, as Windows console programs do ("romtrim *.nds").
extern "C" {
int _dowildcard = -1;
}
#endif

namespace {

constexpr int kExitAllDone = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

const char kHelpText[] =
    "Usage: romtrim [OPTIONS] INPUT...\n"
    "Trim Nintendo DS ROM images (.nds, .ids): drop the filler bytes at the end.\n"
    "\n"
    "Without -o or -i, each INPUT is written to a copy beside it, named with\n"
    "\"_trim\" before the extension (Game.nds -> Game_trim.nds).\n"
    "\n"
    "  -o, --output PATH   write the trimmed copy to PATH (only with one INPUT)\n"
    "  -i, --in-place      trim each INPUT itself\n"
    "  -n, --dry-run       report what would be kept; write nothing\n"
    "  -q, --quiet         print errors only\n"
    "  -r, --restore       pad trimmed images back to their cartridge size\n"
    "                      (Game_trim.nds -> Game.nds)\n"
    "      --fill BYTE     with --restore: the filler, 0xFF (default) or 0x00\n"
    "  -f, --force         with --restore: replace an existing output\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Put -- before an INPUT whose name begins with a dash.\n"
    "Exit status: 0 when every INPUT was done, 1 when any failed,\n"
    "2 on a usage error.\n";

struct Settings {
  std::optional<std::string> output;
  bool inPlace = false;
  bool dryRun = false;
  bool quiet = false;
  bool restore = false;
  std::optional<unsigned char> fill;
  bool force = false;
  std::vector<std::string> inputs;
};

// getopt_long value of the option that has no short form.
constexpr int kFillOption = 0x100;

bool IsBlank(const std::string& s) {
  for (unsigned char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
      return false;
  return true;
}

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "romtrim: %s\nTry 'romtrim --help' for more information.\n",
               problem.c_str());
  return kExitUsage;
}

// The option as the user wrote it, without any "=value".
std::string OptionWord(const char* arg) {
  std::string word = arg ? arg : "";
  std::size_t eq = word.find('=');
  if (eq != std::string::npos) word.erase(eq);
  return word;
}

const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"in-place", no_argument, nullptr, 'i'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"quiet", no_argument, nullptr, 'q'},
    {"restore", no_argument, nullptr, 'r'},
    {"fill", required_argument, nullptr, kFillOption},
    {"force", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The long options that `word` ("--xy") abbreviates, or "" for none or one.
std::string AmbiguousMatches(const std::string& word) {
  if (word.size() < 3 || word.compare(0, 2, "--") != 0) return "";
  const std::string prefix = word.substr(2);
  std::string names;
  int matches = 0;
  for (const option* o = kLongOptions; o->name; ++o) {
    if (std::string(o->name).compare(0, prefix.size(), prefix) != 0) continue;
    names += std::string(matches++ ? ", " : "") + "--" + o->name;
  }
  return matches > 1 ? names : "";
}

// The filler byte named by --fill: 0xFF or 0x00, in any spelling strtoul
// takes (0xff, 255, 0).
std::optional<unsigned char> ParseFill(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || (value != 0x00 && value != 0xFF)) return std::nullopt;
  return static_cast<unsigned char>(value);
}

// Reads the command line into `settings`; returns an exit status when the
// program is to stop at once (help, version, usage error).
std::optional<int> ParseCommandLine(int argc, char** argv, Settings& settings) {
  static const char kShortOptions[] = ":o:inqrfhV";

  opterr = 0;  // every message here is our own
  bool help = false;
  bool version = false;
  for (;;) {
    int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'o': settings.output = optarg ? optarg : ""; break;
      case 'i': settings.inPlace = true; break;
      case 'n': settings.dryRun = true; break;
      case 'q': settings.quiet = true; break;
      case 'r': settings.restore = true; break;
      case 'f': settings.force = true; break;
      case kFillOption:
        settings.fill = ParseFill(optarg);
        if (!settings.fill) return UsageError("--fill takes 0xFF or 0x00");
        break;
      case 'h': help = true; break;
      case 'V': version = true; break;
      case ':':
        // Missing value; the BSD-derived getopt_long of MinGW-w64 also
        // reports a value given to a flag this way.
        if (optopt == 'o') return UsageError("option -o (--output) needs a PATH");
        if (optopt == kFillOption) return UsageError("option --fill needs a BYTE");
        return UsageError("option '" + OptionWord(argv[optind - 1]) + "' takes no value");
      default: {
        // A short option that is ours can only come back here as a long one
        // given a value.
        const bool ours = optopt > 0 && optopt < 0x100 &&
                          std::strchr(kShortOptions + 1, optopt) != nullptr;
        if (optopt > 0 && optopt < 0x100 && !ours)
          return UsageError(std::string("unknown option '-") +
                            static_cast<char>(optopt) + "'");
        const std::string word = OptionWord(argv[optind - 1]);
        if (ours) return UsageError("option '" + word + "' takes no value");
        const std::string matches = AmbiguousMatches(word);
        if (!matches.empty())
          return UsageError("option '" + word + "' is ambiguous (" + matches + ")");
        return UsageError("unknown option '" + word + "'");
      }
    }
  }
  if (help) {
    std::fputs(kHelpText, stdout);
    return kExitAllDone;
  }
  if (version) {
    std::fputs("romtrim (Vamu ROM Trimmer) " ROMTRIM_VERSION "\n", stdout);
    return kExitAllDone;
  }

  for (int k = optind; k < argc; ++k) settings.inputs.emplace_back(argv[k]);
  if (settings.inputs.empty()) return UsageError("no INPUT given");
  if (settings.output && settings.inPlace)
    return UsageError("-o and -i cannot be used together");
  if (settings.output && IsBlank(*settings.output))
    return UsageError("-o needs a non-empty PATH");
  if (settings.output && settings.inputs.size() > 1)
    return UsageError("-o takes exactly one INPUT");
  if ((settings.fill || settings.force) && !settings.restore)
    return UsageError("--fill and --force go only with --restore");
  return std::nullopt;
}

// The words for a failed trim or restore.
std::string FailureReason(TrimOutcome outcome, int systemError) {
  if (systemError == kNotRegularFile) return "not a regular file";
  if (systemError > 0) {
    const char* text = std::strerror(systemError);
    if (text && *text) return text;
  }
  switch (outcome) {
    case TrimOutcome::InputOpenFailed: return "cannot open for reading";
    case TrimOutcome::InputReadFailed: return "read came up short";
    case TrimOutcome::OutputOpenFailed: return "cannot open for writing";
    case TrimOutcome::OutputWriteFailed: return "write failed";
    case TrimOutcome::Trimmed: break;
  }
  return "failed";
}

bool IsOutputFailure(TrimOutcome outcome) {
  return outcome == TrimOutcome::OutputOpenFailed ||
         outcome == TrimOutcome::OutputWriteFailed;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// "B -> A bytes, N saved" for a trim, "B -> A bytes, N added" for a restore.
std::string SizesText(std::uint64_t before, std::uint64_t after, bool restore) {
  const std::uint64_t change = restore ? (after > before ? after - before : 0)
                                       : (before > after ? before - after : 0);
  return std::to_string(before) + " -> " + std::to_string(after) + " bytes, " +
         std::to_string(change) + (restore ? " added" : " saved");
}

const char kDryRunNote[] = " (dry run, nothing written)";

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// What one INPUT came to, once it was done.
struct Done {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

// A signal that asks us to stop (Ctrl-C, a terminal hang-up, kill) is noted
// here; the trim in progress then stops at the next block, removes its
// temporary file, and the signal is raised again once we have cleaned up.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void NoteStopSignal(int sig) { g_stopSignal = sig; }

constexpr int kStopSignals[] = {
    SIGINT, SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

void CatchStopSignals() {
  for (int sig : kStopSignals) std::signal(sig, NoteStopSignal);
}

// Ends the process by the signal that stopped it, as if it had not been caught.
void RaiseStopSignal() {
  const int sig = g_stopSignal;
  if (sig == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

class Runner {
 public:
  explicit Runner(const Settings& settings)
      : settings_(settings),
        progress_(stderr, !settings.quiet && StderrIsTerminal(),
                  ProgressLine::Clock::now()) {}

  int Run() {
    const std::size_t count = settings_.inputs.size();
    std::size_t succeeded = 0;
    Done total;
    for (std::size_t k = 0; k < count && g_stopSignal == 0; ++k) {
      std::optional<Done> done = DoOne(settings_.inputs[k], k + 1, count);
      if (!done) continue;
      ++succeeded;
      total.before += done->before;
      total.after += done->after;
    }
    progress_.Clear();
    if (count > 1 && !settings_.quiet) {
      Print("total: " + std::to_string(succeeded) + " of " + std::to_string(count) +
            (settings_.restore ? " restored: " : " trimmed: ") +
            SizesText(total.before, total.after, settings_.restore) +
            (settings_.dryRun ? kDryRunNote : ""));
    }
    return succeeded == count ? kExitAllDone : kExitSomeFailed;
  }

 private:
  // Trims or restores one INPUT; returns its sizes when that was done.
  std::optional<Done> DoOne(const std::string& input, std::size_t number, std::size_t count) {
    if (IsBlank(input)) {
      Error(input, "empty path");
      return std::nullopt;
    }
    std::string output;
    if (settings_.inPlace) {
      output = input;
    } else if (settings_.output) {
      output = *settings_.output;
    } else if (std::optional<std::string> proposal = settings_.restore
                                                         ? DeriveRestoredName(input)
                                                         : DeriveTrimmedName(input)) {
      output = *proposal;
    } else {
      Error(input, settings_.restore
                       ? "no output name for a file not ending in _trim.nds or _trim.ids; "
                         "give -o PATH"
                       : "no output name for a file not ending in .nds or .ids; give -o PATH");
      return std::nullopt;
    }

    auto progress = [this, number, count](std::uint64_t done, std::uint64_t total) {
      progress_.Update(number, count, done, total, ProgressLine::Clock::now());
    };
    TrimOutcome outcome;
    int systemError;
    bool inPlace;
    bool alreadyFull = false;
    Done done;
    if (settings_.restore) {
      RestoreOptions options;
      options.fill = settings_.fill.value_or(options.fill);
      options.replaceExisting = settings_.force;
      options.dryRun = settings_.dryRun;
      options.progress = progress;
      options.stopRequested = [] { return g_stopSignal != 0; };
      const RestoreReport report = RestoreRomFile(input, output, options);
      outcome = report.outcome;
      systemError = report.systemError;
      inPlace = report.inPlace;
      alreadyFull = report.alreadyFull;
      done = {report.fileSize, report.restoredSize};
    } else {
      TrimOptions options;
      options.dryRun = settings_.dryRun;
      options.progress = progress;
      options.stopRequested = [] { return g_stopSignal != 0; };
      const TrimReport report = TrimRomFile(input, output, options);
      outcome = report.outcome;
      systemError = report.systemError;
      inPlace = report.inPlace;
      done = {report.fileSize, report.keptLength};
    }

    if (outcome != TrimOutcome::Trimmed) {
      std::string reason = FailureReason(outcome, systemError);
      if (settings_.restore && systemError == EEXIST) reason += "; give --force to replace it";
      Error(IsOutputFailure(outcome) ? output : input, reason);
      return std::nullopt;
    }
    if (!settings_.quiet) {
      std::string line = Quoted(input) + " -> " + Quoted(output);
      if (inPlace) line += " in place";
      line += ": " + SizesText(done.before, done.after, settings_.restore);
      if (alreadyFull) {
        line += " (already at its cartridge size, nothing written)";
      } else if (settings_.dryRun) {
        line += kDryRunNote;
      }
      Print(line);
    }
    return done;
  }

  void Print(const std::string& line) {
    progress_.Clear();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  void Error(const std::string& path, const std::string& reason) {
    progress_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "romtrim: %s: %s\n", Quoted(path).c_str(), reason.c_str());
    std::fflush(stderr);
  }

  const Settings& settings_;
  ProgressLine progress_;
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::optional<int> status = ParseCommandLine(argc, argv, settings);
  if (!status) {
    CatchStopSignals();
    status = Runner(settings).Run();
    RaiseStopSignal();
  }
  // Lines lost on the way out (a full disk behind a redirection) are a failure.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && *status == kExitAllDone) {
    std::fputs("romtrim: cannot write to standard output\n", stderr);
    status = kExitSomeFailed;
  }
  return *status;
}
