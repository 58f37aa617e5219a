/*
 * Runs one console command line on one board. A context is opened on a PCI location, or on the
 * first board a scan finds. The line is then parsed into its command table, and a /dev slot or the
 * topology's first board may reopen the BIOS context. Each slot's step runs in order until one
 * does not return 1. Steps only record write requests; the programming phase afterwards writes the
 * main board and then any companion. All text goes through the context's two callbacks, formatted
 * into a string first.
 */
#include "console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "console_commands.h"

namespace tvk::quellar {

namespace {

// Stands in for a missing callback so the write functions can call the context's outputs without
// testing them.
void noOutput(void*, const char*) {}

void writeFormatted(OutputFn write, void* user, const char* format, std::va_list args) {
  // The measuring vsnprintf call uses up args, so the real formatting reads a copy; a negative
  // length from an encoding error gives an empty text, which is still passed to the callback.
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The string already keeps room for its terminator, so size()+1 lets vsnprintf write all length
  // characters and its '\0'.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  write(user, text.c_str());
}

// Opens a new BIOS context on the context's location and takes what the
// console shows about the board from it.
int attachBios(ConsoleContext& context) {
  // A context that cannot be made returns 0 without writing anything.
  context.bios = bios::biosNewContext();
  if (context.bios == nullptr) return 0;
  const int result = bios::biosOpen(context.bios.get(), context.location);
  if (result != 1) {
    writeErrFormat(context, "%s (#%d)\n\n", "ERROR! Graphics hardware information couldn't be obtained.", result);
    return result;
  }
  // Identity, EEPROM pointer and flash information are taken only after a successful open; a
  // failed open leaves the old values.
  bios::biosGetIdentity(context.bios.get(), &context.identity);
  context.eeprom = context.identity.eeprom;
  ee::eeGetInfo(context.eeprom, &context.flashInfo);
  return 1;
}

struct Message {
  int code;
  const char* text;
};
// Two codes of different layers share one text; reportBiosError writes the first entry whose code
// matches.
constexpr Message kBiosMessages[] = {
    {ee::EE_ERR_UNSUPPORTED_DEVICE, "ERROR! Hardware device is not supported by this software."},
    {bios::BIOS_ERR_UNSUPPORTED_DEVICE, "ERROR! Hardware device is not supported by this software."},
    {ee::EE_ERR_READ, "ERROR! Data from the serial EEPROM couldn't be read."},
    {bios::BIOS_ERR_BAD_PINS, "ERROR! The product information structure in the\n       current BIOS is unrecognizable."},
    {bios::BIOS_ERR_NO_MCS, "ERROR! The Medical Calibration Structure (MCS) couldn't be found."},
    {bios::BIOS_ERR_BAD_MCS, "ERROR! The Medical Calibration Structure (MCS) in the\n       current BIOS is unrecognizable."},
};

// The commands of the line, in slot order, then the programming phase.
int runCommands(ConsoleContextPtr& main, const bios::BoardTopology& topology) {
  // Starting at 0 means a line whose slots all continue, such as Fake and Force alone, ends with r
  // 0 and the invalid-line message.
  int r = 0;
  ProgramRequests requests;
  ConsoleContextPtr companion;
  for (int slot = 0; slot < main->commands.count; ++slot) {
    const auto kind = static_cast<CommandKind>(main->commands.kinds[slot]);
    // The slot's first name; a copy, since a step may replace the context.
    const char* field = main->commands.names[slot][0];
    const std::string name(field, std::find(field, field + kNameSize, '\0'));
    switch (kind) {
      case Device: r = 1; break;
      case Query: showBoardInfo(*main); r = 1; break;
      case Fake:
      // These kinds do nothing here and skip the check below, so r keeps what the previous slot
      // left.
      case Force: continue;
      case Update:
        r = loadBiosFile(*main, name.c_str(), true, false);
        requests.main = true;
        break;
      case TvStandard:
        r = setTvStandard(*main, main->commands.values[slot]);
        requests.main = true;
        break;
      case Install: r = installBios(main, companion, name.c_str(), topology, requests); break;
      case Parameters: r = setParameters(main, companion, slot, topology, requests); break;
      case LoadMcs:
        r = refuseLoadMcs(*main);
        // Clears any write request an earlier slot made.
        requests.main = false;
        break;
      case DumpPins: r = dumpPinsFile(*main, name.c_str()); break;
      case ShowPins: r = showPins(*main); break;
      case DumpMcs: r = dumpMcs(*main, name.c_str()); break;
      case Backup: r = backupBios(*main, name.c_str()); break;
      case Scan: r = listBoards(*main); break;
      case DumpTail: r = dumpTail(*main, name.c_str()); break;
    }
    // The first step that does not return 1 ends the loop; later slots never run.
    if (r != 1) break;
  }

  if (r == 1 && requests.main) {
    const bool withCompanion = requests.companion && companion != nullptr;
    // The main board's write is the last, with the success message and restart advice, only when
    // no companion write follows it.
    const int mainResult = programBoard(*main, !withCompanion);
    // A companion is written only after its main board took the new BIOS, so
    // a failure is never followed by the success message.
    const int companionResult = withCompanion && mainResult == 1 ? programBoard(*companion, true) : 1;
    // A board left without its new BIOS must not end the run as a success;
    // the failure has been reported already, so the code is no reason for
    // the invalid command line message either.
    const int failed = mainResult != 1 ? mainResult : companionResult;
    if (failed != 1) r = failed != 0 ? failed : ee::EE_ERR_PROGRAM;
  }
  // Frees the companion's context, and with it its BIOS context, before the messages; the main
  // context stays with the caller.
  companion.reset();
  // A result of 0 is reported as an invalid line, followed by the note when a step left one.
  if (r == 0) {
    writeErrFormat(*main, "%s\n\n", kInvalidCommandLine);
    if (!main->note.empty()) writeErrFormat(*main, "%s\n\n", main->note.c_str());
  }
  return r;
}

}  // namespace

void writeOutText(const ConsoleContext& context, const char* text) { context.out(context.outUser, text); }
void writeErrText(const ConsoleContext& context, const char* text) { context.err(context.errUser, text); }

void writeOutFormat(const ConsoleContext& context, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  writeFormatted(context.out, context.outUser, format, args);
  va_end(args);
}

void writeErrFormat(const ConsoleContext& context, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  writeFormatted(context.err, context.errUser, format, args);
  va_end(args);
}

ConsoleSession& consoleSession() {
  static ConsoleSession session;
  return session;
}

std::string fileProblemText(const char* name, const platform::FileProblem& problem) {
  const std::string quoted = std::string("\"") + name + "\"";
  switch (problem.kind) {
    case platform::FileProblem::Folder: return quoted + " is a folder, not a file.";
    case platform::FileProblem::NotRegular: return quoted + " is not a regular file; it was left as it was.";
    case platform::FileProblem::System: return quoted + ": " + problem.detail + ".";
    case platform::FileProblem::None: break;
  }
  return {};
}

bool hasCommand(const CommandTable& table, CommandKind kind) {
  // The bound on kMaxCommands keeps a count above 4 from reading past the table's arrays.
  for (int slot = 0; slot < table.count && slot < kMaxCommands; ++slot)
    if (table.kinds[slot] == kind) return true;
  return false;
}

int consoleOpen(ConsoleContext* context, PciLocation location, OutputFn out, void* outUser, OutputFn err,
                void* errUser) {
  if (context == nullptr) return CONSOLE_ERR_NO_CONTEXT;
  *context = ConsoleContext{};
  // A null callback becomes noOutput with a null user value.
  context->out = out != nullptr ? out : noOutput;
  context->outUser = out != nullptr ? outUser : nullptr;
  context->err = err != nullptr ? err : noOutput;
  context->errUser = err != nullptr ? errUser : nullptr;

  // A nonzero location must be a supported board; a zero location is replaced by the first board
  // the scan finds.
  if (location != 0) {
    if (!bios::classifyBoard(location)) {
      writeErrFormat(*context, "%s\n\n", "ERROR! Hardware device is not supported by this software.");
      consoleClose(context);
      return CONSOLE_ERR_UNSUPPORTED_DEVICE;
    }
  } else {
    PciLocation table[bios::kMaxBoards] = {};
    std::uint32_t count = 0;
    if (!bios::scanBoards(table, &count)) {
      writeErrFormat(*context, "%s\n\n",
                     "ERROR! No Tarvik graphics hardware supported by this\n"
                     "       software was detected in your system.");
      consoleClose(context);
      return CONSOLE_ERR_NO_HARDWARE;
    }
    location = table[0];
  }
  context->location = location;
  const int result = attachBios(*context);
  // Every failure path of this function closes the context before returning.
  if (result != 1) consoleClose(context);
  return result;
}

int consoleReopen(ConsoleContext* context, PciLocation location) {
  if (context == nullptr) return CONSOLE_ERR_NO_CONTEXT;
  context->location = location;
  // The old BIOS context is freed before the new one is opened; a failed open writes its message
  // and returns its code.
  context->bios.reset();
  return attachBios(*context);
}

int consoleClose(ConsoleContext* context) {
  if (context == nullptr) return CONSOLE_ERR_NO_CONTEXT;
  context->bios.reset();
  // Always 1 for a non-null context; a second close resets an empty handle and changes nothing.
  return 1;
}

int reportBiosError(const ConsoleContext& context, int code) {
  for (const Message& message : kBiosMessages) {
    if (message.code != code) continue;
    writeErrFormat(context, "%s\n\n", message.text);
    return 1;
  }
  return 0;
}

bool parseCommandLine(ConsoleContext* context, const char* line) {
  // Uses the host's line rules and no diagnosis; the context must not be null.
  return parseCommandLine(&context->commands, line);
}

void reportInvalidLine(const ConsoleContext& context, const LineDiagnosis& why) {
  writeErrFormat(context, "%s\n\n", kInvalidCommandLine);
  if (!why.text.empty()) writeErrFormat(context, "%s\n\n", why.text.c_str());
}

int runCommandLine(ConsoleContextPtr& context, const char* line) {
  if (context == nullptr) return CONSOLE_ERR_NO_CONTEXT;
  bios::BoardTopology topology;
  // The topology is scanned before parsing and handed to the steps that may move to another board.
  bios::scanTopology(&topology);
  LineDiagnosis why;
  if (!parseCommandLine(&context->commands, line, &why)) {
    reportInvalidLine(*context, why);
    return CONSOLE_ERR_COMMAND_LINE;
  }

  int result = 1;
  bool deviceGiven = false;
  const CommandTable& commands = context->commands;
  for (int slot = 0; slot < commands.count; ++slot) {
    if (commands.kinds[slot] != Device) continue;
    deviceGiven = true;
    const auto location = static_cast<PciLocation>(commands.values[slot]);
    // Only a location that differs from the open one reopens; each reopen's result replaces the
    // one before it.
    if (location != context->location) result = consoleReopen(context.get(), location);
  }
  // Without a /dev slot the context is reopened on the topology's first board even when already
  // there; with no boards found it stays where consoleOpen put it.
  if (!deviceGiven && topology.count > 0) result = consoleReopen(context.get(), topology.locations[0]);
  // A failed reopen ends the run before any command runs.
  if (result != 1) return result;
  return runCommands(context, topology);
}

}  // namespace tvk::quellar
