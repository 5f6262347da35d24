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
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <nlohmann/json.hpp>

#include "console.h"
#include "dat.h"
#include "verify.h"
#include "progress_line.h"
#include "vamu/rom_trim.h"

#ifndef ROMTRIM_VERSION
#error "ROMTRIM_VERSION must be defined by the build"
#endif

using namespace vamu;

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
    "      --fill BYTE     with --restore or --verify: the filler, 0xFF (default)\n"
    "                      or 0x00\n"
    "  -I, --info          show what each image is and whether it is whole;\n"
    "                      write nothing\n"
    "  -R, --recursive     go through folders given as INPUT: every .nds and .ids\n"
    "                      file in them, in sorted order (links to folders are\n"
    "                      not followed)\n"
    "      --verify        print the CRC-32, MD5 and SHA-1 of each image as it\n"
    "                      would be restored; write nothing\n"
    "      --dat FILE      a DAT of known-good dumps (Logiqx XML or clrmamepro;\n"
    "                      may be given more than once): --verify looks each\n"
    "                      image up in it, --restore takes the size and filler\n"
    "                      from the entry it matches\n"
    "      --json          one JSON object per INPUT on standard output (JSON\n"
    "                      Lines), and one with the totals, for every mode\n"
    "  -f, --force         replace an existing output, or write a write-protected\n"
    "                      one (without it an existing output is kept)\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Copies named by the default rule skip INPUTs that are themselves _trim\n"
    "copies. Put -- before an INPUT whose name begins with a dash.\n"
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
  bool info = false;
  bool recursive = false;
  bool json = false;
  bool verify = false;
  std::vector<std::string> dats;
  std::vector<std::string> inputs;
};

// getopt_long values of the options that have no short form.
constexpr int kFillOption = 0x100;
constexpr int kJsonOption = 0x101;
constexpr int kVerifyOption = 0x102;
constexpr int kDatOption = 0x103;

bool IsBlank(const std::string& s) {
  for (unsigned char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
      return false;
  return true;
}

int UsageError(const std::string& problem) {
  WriteText(stderr, "romtrim: " + problem + "\nTry 'romtrim --help' for more information.\n");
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
    {"info", no_argument, nullptr, 'I'},
    {"recursive", no_argument, nullptr, 'R'},
    {"json", no_argument, nullptr, kJsonOption},
    {"verify", no_argument, nullptr, kVerifyOption},
    {"dat", required_argument, nullptr, kDatOption},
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
  static const char kShortOptions[] = ":o:inqrfIRhV";

  opterr = 0;  // every message here is our own
  bool help = false;
  bool version = false;
  for (;;) {
    int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'o':
        if (settings.output) return UsageError("-o given twice");
        settings.output = optarg ? optarg : "";
        break;
      case 'i': settings.inPlace = true; break;
      case 'n': settings.dryRun = true; break;
      case 'q': settings.quiet = true; break;
      case 'r': settings.restore = true; break;
      case 'f': settings.force = true; break;
      case 'I': settings.info = true; break;
      case 'R': settings.recursive = true; break;
      case kJsonOption: settings.json = true; break;
      case kVerifyOption: settings.verify = true; break;
      case kDatOption: settings.dats.emplace_back(optarg ? optarg : ""); break;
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
        if (optopt == kDatOption) return UsageError("option --dat needs a FILE");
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
  if (settings.fill && !settings.restore && !settings.verify)
    return UsageError("--fill goes only with --restore or --verify");
  if (!settings.dats.empty() && !settings.restore && !settings.verify)
    return UsageError("--dat goes only with --verify or --restore");
  if (settings.verify && (settings.restore || settings.inPlace || settings.output || settings.info ||
                          settings.dryRun || settings.force))
    return UsageError("--verify goes with none of -o, -i, -n, --restore, --info and --force");
  if (settings.info && (settings.restore || settings.inPlace || settings.output || settings.force))
    return UsageError("--info goes with none of -o, -i, --restore and --force");
  return std::nullopt;
}

bool IsOutputFailure(FileOutcome outcome) {
  return outcome == FileOutcome::OutputOpenFailed ||
         outcome == FileOutcome::OutputWriteFailed;
}

// The words for a failed trim or restore.
std::string FailureReason(FileOutcome outcome, int systemError, bool restore) {
  if (systemError == kNotRegularFile) return "not a regular file";
  if (systemError == kFileChanged)
    return restore ? "changed while it was being restored" : "changed while it was being trimmed";
  if (systemError == kOutputExists) return "exists; use --force to replace it";
  if (systemError > 0) {
    const char* text = std::strerror(systemError);
    if (text && *text) return text;
  }
  switch (outcome) {
    case FileOutcome::InputOpenFailed: return "cannot open for reading";
    case FileOutcome::InputReadFailed: return "read came up short";
    case FileOutcome::OutputOpenFailed: return "cannot open for writing";
    case FileOutcome::OutputWriteFailed: return "write failed";
    case FileOutcome::Done: break;
  }
  return "failed";
}

// A name in single quotes, as coreutils shows names: a quote inside is
// written '\'' and a control character as $'\n' or $'\ooo' outside the
// quotes, so that no byte reaches the terminal raw.
std::string Quoted(const std::string& path) {
  std::string out = "'";
  for (unsigned char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else if (c < 0x20 || c == 0x7F) {
      static const char kNamed[] = "abtnvfr";
      out += "'$'\\";
      if (c >= '\a' && c <= '\r') {
        out += kNamed[c - '\a'];
      } else {
        out += static_cast<char>('0' + (c >> 6));
        out += static_cast<char>('0' + ((c >> 3) & 7));
        out += static_cast<char>('0' + (c & 7));
      }
      out += "''";
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "'";
  return out;
}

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

// One INPUT and where it goes, settled for the whole run before anything is
// written.
struct Job {
  std::string input;
  std::string output;
  std::string problem;  // why it is not done, when it is not
  bool skipped = false;     // a _trim copy met by the default naming
  int problemErrno = 0;     // the errno code behind the problem, if any
};

bool EndsWithRomExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".nds" || tail == ".ids";
}

// The errno name of a code that the file operations report, for --json.
std::string ErrnoName(int code) {
  static const std::pair<int, const char*> kNames[] = {
      {ENOENT, "ENOENT"}, {EACCES, "EACCES"}, {EPERM, "EPERM"},   {EEXIST, "EEXIST"},
      {EISDIR, "EISDIR"}, {ENOTDIR, "ENOTDIR"}, {ENOSPC, "ENOSPC"}, {EIO, "EIO"},
      {EROFS, "EROFS"},   {ELOOP, "ELOOP"},   {ENAMETOOLONG, "ENAMETOOLONG"},
      {EINVAL, "EINVAL"}, {EINTR, "EINTR"},   {ENOMEM, "ENOMEM"}, {EFBIG, "EFBIG"},
      {EBUSY, "EBUSY"},   {EXDEV, "EXDEV"},   {EMFILE, "EMFILE"}, {ENFILE, "ENFILE"},
#ifdef EDQUOT
      {EDQUOT, "EDQUOT"},
#endif
#ifdef ESTALE
      {ESTALE, "ESTALE"},
#endif
  };
  if (code == kNotRegularFile) return "ENOTREG";
  if (code == kFileChanged) return "ECHANGED";
  if (code == kOutputExists) return "EEXIST";
  for (const auto& [value, name] : kNames)
    if (value == code) return name;
  return code > 0 ? "E" + std::to_string(code) : "";
}

const char* StateName(RomState state) {
  switch (state) {
    case RomState::Full: return "full";
    case RomState::Trimmed: return "trimmed";
    case RomState::Trimmable: return "trimmable";
    case RomState::Short: return "short";
    case RomState::NotImage: return "not an image";
  }
  return "";
}

const char* UnitName(unsigned unit) {
  switch (unit) {
    case kUnitDs: return "DS";
    case kUnitDsEnhanced: return "DS + DSi";
    case kUnitDsiOnly: return "DSi only";
  }
  return "unknown";
}

std::string Hex16(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

namespace fs = std::filesystem;

// A spelling of a path that two spellings of one place share: absolute,
// with links in the existing part followed (and without case on Windows).
std::string PathKey(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::u8path(path), ec), ec);
  if (ec) p = fs::absolute(fs::u8path(path), ec).lexically_normal();
  std::string key = p.u8string();
#ifdef _WIN32
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
  return key;
}

class Runner {
 public:
  explicit Runner(const Settings& settings)
      : settings_(settings),
        progress_(stderr, !settings.quiet && StderrIsTerminal(),
                  ProgressLine::Clock::now()) {}

  int Run() {
    if (!LoadDats()) return kExitSomeFailed;
    std::vector<Job> jobs = Plan();
    const std::size_t count = jobs.size();
    std::size_t succeeded = 0, skipped = 0, failed = 0;
    Done total;
    for (std::size_t k = 0; k < count; ++k) {
      if (g_stopSignal != 0) {
        failed += count - k;
        break;
      }
      const Job& job = jobs[k];
      if (!job.problem.empty()) {
        Fail(job, job.input, job.problem, job.problemErrno);
        ++failed;
        continue;
      }
      if (job.skipped) {
        Skip(job);
        ++skipped;
        continue;
      }
      std::optional<Done> done = settings_.info     ? DoInfo(job)
                                 : settings_.verify ? DoVerify(job, k + 1, count)
                                                    : DoOne(job, k + 1, count);
      if (!done) {
        ++failed;
        continue;
      }
      ++succeeded;
      total.before += done->before;
      total.after += done->after;
    }
    progress_.Clear();
    if (settings_.json) {
      nlohmann::json totals = {{"inputs", count},       {"done", succeeded},
                               {"skipped", skipped},    {"failed", failed},
                               {"sizeBefore", total.before}, {"sizeAfter", total.after}};
      totals[settings_.restore || settings_.verify ? "added" : "saved"] = Change(total.before, total.after);
      PrintJson({{"totals", totals}});
    } else if ((count > 1 || skipped > 0) && !settings_.quiet) {
      std::string line = "total: " + std::to_string(succeeded) + " of " + std::to_string(count) +
                         (settings_.info     ? " read"
                          : settings_.verify ? " verified"
                          : settings_.restore ? " restored"
                                              : " trimmed");
      if (skipped) line += ", " + std::to_string(skipped) + " skipped";
      if (failed) line += ", " + std::to_string(failed) + " failed";
      line += ": " + SizesText(total.before, total.after, settings_.restore || settings_.verify);
      if (settings_.info) line += " (would be)";
      if (settings_.dryRun) line += kDryRunNote;
      Print(line);
    }
    return failed == 0 ? kExitAllDone : kExitSomeFailed;
  }

 private:
  // Every INPUT's output, and what forbids writing it: an output that
  // another INPUT of this run also writes, or that is another INPUT.
  // The INPUTs, with folders walked (-R): every .nds and .ids file in them,
  // in sorted order; links to folders inside are not followed.
  std::vector<Job> Inputs() {
    std::vector<Job> jobs;
    for (const std::string& input : settings_.inputs) {
      Job job;
      job.input = input;
      std::error_code ec;
      if (!IsBlank(input) && fs::is_directory(fs::u8path(input), ec)) {
        if (!settings_.recursive) {
          job.problem = "Is a directory; give -R to go through folders";
          job.problemErrno = EISDIR;
          jobs.push_back(std::move(job));
          continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(fs::u8path(input), fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
          std::error_code fileEc;
          const std::string name = it->path().generic_u8string();
          if (EndsWithRomExtension(name) && it->is_regular_file(fileEc)) found.push_back(name);
        }
        if (ec) {
          job.problem = ec.message();
          job.problemErrno = ec.value();
          jobs.push_back(std::move(job));
        }
        std::sort(found.begin(), found.end());
        for (std::string& name : found) {
          if (settings_.restore && !DeriveRestoredName(name)) continue;  // not a trimmed copy
          Job one;
          one.input = name;
          jobs.push_back(std::move(one));
        }
        continue;
      }
      jobs.push_back(std::move(job));
    }
    return jobs;
  }

  std::vector<Job> Plan() {
    std::vector<Job> jobs = Inputs();
    for (Job& job : jobs) {
      const std::string& input = job.input;
      if (!job.problem.empty()) continue;
      if (IsBlank(input)) {
        job.problem = "empty path";
      } else if (settings_.info || settings_.verify) {
        job.output.clear();
      } else if (settings_.inPlace) {
        job.output = input;
      } else if (settings_.output) {
        job.output = *settings_.output;
      } else if (!settings_.restore && DeriveRestoredName(input)) {
        job.skipped = true;  // a trimmed copy already: no Game_trim_trim.nds
      } else if (std::optional<std::string> proposal = settings_.restore
                                                           ? DeriveRestoredName(input)
                                                           : DeriveTrimmedName(input)) {
        job.output = *proposal;
      } else {
        job.problem = settings_.restore
                          ? "no output name for a file not ending in _trim.nds or _trim.ids; "
                            "give -o PATH"
                          : "no output name for a file not ending in .nds or .ids; give -o PATH";
      }
    }
    if (jobs.size() < 2 || settings_.info || settings_.verify) return jobs;

    std::vector<std::string> inputKeys, outputKeys;
    std::unordered_map<std::string, std::size_t> firstWriter, inputAt;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      const bool planned = jobs[k].problem.empty() && !jobs[k].skipped;
      inputKeys.push_back(jobs[k].problem.empty() ? PathKey(jobs[k].input) : std::string());
      outputKeys.push_back(planned ? PathKey(jobs[k].output) : std::string());
      if (!inputKeys[k].empty()) inputAt.emplace(inputKeys[k], k);
    }
    // Two INPUTs that write one output: neither is written.
    std::vector<std::string> problems(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      if (outputKeys[k].empty()) continue;
      auto [it, fresh] = firstWriter.emplace(outputKeys[k], k);
      if (fresh) continue;
      const std::size_t first = it->second;
      problems[k] = Quoted(jobs[k].output) + " is also the output of " + Quoted(jobs[first].input);
      if (problems[first].empty())
        problems[first] = Quoted(jobs[first].output) + " is also the output of " + Quoted(jobs[k].input);
    }
    // An output that is another INPUT (by spelling, link or hard link).
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      if (outputKeys[k].empty() || !problems[k].empty()) continue;
      auto named = inputAt.find(outputKeys[k]);
      bool another = named != inputAt.end() && inputKeys[named->second] != inputKeys[k];
      if (!another && named == inputAt.end()) another = NamesAnotherInput(jobs, k);
      if (another) problems[k] = "its output " + Quoted(jobs[k].output) + " is another input of this run";
    }
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      if (!problems[k].empty()) jobs[k].problem = problems[k] + "; nothing written";
    }
    return jobs;
  }

  // Whether job k's existing output is the same file as another INPUT under
  // a name of its own (a hard link).
  static bool NamesAnotherInput(const std::vector<Job>& jobs, std::size_t k) {
    std::error_code ec;
    const fs::path out = fs::u8path(jobs[k].output);
    if (!fs::is_regular_file(out, ec)) return false;
    const std::uintmax_t size = fs::file_size(out, ec);
    if (ec || fs::hard_link_count(out, ec) < 2 || ec) return false;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      if (j == k || !jobs[j].problem.empty()) continue;
      const fs::path in = fs::u8path(jobs[j].input);
      if (fs::file_size(in, ec) == size && !ec && fs::equivalent(out, in, ec) && !ec &&
          !fs::equivalent(out, fs::u8path(jobs[k].input), ec))
        return true;
    }
    return false;
  }

  // Trims or restores one INPUT; returns its sizes when that was done.
  // The options every operation takes, from the command line.
  template <class Options>
  Options CommonOptions(std::size_t number, std::size_t count) {
    Options options;
    options.dryRun = settings_.dryRun;
    options.replaceExisting = settings_.force;
    options.force = settings_.force;
    options.progress = [this, number, count](std::uint64_t done, std::uint64_t total) {
      progress_.Update(number, count, done, total, ProgressLine::Clock::now());
    };
    options.stopRequested = [] { return g_stopSignal != 0; };
    return options;
  }

  // Trims or restores one INPUT: chooses the operation, then reports what it
  // did in one way for both. Returns its sizes when it was done.
  std::optional<Done> DoOne(const Job& job, std::size_t number, std::size_t count) {
    std::vector<std::string> notes;
    FileReport report;
    if (settings_.restore) {
      RestoreOptions options = CommonOptions<RestoreOptions>(number, count);
      options.fill = settings_.fill.value_or(options.fill);
      std::string datNote;
      if (!dats_.empty() && !FromDat(job, options, datNote)) return std::nullopt;
      const RestoreReport restored = RestoreRomFile(job.input, job.output, options);
      if (restored.alreadyFull)
        notes.push_back(restored.copiedUnchanged ? "already at cartridge size, copied unchanged"
                                                 : "already at its cartridge size, nothing written");
      else if (restored.capacityUnknown)
        notes.push_back("capacity byte unknown: padded to the next power of two");
      else if (restored.capacityBelowSize)
        notes.push_back("capacity byte below the file size: padded to the next power of two");
      if (!datNote.empty()) notes.push_back(datNote);
      report = restored;
    } else {
      report = TrimRomFile(job.input, job.output, CommonOptions<TrimOptions>(number, count));
    }
    return Report(job, report, notes);
  }

  // With --dat: the restore's size and filler from the entry the image
  // matches. An image that matches none is restored only when forced, and
  // then unverified.
  bool FromDat(const Job& job, RestoreOptions& options, std::string& note) {
    const VerifyResult v = VerifyImage(job.input, settings_.fill, &index_, ReadOptions{});
    if (v.digestStatus != vamu::DigestStatus::Ok) {
      Fail(job, job.input, vamu::DescribeDigestStatus(v.digestStatus), 0);
      return false;
    }
    if (v.read.outcome != FileOutcome::Done) {
      Fail(job, job.input, FailureReason(v.read.outcome, v.read.systemError, true), v.read.systemError);
      return false;
    }
    if (v.match) {
      options.size = v.size;
      options.fill = v.fill;
      note = "matches " + Quoted(v.match->name) + ", fill " + FillText(v.fill);
    } else if (!settings_.force) {
      Fail(job, job.input, "no match in the DAT; not restored (--force restores it by the capacity rule, unverified)", 0);
      return false;
    } else {
      note = "unverified: no match in the DAT";
    }
    return true;
  }

  // What a trim or a restore came to, in words or as JSON.
  std::optional<Done> Report(const Job& job, const FileReport& report, const std::vector<std::string>& notes) {
    if (report.outcome != FileOutcome::Done) {
      Fail(job, IsOutputFailure(report.outcome) ? job.output : job.input,
           FailureReason(report.outcome, report.systemError, settings_.restore), report.systemError);
      return std::nullopt;
    }
    const Done done{report.fileSize, report.resultSize};
    if (!settings_.restore && report.fileSize < report.declaredSize && !settings_.quiet) {
      Warn(job.input, "ends " + std::to_string(report.declaredSize - report.fileSize) +
                          " bytes before the used area its header declares (damaged, or cut by "
                          "another tool); kept whole");
    }
    if (settings_.json) {
      nlohmann::json obj = JobJson(job, settings_.restore ? "restored" : "trimmed");
      obj["inPlace"] = report.inPlace;
      obj["sizeBefore"] = done.before;
      obj["sizeAfter"] = done.after;
      obj[settings_.restore ? "added" : "saved"] = Change(done.before, done.after);
      if (!notes.empty()) obj["notes"] = notes;
      PrintJson(obj);
    } else if (!settings_.quiet) {
      std::string line = Quoted(job.input) + " -> " + Quoted(job.output);
      if (report.inPlace) line += " in place";
      line += ": " + SizesText(done.before, done.after, settings_.restore);
      for (const std::string& note : notes) line += " (" + note + ")";
      if (settings_.dryRun) line += kDryRunNote;
      Print(line);
    }
    return done;
  }

  void Print(const std::string& line) {
    progress_.Clear();
    WriteText(stdout, line + "\n");
    std::fflush(stdout);
  }

  void Error(const std::string& path, const std::string& reason) {
    progress_.Clear();
    std::fflush(stdout);
    WriteText(stderr, "romtrim: " + Quoted(path) + ": " + reason + "\n");
    std::fflush(stderr);
  }

  void Warn(const std::string& path, const std::string& text) { Error(path, "warning: " + text); }

  // A failed INPUT: its line on standard error, and its object with --json.
  void Fail(const Job& job, const std::string& path, const std::string& reason, int code) {
    Error(path, reason);
    if (!settings_.json) return;
    nlohmann::json obj = JobJson(job, "failed");
    obj["error"] = {{"path", path}, {"text", reason}, {"errno", ErrnoName(code)}};
    PrintJson(obj);
  }

  void Skip(const Job& job) {
    if (settings_.json) {
      PrintJson(JobJson(job, "skipped"));
    } else if (!settings_.quiet) {
      Print(Quoted(job.input) + ": a trimmed copy already, skipped");
    }
  }

  const char* Action() const {
    if (settings_.info) return "info";
    if (settings_.verify) return "verify";
    if (settings_.restore) return settings_.dryRun ? "restore-dry-run" : "restore";
    return settings_.dryRun ? "dry-run" : "trim";
  }

  nlohmann::json JobJson(const Job& job, const char* outcome) const {
    nlohmann::json obj = {{"input", job.input}, {"action", Action()}, {"outcome", outcome}};
    if (!job.output.empty()) obj["output"] = job.output;
    return obj;
  }

  // One line of JSON. Names that are not valid UTF-8 get U+FFFD in place of
  // each bad byte, so the line is always valid JSON.
  void PrintJson(const nlohmann::json& obj) {
    Print(obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  static std::uint64_t Change(std::uint64_t before, std::uint64_t after) {
    return before > after ? before - after : after - before;
  }

  static std::string FillText(unsigned char fill) { return fill == 0xFF ? "0xFF" : "0x00"; }

  // Reads every DAT given; false (with its error) when one does not read.
  bool LoadDats() {
    for (const std::string& path : settings_.dats) {
      vamu::DatFile dat = vamu::ReadDatFile(path);
      for (const vamu::DatWarning& w : dat.warnings)
        if (!settings_.quiet) Warn(path, "line " + std::to_string(w.line) + ": " + w.message);
      switch (dat.status) {
        case vamu::DatStatus::Ok: break;
        case vamu::DatStatus::OpenFailed:
        case vamu::DatStatus::ReadFailed:
          Error(path, FailureReason(FileOutcome::InputReadFailed, dat.systemError, false));
          return false;
        case vamu::DatStatus::Malformed:
          Error(path, "line " + std::to_string(dat.errorLine) + ": " + dat.error);
          return false;
        case vamu::DatStatus::NoEntries:
          Error(path, "no usable entry in this DAT");
          return false;
      }
      index_.Add(dat);
      dats_.push_back(std::move(dat));
    }
    return true;
  }

  // The checksums of the image as restored, and its match in the DATs.
  std::optional<Done> DoVerify(const Job& job, std::size_t number, std::size_t count) {
    ReadOptions options;
    options.progress = [this, number, count](std::uint64_t done, std::uint64_t total) {
      progress_.Update(number, count, done, total, ProgressLine::Clock::now());
    };
    options.stopRequested = [] { return g_stopSignal != 0; };
    const VerifyResult v = VerifyImage(job.input, settings_.fill, dats_.empty() ? nullptr : &index_, options);
    if (v.digestStatus != vamu::DigestStatus::Ok) {
      Fail(job, job.input, vamu::DescribeDigestStatus(v.digestStatus), 0);
      return std::nullopt;
    }
    if (v.read.outcome != FileOutcome::Done) {
      Fail(job, job.input, FailureReason(v.read.outcome, v.read.systemError, false), v.read.systemError);
      return std::nullopt;
    }
    const bool checked = !dats_.empty();
    if (settings_.json) {
      nlohmann::json obj = JobJson(job, !checked ? "verified" : v.match ? "matched" : "unmatched");
      obj["sizeBefore"] = v.read.fileSize;
      obj["sizeAfter"] = v.size;
      obj["fill"] = FillText(v.fill);
      obj["crc32"] = vamu::ToHex(v.digests.crc32);
      obj["md5"] = vamu::ToHex(v.digests.md5);
      obj["sha1"] = vamu::ToHex(v.digests.sha1);
      if (v.match)
        obj["match"] = {{"name", v.match->name}, {"romName", v.match->romName}, {"size", v.size}};
      if (checked && !v.match)
        obj["error"] = {{"path", job.input}, {"text", "no match in the DAT"}, {"errno", ""}};
      PrintJson(obj);
    } else if (!settings_.quiet) {
      Print(Quoted(job.input) + ": crc32 " + vamu::ToHex(v.digests.crc32) + "  md5 " + vamu::ToHex(v.digests.md5) +
            "  sha1 " + vamu::ToHex(v.digests.sha1) + "  (" + std::to_string(v.size) + " bytes, fill " +
            FillText(v.fill) + (v.capacityUnknown && !v.match ? ", capacity byte unknown" : "") + ")");
      if (v.match)
        Print(Quoted(job.input) + ": matches " + Quoted(v.match->name) + " (" + std::to_string(v.size) +
              " bytes, fill " + FillText(v.fill) + ")");
    }
    if (checked && !v.match) {
      Error(job.input, "no match in the DAT");
      return std::nullopt;
    }
    return Done{v.read.fileSize, v.size};
  }

  // What the image is; returns its sizes (file, kept) once it was read.
  std::optional<Done> DoInfo(const Job& job) {
    InspectOptions inspect;
    inspect.stopRequested = [] { return g_stopSignal != 0; };
    const RomInfo info = InspectRomFile(job.input, inspect);
    if (info.outcome != FileOutcome::Done) {
      Fail(job, job.input, FailureReason(info.outcome, info.systemError, false), info.systemError);
      return std::nullopt;
    }
    const std::uint64_t saving = info.fileSize - info.resultSize;
    const bool crcOk = info.headerComplete && info.headerCrc == info.storedCrc;
    const bool dsi = info.unitCode == kUnitDsEnhanced || info.unitCode == kUnitDsiOnly;
    if (settings_.json) {
      nlohmann::json obj = JobJson(job, "read");
      obj["info"] = {{"title", info.title},
                     {"gameCode", info.gameCode},
                     {"makerCode", info.makerCode},
                     {"unitCode", info.unitCode},
                     {"unit", UnitName(info.unitCode)},
                     {"romVersion", info.romVersion},
                     {"capacity", info.capacity},
                     {"usedSize", info.usedSize},
                     {"dsiUsedSize", dsi ? nlohmann::json(info.dsiUsedSize) : nlohmann::json(nullptr)},
                     {"fileSize", info.fileSize},
                     {"keptLength", info.resultSize},
                     {"saving", saving},
                     {"headerCrc", {{"computed", info.headerCrc}, {"stored", info.storedCrc}, {"ok", crcOk}}},
                     {"downloadPlaySignature", info.downloadPlaySignature},
                     {"state", StateName(info.state)}};
      obj["sizeBefore"] = info.fileSize;
      obj["sizeAfter"] = info.resultSize;
      obj["saved"] = saving;
      PrintJson(obj);
    } else if (!settings_.quiet) {
      std::string block = Quoted(job.input) + "\n";
      block += "  title:            " + Quoted(info.title) + "\n";
      block += "  game code:        " + Quoted(info.gameCode) + ", maker code " + Quoted(info.makerCode) + "\n";
      block += "  unit:             " + std::string(UnitName(info.unitCode)) + " (" + Hex16(info.unitCode).replace(2, 2, "") + ")\n";
      block += "  ROM version:      " + std::to_string(info.romVersion) + "\n";
      block += "  capacity:         " + (info.capacity ? std::to_string(info.capacity) + " bytes" : std::string("unknown")) + "\n";
      block += "  used size:        " + std::to_string(info.usedSize) + " bytes\n";
      if (dsi) block += "  DSi used size:    " + std::to_string(info.dsiUsedSize) + " bytes\n";
      block += "  file size:        " + std::to_string(info.fileSize) + " bytes\n";
      block += "  kept length:      " + std::to_string(info.resultSize) + " bytes (a trim saves " + std::to_string(saving) + ")\n";
      block += "  header checksum:  " + std::string(!info.headerComplete ? "missing" : crcOk ? "OK" : "bad") + " (" +
               Hex16(info.headerCrc) + ", header says " + Hex16(info.storedCrc) + ")\n";
      block += "  download play:    " + std::string(info.downloadPlaySignature ? "signature behind the used area" : "no signature") + "\n";
      block += "  state:            " + std::string(StateName(info.state));
      if (info.state == RomState::Trimmable) block += " (savings of " + std::to_string(saving) + " bytes)";
      if (info.state == RomState::Short)
        block += " (ends " + std::to_string(info.declaredSize - info.fileSize) + " bytes before its used area)";
      Print(block);
    }
    return Done{info.fileSize, info.resultSize};
  }

  const Settings& settings_;
  ProgressLine progress_;
  std::vector<vamu::DatFile> dats_;
  vamu::DatIndex index_;
};

}  // namespace

int main(int argc, char** argv) {
  // getopt_long reads the arguments as the console gave them (UTF-8 on
  // Windows), behind the program's own name.
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  std::vector<char*> argp;
  std::string name = argc > 0 && argv[0] ? argv[0] : "romtrim";
  argp.push_back(name.data());
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  SetPathEncoding(PathEncoding::Utf8);

  Settings settings;
  std::optional<int> status = ParseCommandLine(static_cast<int>(argp.size() - 1), argp.data(), settings);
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
