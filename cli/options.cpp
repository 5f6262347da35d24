/*
 * Turns argv into a ParsedCommandLine and supplies the texts the caller prints. ParseCommandLine
 * loops over getopt_long, storing each option in Settings; a value it cannot take ends the loop
 * with ParseStop::Usage, and words that getopt_long rejects go through OptionProblem for their
 * message. Once the loop is over, help and version come first, then the INPUTs are collected and
 * CombinationProblem checks the settings as a whole. The parser works through getopt's global
 * variables (optind, optopt, optarg, opterr), so two calls must not run at the same time.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vamu/rom_trim.h"

namespace romtrim {

namespace {

const char kHelpText[] =
    "Usage: romtrim [OPTIONS] INPUT...\n"
    "Trim Nintendo DS ROM images (.nds, .ids): drop the filler bytes at the end.\n"
    "\n"
    "Without -o, -i or --output-dir, each INPUT is written to a copy beside it,\n"
    "named with \"_trim\" before the extension (Game.nds -> Game_trim.nds).\n"
    "A .zip or .7z INPUT stands for each .nds and .ids member in it, read once as\n"
    "it unpacks; the copy is named after the member, in the archive's folder\n"
    "(roms/Game.7z holding Game.nds -> roms/Game_trim.nds). Archives are never\n"
    "changed: -i on one fails.\n"
    "\n"
    "  -o, --output PATH   write the trimmed copy to PATH (only with one INPUT)\n"
    "      --output-dir DIR  write each copy into DIR under the image's own name\n"
    "                      (Game.nds stays Game.nds; with --restore, Game_trim.nds\n"
    "                      gives Game.nds); with -R the subfolders of each folder\n"
    "                      INPUT are made again below DIR. DIR and its subfolders\n"
    "                      are made when missing (not with -n). Not with -o, -i,\n"
    "                      --info or --verify\n"
    "  -i, --in-place      trim each INPUT itself\n"
    "  -n, --dry-run       report what would be kept; write nothing\n"
    "  -q, --quiet         print errors only\n"
    "  -r, --restore       pad trimmed images back to their cartridge size\n"
    "                      (Game_trim.nds -> Game.nds)\n"
    "      --fill BYTE     with --restore or --verify: the filler, 0xFF or 0x00\n"
    "                      (without it a restore takes the one the copy ends in,\n"
    "                      else 0xFF, and --verify 0xFF)\n"
    "  -I, --info          show what each image is and whether it is whole;\n"
    "                      write nothing\n"
    "  -l, --list          what --info reads, one line an image: name, game code,\n"
    "                      unit, filler, state, size, kept size, with --dat the\n"
    "                      entry it matches (or unknown, damaged), and English\n"
    "                      title, in columns; write nothing\n"
    "  -R, --recursive     go through folders given as INPUT: every .nds, .ids,\n"
    "                      .zip and .7z file in them, in sorted order (links to\n"
    "                      folders are not followed)\n"
    "      --verify        print the CRC-32, MD5 and SHA-1 of each image as it\n"
    "                      would be restored; write nothing\n"
    "      --dat FILE      a DAT of known-good dumps (Logiqx XML or clrmamepro;\n"
    "                      as it is, in a .zip or .7z holding one DAT file, or\n"
    "                      gzip-compressed; may be given more than once):\n"
    "                      --verify looks each image up in it, --restore takes\n"
    "                      the size and filler from the entry it matches, a\n"
    "                      trim checks each image it writes against it, and\n"
    "                      --list shows each image's entry\n"
    "      --only-matched  with --dat: write only the images that match an\n"
    "                      entry; the others are reported, not written\n"
    "      --dat-names     with --dat: name each output after the ROM of the\n"
    "                      entry it matches (characters a FAT card or Windows\n"
    "                      cannot hold become _); not with -o or -i\n"
    "      --fixdat FILE   with --verify and --dat: write the entries that no\n"
    "                      image matched to FILE, as a Logiqx XML DAT (-f\n"
    "                      replaces an existing FILE)\n"
    "      --json          one JSON object per INPUT on standard output (JSON\n"
    "                      Lines), and one with the totals, for every mode\n"
    "      --bytes         give sizes as exact byte counts (4096 -> 1512 bytes,\n"
    "                      2584 saved) rather than in KiB, MiB and GiB with the\n"
    "                      share saved (4.0 KiB -> 1.5 KiB, 63% saved)\n"
    "  -f, --force         replace an existing output, or write a write-protected\n"
    "                      one (without it an existing output is kept)\n"
    "  -j, --jobs N        work on N INPUTs at once; lines still come out in\n"
    "                      INPUT order (default: one per core for --verify and\n"
    "                      --info; for writes one on a rotating disk, else up\n"
    "                      to 4)\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Copies named by the default rule skip INPUTs that are themselves _trim\n"
    "copies; --output-dir trims them too, under their own name. Put -- before an INPUT whose name begins with a dash.\n"
    "Exit status: 0 when every INPUT was done, 1 when any failed,\n"
    "2 on a usage error.\n";

// getopt_long values of the options that have no short form.
constexpr int kFillOption = 0x100;
// Each value must differ from the others, since they are case labels in ParseCommandLine, and must
// stay at 0x100 or above so that it cannot equal a short option's letter.
constexpr int kJsonOption = 0x101;
constexpr int kVerifyOption = 0x102;
constexpr int kDatOption = 0x103;
constexpr int kOutputDirOption = 0x104;
constexpr int kFixdatOption = 0x105;
constexpr int kOnlyMatchedOption = 0x106;
constexpr int kDatNamesOption = 0x107;
constexpr int kBytesOption = 0x108;

// The leading colon makes getopt_long return ':' for a missing value instead of '?', which is how
// OptionProblem tells the two apart. A colon after a letter (o and j) means that the option takes
// a value.
const char kShortOptions[] = ":o:inqrfIlRj:hV";

// A row with a short form returns that letter, so both spellings reach the same case in
// ParseCommandLine. The all-null row ends the table for getopt_long and for the loop in
// AmbiguousMatches alike.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, kOutputDirOption},
    {"in-place", no_argument, nullptr, 'i'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"quiet", no_argument, nullptr, 'q'},
    {"restore", no_argument, nullptr, 'r'},
    {"fill", required_argument, nullptr, kFillOption},
    {"force", no_argument, nullptr, 'f'},
    {"info", no_argument, nullptr, 'I'},
    {"list", no_argument, nullptr, 'l'},
    {"recursive", no_argument, nullptr, 'R'},
    {"json", no_argument, nullptr, kJsonOption},
    {"bytes", no_argument, nullptr, kBytesOption},
    {"verify", no_argument, nullptr, kVerifyOption},
    {"dat", required_argument, nullptr, kDatOption},
    {"jobs", required_argument, nullptr, 'j'},
    {"fixdat", required_argument, nullptr, kFixdatOption},
    {"only-matched", no_argument, nullptr, kOnlyMatchedOption},
    {"dat-names", no_argument, nullptr, kDatNamesOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The option as the user wrote it, without any "=value".
std::string OptionWord(const char* arg) {
  std::string word = arg ? arg : "";
  // "--fill=0xFF" becomes "--fill"; a word without '=' stays whole.
  std::size_t eq = word.find('=');
  if (eq != std::string::npos) word.erase(eq);
  return word;
}

// The long options that `word` ("--xy") abbreviates, or "" for none or one.
std::string AmbiguousMatches(const std::string& word) {
  // At least one letter must follow the dashes: an empty prefix would match every row of the
  // table.
  if (word.size() < 3 || word.compare(0, 2, "--") != 0) return "";
  const std::string prefix = word.substr(2);
  std::string names;
  int matches = 0;
  for (const option* o = kLongOptions; o->name; ++o) {
    // "--ver" fits verify and version, in table order, and so gives "--verify, --version".
    if (std::string(o->name).compare(0, prefix.size(), prefix) != 0) continue;
    names += std::string(matches++ ? ", " : "") + "--" + o->name;
  }
  // A single match is no ambiguity, so the caller goes on to call the word unknown.
  return matches > 1 ? names : "";
}

// The usage error for what getopt_long returned as '?' or ':'.
std::string OptionProblem(int c, char** argv) {
  if (c == ':') {
    // Missing value; the BSD-derived getopt_long of MinGW-w64 also reports
    // a value given to a flag this way.
    if (optopt == 'o') return "option -o (--output) needs a PATH";
    if (optopt == kFillOption) return "option --fill needs a BYTE";
    if (optopt == kDatOption) return "option --dat needs a FILE";
    if (optopt == 'j') return "option -j (--jobs) needs a number N";
    if (optopt == kOutputDirOption) return "option --output-dir needs a DIR";
    if (optopt == kFixdatOption) return "option --fixdat needs a FILE";
    // Every option that takes a value has its line above, so what is left is a flag. A new option
    // with a value needs a line there too, or leaving its value out would be reported as "takes no
    // value".
    return "option '" + OptionWord(argv[optind - 1]) + "' takes no value";
  }
  // An option of ours can only come back here as a long one given a value;
  // those without a short form have values from 0x100 on.
  const bool shortForm = optopt > 0 && optopt < 0x100;
  // The search starts after the leading colon, which is a mode mark and not an option. The optopt
  // > 0 in shortForm matters as well: strchr finds the terminating null when asked for 0.
  const bool ours = (shortForm && std::strchr(kShortOptions + 1, optopt) != nullptr) || optopt >= 0x100;
  // The letter comes from optopt because argv[optind - 1] need not be its word: within a cluster
  // such as -xn, optind moves on only after the last letter.
  if (shortForm && !ours) return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
  const std::string word = OptionWord(argv[optind - 1]);
  // "--quiet=1" ends here: getopt_long sets optopt to 'q', which is in the short options.
  if (ours) return "option '" + word + "' takes no value";
  const std::string matches = AmbiguousMatches(word);
  if (!matches.empty()) return "option '" + word + "' is ambiguous (" + matches + ")";
  return "unknown option '" + word + "'";
}

// The problem with a combination of options, or "" when there is none.
std::string CombinationProblem(const Settings& s) {
  // The first problem found is the one reported, so the order of these checks decides which
  // message a command line with several problems gets.
  if (s.inputs.empty()) return "no INPUT given";
  if (s.output && s.inPlace) return "-o and -i cannot be used together";
  if (s.output && IsBlank(*s.output)) return "-o needs a non-empty PATH";
  if (s.output && s.inputs.size() > 1) return "-o takes exactly one INPUT";
  if (s.outputDir && IsBlank(*s.outputDir)) return "--output-dir needs a non-empty DIR";
  if (s.outputDir && (s.output || s.inPlace)) return "--output-dir goes with neither -o nor -i";
  // A trim takes no --fill; only the two modes that work out a restored image do.
  if (s.fill && !s.restore && !s.verify) return "--fill goes only with --restore or --verify";
  if ((s.onlyMatched || s.datNames) && (s.dats.empty() || s.verify))
    return "--only-matched and --dat-names go only with --dat, and not with --verify";
  if (s.datNames && (s.output || s.inPlace)) return "--dat-names goes with neither -o nor -i";
  if (s.fixdat && (!s.verify || s.dats.empty())) return "--fixdat goes only with --verify and --dat";
  if (s.fixdat && IsBlank(*s.fixdat)) return "--fixdat needs a non-empty FILE";
  // Stands before the --verify and --info checks because -l sets info too: further down, "-l
  // --verify" or "-l -r" would be answered with a message about --info, which the user never
  // typed.
  if (s.list && (s.verify || s.restore || s.inPlace || s.output || s.outputDir || s.force))
    return "--list goes with none of -o, -i, --output-dir, --restore, --verify and --force";
  // --force lets --fixdat replace its FILE, and does nothing else for --verify.
  if (s.verify && (s.restore || s.inPlace || s.output || s.outputDir || s.info || s.dryRun || (s.force && !s.fixdat)))
    return "--verify goes with none of -o, -i, --output-dir, -n, --restore, --info and --force";
  if (s.info && (s.restore || s.inPlace || s.output || s.outputDir || s.force))
    return "--info goes with none of -o, -i, --output-dir, --restore and --force";
  // The list exception is needed because -l sets info, and --list does look images up in a DAT.
  if (!s.dats.empty() && s.info && !s.list) return "--dat does not go with --info";
  // Plain --info needs no mention here: these two options require a DAT, and the line above has
  // already refused a DAT with --info.
  if ((s.onlyMatched || s.datNames) && s.list) return "--only-matched and --dat-names do not go with --list";
  return "";
}

}  // namespace

// An empty string counts as blank, so one call refuses both "" and "  ". The set of characters is
// fixed, so the result does not depend on the locale as isspace would.
bool IsBlank(const std::string& s) {
  for (unsigned char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

std::optional<unsigned> ParseJobs(const char* text) {
  // strtoul itself would skip leading spaces and accept a sign, turning "-1" into a huge number;
  // asking for a digit first refuses " 4", "+4" and "-1".
  if (!text || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  // strtoul reports overflow only through errno and leaves it alone on success, so an old error
  // must be cleared first.
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // "256" passes, while "0", "257" and "4x" do not. The upper bound also means the cast below
  // loses nothing.
  if (errno != 0 || *end != '\0' || value == 0 || value > kMostJobs) return std::nullopt;
  return static_cast<unsigned>(value);
}

std::optional<unsigned char> ParseFill(const char* text) {
  // Empty text has to be refused here: strtoul would return 0 with end at the terminator, and ""
  // would pass as the filler 0x00.
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Base 0 reads the prefix, so "0xFF", "255" and the octal "0377" all give 255. "FF" has no
  // prefix and no decimal digit: nothing is consumed, *end is 'F' and it is refused.
  unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || (value != 0x00 && value != 0xFF)) return std::nullopt;
  return static_cast<unsigned char>(value);
}

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  Settings& settings = parsed.settings;
  // Returns a copy of parsed with the settings read up to that point; they are not meant for a
  // run, as stop says Usage.
  auto usage = [&parsed](std::string problem) {
    parsed.stop = ParseStop::Usage;
    parsed.problem = std::move(problem);
    return parsed;
  };

  opterr = 0;  // every message here is our own
  optind = 0;  // 0, not 1: both glibc and MinGW-w64 then start afresh
  bool help = false;
  bool version = false;
  for (;;) {
    // By default getopt_long moves operands behind the options, reordering argv itself, so INPUTs
    // may stand between options.
    int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'o':
        // Tests whether a value was stored, not whether it is empty, so -o "" followed by -o x
        // also counts as given twice.
        if (settings.output) return usage("-o given twice");
        settings.output = optarg ? optarg : "";
        break;
      case kOutputDirOption:
        if (settings.outputDir) return usage("--output-dir given twice");
        settings.outputDir = optarg ? optarg : "";
        break;
      case 'i': settings.inPlace = true; break;
      case 'n': settings.dryRun = true; break;
      case 'q': settings.quiet = true; break;
      case 'r': settings.restore = true; break;
      case 'f': settings.force = true; break;
      case 'I': settings.info = true; break;
      case 'l': settings.list = settings.info = true; break;
      case 'R': settings.recursive = true; break;
      case kJsonOption: settings.json = true; break;
      case kBytesOption: settings.bytes = true; break;
      case kVerifyOption: settings.verify = true; break;
      // Repeats add up, in the order given.
      case kDatOption: settings.dats.emplace_back(optarg ? optarg : ""); break;
      case kOnlyMatchedOption: settings.onlyMatched = true; break;
      case kDatNamesOption: settings.datNames = true; break;
      case 'j':
        // A repeated -j is allowed and the last one counts, though each must be valid: "-j 0 -j 4"
        // stops at the first.
        settings.jobs = ParseJobs(optarg);
        if (!settings.jobs) return usage("-j (--jobs) takes a number from 1 to " + std::to_string(kMostJobs));
        break;
      case kFixdatOption:
        if (settings.fixdat) return usage("--fixdat given twice");
        settings.fixdat = optarg ? optarg : "";
        break;
      case kFillOption:
        settings.fill = ParseFill(optarg);
        if (!settings.fill) return usage("--fill takes 0xFF or 0x00");
        break;
      // Only noted, so the loop goes on and a bad option after -h is still a usage error.
      case 'h': help = true; break;
      case 'V': version = true; break;
      default: return usage(OptionProblem(c, argv));
    }
  }
  // Comes before the combination check, so that -h works without an INPUT. With both given, help
  // wins.
  if (help || version) {
    parsed.stop = help ? ParseStop::Help : ParseStop::Version;
    return parsed;
  }
  // optind now stands at the first operand, past any "--", so names that begin with a dash arrive
  // here unchanged.
  for (int k = optind; k < argc; ++k) settings.inputs.emplace_back(argv[k]);
  const std::string problem = CombinationProblem(settings);
  if (!problem.empty()) return usage(problem);
  return parsed;
}

const char* HelpText() { return kHelpText; }

std::string VersionText() { return std::string("romtrim (Vamu ROM Trimmer) ") + vamu::Version() + "\n"; }

// Both lines end in a newline, so the caller prints the text as it is.
std::string UsageErrorText(const std::string& problem) {
  return "romtrim: " + problem + "\nTry 'romtrim --help' for more information.\n";
}

}  // namespace romtrim
