// The console's view of one board and its parsed command line.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command_line.h"
#include "discovery.h"

namespace tvk::quellar {

using hw::PciLocation;

// Console status codes (1 is success).
inline constexpr int CONSOLE_ERR_NO_CONTEXT = 30000;
inline constexpr int CONSOLE_ERR_COMMAND_LINE = 30001;
inline constexpr int CONSOLE_ERR_NO_HARDWARE = 30002;
inline constexpr int CONSOLE_ERR_UNSUPPORTED_DEVICE = 30003;
inline constexpr int CONSOLE_ERR_FILE = 30005;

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

// Runs the command line on the context; returns 1 or a status code.
int runCommandLine(ConsoleContext** context, const char* line);

void writeOutText(const ConsoleContext* context, const std::string& text);
void writeErrText(const ConsoleContext* context, const std::string& text);

}  // namespace tvk::quellar
