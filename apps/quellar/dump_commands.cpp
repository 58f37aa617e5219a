// Commands that save what a board holds into a file without changing the
// board: the whole serial EEPROM (-o), the product information as parameter
// text (-d), the medical calibration structure (-dmcs) and the tail block
// (-mcd); and the refused loading of a calibration structure (-mcs). A file
// is written beside its target and takes the target's place only when it is
// complete, so a failed command leaves no partial file and never destroys an
// earlier one.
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

// The target is a folder or a device: refused with the "couldn't be
// created" message and the reason, and left alone.
bool refusedTarget(const ConsoleContext& context, const OutputFile& file, const char* name) {
  const platform::FileProblem::Kind kind = file.problem().kind;
  if (kind != platform::FileProblem::Folder && kind != platform::FileProblem::NotRegular) return false;
  reportNotCreated(context, name);
  writeErrFormat(context, "%s\n\n", fileProblemText(name, file.problem()).c_str());
  return true;
}

// The file did not take everything written to it: it goes, and the target
// stays as it was.
int reportDiskFull(const ConsoleContext& context, OutputFile& file, const char* name) {
  file.discard();
  writeErrFormat(context, "%s %s\n %s\n\n", kFileNotCreated, name, kDiskFull);
  return 0;
}

// A BIOS-layer failure before anything was written: the file goes, and the
// message is the code's own or the "couldn't be created" one.
int reportReadFailure(const ConsoleContext& context, OutputFile& file, const char* name, int code) {
  file.discard();
  if (reportBiosError(context, code) == 0) reportNotCreated(context, name);
  return code;
}

// Every dump starts with the board report, then creates its file; a file
// that cannot be created has been reported when this returns an empty one.
OutputFile startDump(ConsoleContext& context, const char* name, FileMode mode) {
  showBoardInfo(context);
  OutputFile file(name, mode);
  if (!file && !refusedTarget(context, file, name)) {
    reportNotCreated(context, name);
    writeErrFormat(context, "%s\n\n", fileProblemText(name, file.problem()).c_str());
  }
  return file;
}

// Reads the closed file back: true when it starts with what was written, or
// when it cannot be opened again (then it is not checked).
bool readsBack(const OutputFile& file, FileMode mode, std::string_view written) {
  const File check = openForReading(file.tempPath().c_str(), mode);
  if (check == nullptr) return true;
  const std::vector<char> back = readWholeFile(check.get());
  return back.size() >= written.size() && std::equal(written.begin(), written.end(), back.begin());
}

// Closes, checks and puts the file in place; the "not enough space" message
// when any of it fails.
int finish(const ConsoleContext& context, OutputFile& file, const char* name, bool written, FileMode mode,
           std::string_view check) {
  if (!file.close() || !written) return reportDiskFull(context, file, name);
  if (!check.empty() && !readsBack(file, mode, check)) return reportDiskFull(context, file, name);
  if (!file.commit()) return reportDiskFull(context, file, name);
  return reportCreated(context, name);
}

}  // namespace

int backupBios(ConsoleContext& context, const char* fileName) {
  showBoardInfo(context);
  OutputFile file(fileName, FileMode::Binary);
  if (!file) {
    // Only a refused target has a message here; the run's invalid-line
    // message is followed by the reason.
    if (!refusedTarget(context, file, fileName)) context.note = fileProblemText(fileName, file.problem());
    return 0;
  }
  std::vector<std::uint8_t> flash(context.flashInfo.partSize);
  const int result =
      bios::biosReadFlash(context.bios.get(), flash.data(), static_cast<std::uint32_t>(flash.size()));
  if (result != 1) return reportReadFailure(context, file, fileName, result);
  for (const std::uint8_t byte : flash)
    if (std::fputc(byte, file.get()) == EOF) return reportDiskFull(context, file, fileName);
  return finish(context, file, fileName, true, FileMode::Binary, {});
}

int dumpPinsFile(ConsoleContext& context, const char* fileName) {
  OutputFile file = startDump(context, fileName, FileMode::Text);
  if (!file) return CONSOLE_ERR_FILE;
  std::string text(kPinsTextFileSize, '\0');
  const int result = bios::biosExportPinsText(context.bios.get(), text.data(), kPinsTextFileSize);
  if (result != 1) return reportReadFailure(context, file, fileName, result);
  text.resize(text.find('\0'));
  const bool written = std::fputs(text.c_str(), file.get()) >= 0;
  return finish(context, file, fileName, written, FileMode::Text, text);
}

int dumpMcs(ConsoleContext& context, const char* fileName) {
  OutputFile file = startDump(context, fileName, FileMode::Binary);
  if (!file) return CONSOLE_ERR_FILE;
  std::array<std::uint8_t, kMcsBufferSize> mcs{};
  std::uint32_t length = 0;
  const int result = bios::biosGetMcs(context.bios.get(), mcs.data(), kMcsBufferSize, &length);
  if (result != 1) return reportReadFailure(context, file, fileName, result);
  const bool written = std::fwrite(mcs.data(), 1, length, file.get()) == length;
  return finish(context, file, fileName, written, FileMode::Binary, {});
}

int dumpTail(ConsoleContext& context, const char* fileName) {
  OutputFile file = startDump(context, fileName, FileMode::Binary);
  if (!file) return CONSOLE_ERR_FILE;
  std::array<char, bios::kTailBlockSize> tail{};
  const int result =
      bios::biosGetTail(context.bios.get(), reinterpret_cast<std::uint8_t*>(tail.data()), bios::kTailBlockSize);
  if (result != 1) return reportReadFailure(context, file, fileName, result);
  const bool written = std::fwrite(tail.data(), 1, tail.size(), file.get()) == tail.size();
  return finish(context, file, fileName, written, FileMode::Binary, std::string_view(tail.data(), tail.size()));
}

int refuseLoadMcs(ConsoleContext& context) {
  writeErrFormat(context, "%s\n\n", kInvalidCommandLine);
  return CONSOLE_ERR_COMMAND_LINE;
}

}  // namespace tvk::quellar
