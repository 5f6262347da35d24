// What romtrim needs of its console: the command line, and a way to write
// text that the console can show. POSIX systems pass bytes through; Windows
// reads the wide command line and writes wide text to a console.
#ifndef VAMU_CLI_CONSOLE_H
#define VAMU_CLI_CONSOLE_H

#include <cstdio>
#include <string>
#include <vector>

namespace romtrim {

// The arguments after the program's name, as UTF-8 on Windows (wildcards in
// them expanded, as cmd.exe leaves that to programs) and as given elsewhere.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Writes `text` (UTF-8 on Windows) to `stream` as it is, or, to a Windows
// console, as wide characters. Returns false when the write failed.
bool WriteText(std::FILE* stream, const std::string& text);

}  // namespace romtrim

#endif  // VAMU_CLI_CONSOLE_H
