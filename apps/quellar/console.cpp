#include "console.h"

#include <cstring>

namespace tvk::quellar {

namespace {
void noOutput(std::uint32_t, const char*) {}
}  // namespace

void writeOutText(const ConsoleContext* context, const std::string& text) {
  context->out(context->outUser, text.c_str());
}

void writeErrText(const ConsoleContext* context, const std::string& text) {
  context->err(context->errUser, text.c_str());
}

int consoleOpen(ConsoleContext* context, PciLocation location, OutputFn out, std::uint32_t outUser,
                OutputFn err, std::uint32_t errUser) {
  if (context == nullptr) return CONSOLE_ERR_NO_CONTEXT;
  std::memset(context, 0, sizeof *context);
  context->out = out != nullptr ? out : noOutput;
  context->outUser = out != nullptr ? outUser : 0;
  context->err = err != nullptr ? err : noOutput;
  context->errUser = err != nullptr ? errUser : 0;

  if (location == 0) {
    PciLocation table[bios::kMaxBoards];
    std::uint32_t count = 0;
    if (!bios::scanBoards(table, &count)) {
      writeErrText(context,
                   "ERROR! No Tarvik graphics hardware supported by this\n"
                   "       software was detected in your system.\n\n");
      consoleClose(context);
      return CONSOLE_ERR_NO_HARDWARE;
    }
    location = table[0];
  }
  // Boards cannot be opened before the BIOS layer exists.
  writeErrText(context, "ERROR! Hardware device is not supported by this software.\n\n");
  consoleClose(context);
  return CONSOLE_ERR_UNSUPPORTED_DEVICE;
}

int consoleClose(ConsoleContext* context) {
  if (context == nullptr) return CONSOLE_ERR_NO_CONTEXT;
  return 1;
}

int runCommandLine(ConsoleContext** context, const char*) {
  if (context == nullptr || *context == nullptr) return CONSOLE_ERR_NO_CONTEXT;
  writeErrText(*context, "ERROR! Invalid command line.\n\n");
  return CONSOLE_ERR_COMMAND_LINE;
}

}  // namespace tvk::quellar
