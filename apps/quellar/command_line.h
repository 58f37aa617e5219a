// The console's command line: default device, lower-casing, tokens and the
// table of at most four commands.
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

// Puts "/dev <location> " in front of the line unless the line names a
// device itself or there is no default board.
std::string applyDefaultDevice(const std::string& line, hw::PciLocation defaultLocation, bool hasDefault);

// ASCII A-Z become a-z; everything else stays.
void lowerCase(char* line);

// Cuts the line in place at spaces into at most `maxTokens` tokens; false
// when it holds more.
bool splitTokens(char* line, char* tokens[], int* count, int maxTokens);

// True when the whole text is hexadecimal (an empty text is 0).
bool parseHex(const char* text, std::uint32_t* value);

// Fills the table from the tokens; true when the line parsed.
bool parseOptions(int tokenCount, char* tokens[], CommandTable* table);

// Initialises the table, then lower-cases, splits and parses a copy of the
// line and checks that no kind is given twice. True when the line is valid.
bool parseCommandLine(CommandTable* table, const char* line);

}  // namespace tvk::quellar
