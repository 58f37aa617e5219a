// The console's command line: default device, lower-casing, tokens and the
// table of at most four commands; what was wrong with a line that is not
// valid, and the usage summary.
#pragma once

#include <cstdint>
#include <string>

#include "hwaccess.h"

namespace tvk::quellar {

enum CommandKind : std::int32_t {
  DumpPins = 0,
  Device = 1,
  ShowPins = 2,
  DumpMcs = 3,
  Install = 4,
  Update = 5,
  Backup = 6,
  Parameters = 7,
  Scan = 8,
  TvStandard = 9,
  Query = 10,
  LoadMcs = 11,
  DumpTail = 12,
  Fake = 13,
  Force = 14,
};

inline constexpr int kMaxCommands = 4;
inline constexpr int kMaxTokens = 8;
inline constexpr int kNameSize = 64;       // 63 characters and a terminator
inline constexpr std::size_t kMaxLineLength = 511;

struct CommandTable {
  std::uint8_t count;
  std::int32_t kinds[kMaxCommands];
  char names[kMaxCommands][2][kNameSize];
  std::uint8_t nameCounts[kMaxCommands];
  std::int32_t values[kMaxCommands];
};

// How the host reads a command line. Windows file names ignore case, so
// there the whole line is lower-cased and every word that starts with '/'
// is an option. POSIX file names keep their case and paths start with '/':
// there only option words and the words that stand for values are matched
// without regard to case, file names stay as typed, and a word that starts
// with '/' and is no option spelling is an argument.
struct LineRules {
  bool lowerCaseNames;       // file names are lower-cased with the whole line
  bool slashIsAlwaysOption;  // every word that starts with '/' is an option
  bool deviceTestByText;     // "/dev" anywhere in the line names a device, not only as a word
};
inline constexpr LineRules kWindowsLineRules{true, true, true};
inline constexpr LineRules kPosixLineRules{false, false, false};
#ifdef _WIN32
inline constexpr LineRules kHostLineRules = kWindowsLineRules;
#else
inline constexpr LineRules kHostLineRules = kPosixLineRules;
#endif

// Why a line is not valid: `text` is one line for the user that ends by
// pointing to the usage summary.
enum class LineProblem { None, TooLong, TooManyWords, UnknownWord, MissingArgument, NameTooLong, TooManyCommands, GivenTwice };
struct LineDiagnosis {
  LineProblem problem = LineProblem::None;
  std::string text;
};

// Puts "/dev <location> " in front of the line unless the line names a
// device itself or there is no default board.
std::string applyDefaultDevice(const std::string& line, hw::PciLocation defaultLocation, bool hasDefault,
                               const LineRules& rules = kHostLineRules);

// ASCII A-Z become a-z; everything else stays.
void lowerCase(char* line);

// Cuts the line in place at spaces into at most `maxTokens` tokens; false
// when it holds more.
bool splitTokens(char* line, char* tokens[], int* count, int maxTokens);

// True when the whole text is hexadecimal (an empty text is 0).
bool parseHex(const char* text, std::uint32_t* value);

// Fills the table from the tokens; true when the line parsed.
bool parseOptions(int tokenCount, char* tokens[], CommandTable* table, const LineRules& rules = kHostLineRules,
                  LineDiagnosis* why = nullptr);

// Initialises the table, then lower-cases, splits and parses a copy of the
// line and checks that no kind is given twice. True when the line is valid;
// otherwise `why` (when given) says what was wrong.
bool parseCommandLine(CommandTable* table, const char* line, LineDiagnosis* why = nullptr,
                      const LineRules& rules = kHostLineRules);

// True when a word of the line asks for the usage summary: -h, --help, -?
// or /?, in any case. Such a word is never valid, so the line is invalid.
bool asksForHelp(const std::string& line);

// The usage summary: every option with its argument, the rules of the line
// on this host, the order of the run, the exit codes and init.dat.
std::string usageText(const LineRules& rules = kHostLineRules);

}  // namespace tvk::quellar
