// Commands that only show information: the board report (-q), the product
// information on the screen (-ds), the board list (-scan) and the report of
// a BIOS file the update commands are about to use.
#include <array>
#include <cstring>
#include <string>

#include "console_commands.h"
#include "image_layout.h"

namespace tvk::quellar {

namespace {

// Printed in place of any board value that could not be read or decoded.
constexpr const char* kUnknown = "Unknown";
constexpr std::uint32_t kPinsBufferSize = 1024;
// showPins allocates one byte more than this limit and prints with the same limit, so the exported
// text always ends in a terminator.
constexpr std::uint32_t kPinsTextScreenSize = 10239;

constexpr const char* kDefaultBoardName = "Tarvik Graphics Card";
constexpr const char* kInitDatWarning =
    "WARNING! The 'init.dat' file containing device names couldn't be\n"
    "opened. As a result the name of your Tarvik product couldn't be\n"
    "determined but this program will otherwise continue normally.\n\n";

// The console's display name of the board (the init.dat warning, once per
// process, goes to the asking context's normal output).
void lookUpModelName(ConsoleContext& asking, PciLocation location, char (&name)[kModelNameSize]) {
  // The name buffer is filled whatever the source. The warned flag lives in the console session,
  // not the context, so a second board or a replaced context does not repeat the warning.
  if (bios::lookupBoardName(location, name, sizeof name, kDefaultBoardName) == bios::NameSource::NoInitDat &&
      !consoleSession().initDatWarned) {
    consoleSession().initDatWarned = true;
    writeOutText(asking, kInitDatWarning);
  }
}

// The serial number from the board's product information, or "Unknown" when
// that cannot be read. Returns the result of the read.
int readBoardSerial(bios::BiosContext* context, PciLocation location, char (&serial)[kSerialNumberSize]) {
  std::array<std::uint8_t, kPinsBufferSize> pins{};
  std::uint32_t length = 0;
  const int result = bios::biosGetPins(context, pins.data(), kPinsBufferSize, &length);
  // Zeroing first makes the shorter "Unknown" end in zeros. The read bytes fill the whole buffer
  // and may leave no terminator, which is why callers print the serial with %.16s.
  std::memset(serial, 0, sizeof serial);
  if (result == 1) {
    std::uint8_t bytes[kSerialNumberSize] = {};
    bios::readSerialNumber(location, std::span<const std::uint8_t>(pins.data(), length), bytes);
    std::memcpy(serial, bytes, sizeof serial);
  } else {
    std::memcpy(serial, kUnknown, std::strlen(kUnknown));
  }
  return result;
}

}  // namespace

// Each call refreshes the context's model name and serial number. listBoards then reuses those
// fields for the current board. Always returns 1, even when values print as Unknown.
int showBoardInfo(ConsoleContext& context) {
  lookUpModelName(context, context.location, context.modelName);
  readBoardSerial(context.bios.get(), context.location, context.serialNumber);

  const PciLocation at = context.location;
  std::string report = "Graphics card information\n";
  char line[256];
  std::snprintf(line, sizeof line, "\t%s\t\t%s\n", "Model:", context.modelName);
  report += line;
  std::snprintf(line, sizeof line, "\t%s\t%.16s\n", "Serial Number:", context.serialNumber);
  report += line;
  std::snprintf(line, sizeof line, "\t%s\t%s %d %s %d %s %d\n", "PCI location:", "Bus:",
                static_cast<int>(hw::pciBus(at)), "Device:", static_cast<int>(hw::pciDevice(at)), "Function:",
                static_cast<int>(hw::pciFunction(at)));
  report += line;
  const bios::BiosIdentity& id = context.identity;
  // An empty product ID marks an identity that was never read, so version and ID are both shown as
  // Unknown.
  if (id.productId[0] == '\0') {
    std::snprintf(line, sizeof line, "\t%s\t%s %s\n\t\t\t%s %s\n", "Graphics BIOS:", "Version:", kUnknown,
                  "Product ID:", kUnknown);
  } else {
    // The version word is split into three numbers. For example, major 1, minor 2 and build 3
    // print as "1.2 - 3", followed by the label.
    std::snprintf(line, sizeof line, "\t%s\t%s %d.%d - %d %.15s\n\t\t\t%s %.7s\n", "Graphics BIOS:", "Version:",
                  static_cast<int>(bios::biosVersionMajor(id.version)),
                  static_cast<int>(bios::biosVersionMinor(id.version)),
                  static_cast<int>(bios::biosVersionBuild(id.version)), id.versionLabel, "Product ID:", id.productId);
  }
  report += line;
  writeOutText(context, report.c_str());

  const ee::SerialEepromInfo& flash = context.flashInfo;
  if (flash.partName[0] == '\0') {
    writeOutFormat(context, "\t%s\t%s %s\n\t\t\t%s %s\n\n", "Serial EEPROM:", "Type:", kUnknown, "Size:", kUnknown);
  } else {
    // Integer division rounds down: a 131072-byte part prints as 128 KBytes.
    writeOutFormat(context, "\t%s\t%s %.63s\n\t\t\t%s %d KBytes\n\n", "Serial EEPROM:", "Type:",
                   flash.partName.data(), "Size:", static_cast<int>(flash.partSize / 1024));
  }
  return 1;
}

int showPins(ConsoleContext& context) {
  showBoardInfo(context);
  std::string text(kPinsTextScreenSize + 1, '\0');
  const int result = bios::biosExportPinsText(context.bios.get(), text.data(), kPinsTextScreenSize);
  if (result == 1) {
    writeOutFormat(context, "%.10239s\n", text.c_str());
    return 1;
  }
  // reportBiosError returns 0 when the code has no message of its own; only then is the generic
  // message written.
  if (reportBiosError(context, result) == 0)
    writeErrFormat(context, "%s\n\n", "ERROR! Product information structure couldn't be displayed.");
  return result;
}

int listBoards(ConsoleContext& context) {
  showBoardInfo(context);
  PciLocation boards[bios::kMaxBoards] = {};
  std::uint32_t count = 0;
  // When no board list can be read, only the blank line follows the report and the command still
  // succeeds.
  if (!bios::scanBoards(boards, &count)) {
    writeOutText(context, "\n");
    return 1;
  }
  writeOutText(context, "Device  Model\n------  -----\n\n");
  int result = 1;
  for (std::uint32_t i = 0; i < count && i < bios::kMaxBoards; ++i) {
    const PciLocation location = boards[i];
    char name[kModelNameSize] = {};
    char serial[kSerialNumberSize] = {};
    // For the current board the fields filled by showBoardInfo are copied, so it is not opened a
    // second time.
    if (location == context.location) {
      std::memcpy(name, context.modelName, sizeof name);
      std::memcpy(serial, context.serialNumber, sizeof serial);
    } else {
      // Whether the open succeeds shows in the product information read.
      bios::BiosContextHandle other = bios::biosNewContext();
      static_cast<void>(bios::biosOpen(other.get(), location));
      lookUpModelName(context, location, name);
      // The result is overwritten for each other board. The command returns the read result of the
      // last such board, or 1 when there is none.
      result = readBoardSerial(other.get(), location, serial);
    }
    // The terminator is forced because the copied name may fill the buffer.
    name[kModelNameSize - 1] = '\0';
    // The location is printed in hexadecimal, as one value rather than as bus, device and
    // function.
    writeOutFormat(context, "%x     %s, #%.16s\n", static_cast<unsigned>(location), name, serial);
  }
  writeOutText(context, "\n");
  return result;
}

bool showFileInfo(const ConsoleContext& context, std::span<const std::uint8_t> image) {
  std::uint32_t version = 0;
  std::array<char, bios::kIdentityLabelSize> label{};
  std::array<char, bios::kProductIdSize> productId{};
  const bool found = bios::biosDecodeVersion(image, version, label, productId) == 1;
  if (!found) {
    // After a failed decode the label and ID are cleared, so the report shows empty fields rather
    // than partly decoded text.
    label.fill('\0');
    productId.fill('\0');
  }
  writeOutFormat(context, "%s\n\t%s\t%d.%d - %d %s\n\t%s\t%s\n\n", "Tarvik BIOS file information", "Version:",
                 static_cast<int>(bios::biosVersionMajor(version)), static_cast<int>(bios::biosVersionMinor(version)),
                 static_cast<int>(bios::biosVersionBuild(version)), label.data(), "Product ID:", productId.data());
  // The report is printed either way; only the return value tells the caller whether the image
  // held a version.
  return found;
}

}  // namespace tvk::quellar
