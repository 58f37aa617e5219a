// The console's view of one board: its PCI location, its open BIOS context,
// what the information report shows about it, the parsed command line and
// the two output callbacks. Also the console's status codes, the messages it
// gives for BIOS-layer codes, and the run of a command line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bios_context.h"
#include "command_line.h"
#include "discovery.h"
#include "eeprom.h"
#include "platform.h"

namespace tvk::quellar {

using hw::PciLocation;

// Console status codes (1 is success; BIOS-layer codes pass through).
inline constexpr int CONSOLE_ERR_NO_CONTEXT = 30000;
inline constexpr int CONSOLE_ERR_COMMAND_LINE = 30001;
inline constexpr int CONSOLE_ERR_NO_HARDWARE = 30002;
inline constexpr int CONSOLE_ERR_UNSUPPORTED_DEVICE = 30003;
inline constexpr int CONSOLE_ERR_FILE = 30005;

inline constexpr std::size_t kSerialNumberSize = 16;  // not terminated when full
inline constexpr std::size_t kModelNameSize = 64;

// An output of the console: the text goes wherever `user` says.
using OutputFn = void (*)(void* user, const char* text);

struct ConsoleContext {
  PciLocation location = 0;
  char serialNumber[kSerialNumberSize] = {};
  CommandTable commands = {};
  bios::BiosContextHandle bios;  // open on `location` after a successful open
  bios::BiosIdentity identity = {};
  ee::SerialEeprom* eeprom = nullptr;  // the identity's; not owned
  ee::SerialEepromInfo flashInfo = {};
  char modelName[kModelNameSize] = {};
  OutputFn out = nullptr;
  void* outUser = nullptr;
  OutputFn err = nullptr;
  void* errUser = nullptr;
  // What went wrong in a step that has no message of its own; shown after
  // the run's invalid-line message.
  std::string note;
};

// A context as its user holds it; destroying it closes its BIOS context.
using ConsoleContextPtr = std::unique_ptr<ConsoleContext>;

// Opens the context on the board at `location` (0: the first board found).
// Every field is reset first; a null output becomes a no-op. Returns 1, or
// writes its error text and returns 30002, 30003 or the BIOS open's code
// with the context closed.
int consoleOpen(ConsoleContext* context, PciLocation location, OutputFn out, void* outUser, OutputFn err,
                void* errUser);
// Switches an open context to another board. On failure the message is
// written and the context holds a closed BIOS context.
int consoleReopen(ConsoleContext* context, PciLocation location);
// Closes and frees the context's BIOS context; 30000 for a null context.
int consoleClose(ConsoleContext* context);

// Writes the message the console has for a BIOS-layer code to the error
// output and returns 1; returns 0 (writing nothing) for any other code.
int reportBiosError(const ConsoleContext& context, int code);

// Validates the line into the context's command table.
bool parseCommandLine(ConsoleContext* context, const char* line);
// "ERROR! Invalid command line." and, after it, what was wrong.
void reportInvalidLine(const ConsoleContext& context, const LineDiagnosis& why);

// Runs the line on the context: validation, device selection, the commands
// and the programming phase. A parameter file step may replace the context
// with one for another board; the caller closes whichever context it holds
// afterwards. Returns 1 or a status code.
int runCommandLine(ConsoleContextPtr& context, const char* line);

// The complete texts go to the context's outputs with their user values.
void writeOutText(const ConsoleContext& context, const char* text);
void writeErrText(const ConsoleContext& context, const char* text);
// printf-style forms of the same.
#if defined(__GNUC__)
#define TVK_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define TVK_PRINTF_LIKE(f, a)
#endif
void writeOutFormat(const ConsoleContext& context, const char* format, ...) TVK_PRINTF_LIKE(2, 3);
void writeErrFormat(const ConsoleContext& context, const char* format, ...) TVK_PRINTF_LIKE(2, 3);

// Messages shared by several commands.
inline constexpr const char* kInvalidCommandLine = "ERROR! Invalid command line.";
inline constexpr const char* kFileNotOpened = "ERROR! The following file couldn't be opened:";
inline constexpr const char* kFileNotCreated = "ERROR! The following file couldn't be created:";
inline constexpr const char* kFileCreated = "SUCCESS! The following file has been successfully created:";
inline constexpr const char* kDiskFull = "There is not enough space on the disk!";

// What the console remembers for the whole process; tests reset it.
struct ConsoleSession {
  bool initDatWarned = false;  // the missing init.dat was reported
};
ConsoleSession& consoleSession();

// One line on why a file could not be created or opened ("" when there is
// nothing to say).
std::string fileProblemText(const char* name, const platform::FileProblem& problem);

// True when an accepted command of the table has the kind.
bool hasCommand(const CommandTable& table, CommandKind kind);

}  // namespace tvk::quellar
