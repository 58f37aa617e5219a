// Commands that save what a board holds into a file without changing the
// board: the whole serial EEPROM (-o), the product information as parameter
// text (-d), the medical calibration structure (-dmcs) and the tail block
// (-mcd); and the refused loading of a calibration structure (-mcs). A file
// that cannot be written completely is deleted, so no partial file stays.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "console_commands.h"
#include "console_files.h"

namespace tvk::quellar {

namespace {

constexpr std::uint32_t kPinsTextFileSize = 10240;
constexpr std::uint32_t kMcsBufferSize = 4096;

int reportCreated(const ConsoleContext& context, const char* name) {
  writeOutFormat(context, "%s %s\n\n", kFileCreated, name);
  return 1;
}

void reportNotCreated(const ConsoleContext& context, const char* name) {
  writeErrFormat(context, "%s %s\n\n", kFileNotCreated, name);
}

// The file did not take everything written to it: it is deleted.
int reportDiskFull(const ConsoleContext& context, File& file, const char* name) {
  closeAndDelete(file, name);
  writeErrFormat(context, "%s %s\n %s\n\n", kFileNotCreated, name, kDiskFull);
  return 0;
}

// A BIOS-layer failure before anything was written: the file goes, and the
// message is the code's own or the "couldn't be created" one.
int reportReadFailure(const ConsoleContext& context, File& file, const char* name, int code) {
  closeAndDelete(file, name);
  if (reportBiosError(context, code) == 0) reportNotCreated(context, name);
  return code;
}

// Every dump starts with the board report, then creates its file; a file
// that cannot be created has been reported when this returns null.
File startDump(ConsoleContext& context, const char* name, FileMode mode) {
  showBoardInfo(context);
  File file = createFile(name, mode);
  if (file == nullptr) reportNotCreated(context, name);
  return file;
}

// Reads a written file back: true when it starts with what was written, or
// when it cannot be opened again (then it is not checked).
bool readsBack(const char* name, FileMode mode, std::string_view written, File& check) {
  check = openForReading(name, mode);
  if (check == nullptr) return true;
  const std::vector<char> back = readWholeFile(check.get());
  return back.size() >= written.size() && std::equal(written.begin(), written.end(), back.begin());
}

}  // namespace

int backupBios(ConsoleContext& context, const char* fileName) {
  showBoardInfo(context);
  File file = createFile(fileName, FileMode::Binary);
  if (file == nullptr) return 0;
  std::vector<std::uint8_t> flash(context.flashInfo.partSize);
  const int result =
      bios::biosReadFlash(context.bios.get(), flash.data(), static_cast<std::uint32_t>(flash.size()));
  if (result != 1) return reportReadFailure(context, file, fileName, result);
  for (const std::uint8_t byte : flash)
    if (std::fputc(byte, file.get()) == EOF) return reportDiskFull(context, file, fileName);
  if (!closeFile(file)) return reportDiskFull(context, file, fileName);
  return reportCreated(context, fileName);
}

int dumpPinsFile(ConsoleContext& context, const char* fileName) {
  File file = startDump(context, fileName, FileMode::Text);
  if (file == nullptr) return CONSOLE_ERR_FILE;
  std::string text(kPinsTextFileSize, '\0');
  const int result = bios::biosExportPinsText(context.bios.get(), text.data(), kPinsTextFileSize);
  if (result != 1) return reportReadFailure(context, file, fileName, result);
  text.resize(text.find('\0'));
  const bool written = std::fputs(text.c_str(), file.get()) >= 0;
  if (!closeFile(file) || !written) return reportDiskFull(context, file, fileName);
  File check;
  if (!readsBack(fileName, FileMode::Text, text, check)) return reportDiskFull(context, check, fileName);
  return reportCreated(context, fileName);
}

int dumpMcs(ConsoleContext& context, const char* fileName) {
  File file = startDump(context, fileName, FileMode::Binary);
  if (file == nullptr) return CONSOLE_ERR_FILE;
  std::array<std::uint8_t, kMcsBufferSize> mcs{};
  std::uint32_t length = 0;
  const int result = bios::biosGetMcs(context.bios.get(), mcs.data(), kMcsBufferSize, &length);
  if (result != 1) return reportReadFailure(context, file, fileName, result);
  const bool written = std::fwrite(mcs.data(), 1, length, file.get()) == length;
  if (!closeFile(file) || !written) return reportDiskFull(context, file, fileName);
  return reportCreated(context, fileName);
}

int dumpTail(ConsoleContext& context, const char* fileName) {
  File file = startDump(context, fileName, FileMode::Binary);
  if (file == nullptr) return CONSOLE_ERR_FILE;
  std::array<char, bios::kTailBlockSize> tail{};
  const int result =
      bios::biosGetTail(context.bios.get(), reinterpret_cast<std::uint8_t*>(tail.data()), bios::kTailBlockSize);
  if (result != 1) return reportReadFailure(context, file, fileName, result);
  const bool written = std::fwrite(tail.data(), 1, tail.size(), file.get()) == tail.size();
  if (!closeFile(file) || !written) return reportDiskFull(context, file, fileName);
  File check;
  if (!readsBack(fileName, FileMode::Binary, std::string_view(tail.data(), tail.size()), check))
    return reportDiskFull(context, check, fileName);
  return reportCreated(context, fileName);
}

int refuseLoadMcs(ConsoleContext& context) {
  writeErrFormat(context, "%s\n\n", kInvalidCommandLine);
  return CONSOLE_ERR_COMMAND_LINE;
}

}  // namespace tvk::quellar
