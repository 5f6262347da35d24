// romtrim: trims Nintendo DS ROM images (.nds, .ids) from the command line.
//
//   romtrim [OPTIONS] INPUT...
//
// Each INPUT goes to its proposed name (Game.nds -> Game_trim.nds), to the
// path given with -o, or, with -i, back onto itself. Every INPUT is tried;
// the exit status tells whether all of them were trimmed.

#include <getopt.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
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

constexpr int kExitAllTrimmed = 0;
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
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Put -- before an INPUT whose name begins with a dash.\n"
    "Exit status: 0 when every INPUT was trimmed, 1 when any failed,\n"
    "2 on a usage error.\n";

struct Settings {
  std::optional<std::string> output;
  bool inPlace = false;
  bool dryRun = false;
  bool quiet = false;
  std::vector<std::string> inputs;
};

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

// Reads the command line into `settings`; returns an exit status when the
// program is to stop at once (help, version, usage error).
std::optional<int> ParseCommandLine(int argc, char** argv, Settings& settings) {
  static const option kLongOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"in-place", no_argument, nullptr, 'i'},
      {"dry-run", no_argument, nullptr, 'n'},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  static const char kShortOptions[] = ":o:inqhV";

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
      case 'h': help = true; break;
      case 'V': version = true; break;
      case ':':
        // Missing value; the BSD-derived getopt_long of MinGW-w64 also
        // reports a value given to a flag this way.
        if (optopt == 'o') return UsageError("option -o (--output) needs a PATH");
        return UsageError("option '" + OptionWord(argv[optind - 1]) + "' takes no value");
      default: {
        // A short option that is ours can only come back here as a long one
        // misused (given a value, or abbreviated ambiguously).
        bool ours = optopt != 0 && std::strchr(kShortOptions + 1, optopt) != nullptr;
        if (optopt != 0 && !ours)
          return UsageError(std::string("unknown option '-") +
                            static_cast<char>(optopt) + "'");
        std::string word = OptionWord(argv[optind - 1]);
        if (ours) return UsageError("option '" + word + "' takes no value");
        return UsageError("unknown option '" + word + "'");
      }
    }
  }
  if (help) {
    std::fputs(kHelpText, stdout);
    return kExitAllTrimmed;
  }
  if (version) {
    std::fputs("romtrim (Vamu ROM Trimmer) " ROMTRIM_VERSION "\n", stdout);
    return kExitAllTrimmed;
  }

  for (int k = optind; k < argc; ++k) settings.inputs.emplace_back(argv[k]);
  if (settings.inputs.empty()) return UsageError("no INPUT given");
  if (settings.output && settings.inPlace)
    return UsageError("-o and -i cannot be used together");
  if (settings.output && IsBlank(*settings.output))
    return UsageError("-o needs a non-empty PATH");
  if (settings.output && settings.inputs.size() > 1)
    return UsageError("-o takes exactly one INPUT");
  return std::nullopt;
}

// The words for a failed trim.
std::string FailureReason(const TrimReport& report) {
  if (report.systemError == kNotRegularFile) return "not a regular file";
  if (report.systemError > 0) {
    const char* text = std::strerror(report.systemError);
    if (text && *text) return text;
  }
  switch (report.outcome) {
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

std::string SizesText(std::uint64_t before, std::uint64_t after, bool dryRun) {
  std::uint64_t saved = before > after ? before - after : 0;
  std::string text = std::to_string(before) + " -> " + std::to_string(after) +
                     " bytes, " + std::to_string(saved) + " saved";
  if (dryRun) text += " (dry run, nothing written)";
  return text;
}

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

class Runner {
 public:
  explicit Runner(const Settings& settings)
      : settings_(settings),
        progress_(stderr, !settings.quiet && StderrIsTerminal(),
                  ProgressLine::Clock::now()) {}

  int Run() {
    const std::size_t count = settings_.inputs.size();
    std::size_t trimmed = 0;
    std::uint64_t totalBefore = 0;
    std::uint64_t totalAfter = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const std::string& input = settings_.inputs[k];
      std::optional<TrimReport> report = TrimOne(input, k + 1, count);
      if (!report) continue;
      ++trimmed;
      totalBefore += report->fileSize;
      totalAfter += report->keptLength;
    }
    progress_.Clear();
    if (count > 1 && !settings_.quiet) {
      Print("total: " + std::to_string(trimmed) + " of " + std::to_string(count) +
            " trimmed: " + SizesText(totalBefore, totalAfter, settings_.dryRun));
    }
    return trimmed == count ? kExitAllTrimmed : kExitSomeFailed;
  }

 private:
  // Trims one INPUT; returns its report when it was trimmed.
  std::optional<TrimReport> TrimOne(const std::string& input, std::size_t number,
                                    std::size_t count) {
    if (IsBlank(input)) {
      Error(input, "empty path");
      return std::nullopt;
    }
    std::string output;
    if (settings_.inPlace) {
      output = input;
    } else if (settings_.output) {
      output = *settings_.output;
    } else if (std::optional<std::string> proposal = DeriveTrimmedName(input)) {
      output = *proposal;
    } else {
      Error(input, "no output name for a file not ending in .nds or .ids; give -o PATH");
      return std::nullopt;
    }

    TrimOptions options;
    options.dryRun = settings_.dryRun;
    options.progress = [this, number, count](std::uint64_t done, std::uint64_t total) {
      progress_.Update(number, count, done, total, ProgressLine::Clock::now());
    };
    TrimReport report = TrimRomFile(input, output, options);
    if (report.outcome != TrimOutcome::Trimmed) {
      Error(IsOutputFailure(report.outcome) ? output : input, FailureReason(report));
      return std::nullopt;
    }
    if (!settings_.quiet) {
      std::string line = Quoted(input) + " -> " + Quoted(output);
      if (report.inPlace) line += " in place";
      line += ": " + SizesText(report.fileSize, report.keptLength, settings_.dryRun);
      Print(line);
    }
    return report;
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
  if (!status) status = Runner(settings).Run();
  // Lines lost on the way out (a full disk behind a redirection) are a failure.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && *status == kExitAllTrimmed) {
    std::fputs("romtrim: cannot write to standard output\n", stderr);
    status = kExitSomeFailed;
  }
  return *status;
}
