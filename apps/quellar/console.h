// The console's view of one board and its parsed command line.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "discovery.h"

namespace tvk::quellar {

using hw::PciLocation;

// Console status codes (1 is success).
inline constexpr int CONSOLE_ERR_NO_CONTEXT = 30000;
inline constexpr int CONSOLE_ERR_COMMAND_LINE = 30001;
inline constexpr int CONSOLE_ERR_NO_HARDWARE = 30002;
inline constexpr int CONSOLE_ERR_UNSUPPORTED_DEVICE = 30003;
inline constexpr int CONSOLE_ERR_FILE = 30005;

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
inline constexpr int kNameSize = 64;

struct CommandTable {
  std::uint8_t count;
  std::int32_t kinds[kMaxCommands];
  char names[kMaxCommands][2][kNameSize];
  std::uint8_t nameCounts[kMaxCommands];
  std::int32_t values[kMaxCommands];
};

using OutputFn = void (*)(std::uint32_t user, const char* text);

struct ConsoleContext {
  PciLocation location;
  char serialNumber[16];
  CommandTable commands;
  OutputFn out;
  std::uint32_t outUser;
  OutputFn err;
  std::uint32_t errUser;
};

// Opens the context on the board at `location` (0: the first board found).
// Returns 1 or a status code after writing its error text.
int consoleOpen(ConsoleContext* context, PciLocation location, OutputFn out, std::uint32_t outUser,
                OutputFn err, std::uint32_t errUser);
int consoleClose(ConsoleContext* context);

// Puts "/dev <location>" in front of the line unless it selects a device
// itself or there is no default board.
std::string applyDefaultDevice(const std::string& line, PciLocation defaultLocation, bool hasDefault);
// Runs the command line on the context; returns 1 or a status code.
int runCommandLine(ConsoleContext** context, const char* line);

void writeOutText(const ConsoleContext* context, const std::string& text);
void writeErrText(const ConsoleContext* context, const std::string& text);

}  // namespace tvk::quellar
