// romtrim's command line: what the user asked for, read with getopt_long,
// and the help text. Nothing here prints; the caller shows what comes back.
#ifndef VAMU_CLI_OPTIONS_H
#define VAMU_CLI_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace romtrim {

constexpr int kExitAllDone = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

struct Settings {
  std::optional<std::string> output;
  std::optional<std::string> outputDir;  // --output-dir: every output goes below it
  bool inPlace = false;
  bool dryRun = false;
  bool quiet = false;
  bool restore = false;
  std::optional<unsigned char> fill;
  bool force = false;
  bool info = false;
  bool list = false;  // -l: --info as one line an image (info is set too)
  bool recursive = false;
  bool json = false;
  bool bytes = false;  // --bytes: sizes in the text output as exact byte counts
  bool verify = false;
  std::vector<std::string> dats;
  bool onlyMatched = false;  // --only-matched: write only images a DAT entry matches
  bool datNames = false;     // --dat-names: name each output after its entry's ROM
  std::optional<unsigned> jobs;  // -j; without it the run chooses (parallel.h)
  std::optional<std::string> fixdat;  // --fixdat FILE
  std::vector<std::string> inputs;
};

// How reading the command line ended: go on with the run, or stop at once.
enum class ParseStop {
  None,     // run with the settings
  Help,     // print HelpText(), exit 0
  Version,  // print VersionText(), exit 0
  Usage,    // a usage error: print `problem` with the hint, exit 2
};

struct ParsedCommandLine {
  Settings settings;
  ParseStop stop = ParseStop::None;
  std::string problem;  // with ParseStop::Usage
};

// Reads argv[1..argc-1] (argv[argc] is null). May be called more than once
// in one process: getopt_long starts over each time.
ParsedCommandLine ParseCommandLine(int argc, char** argv);

// The most INPUTs -j lets run at once.
constexpr unsigned kMostJobs = 256;

// The count given to -j: a decimal number from 1 to kMostJobs.
std::optional<unsigned> ParseJobs(const char* text);

// The filler byte named by --fill: 0xFF or 0x00, in any spelling strtoul
// takes (0xff, 255, 0).
std::optional<unsigned char> ParseFill(const char* text);

// Whether `s` holds nothing but white space.
bool IsBlank(const std::string& s);

const char* HelpText();
std::string VersionText();
// "romtrim: PROBLEM" and the hint, as shown on standard error.
std::string UsageErrorText(const std::string& problem);

}  // namespace romtrim

#endif  // VAMU_CLI_OPTIONS_H
