// The serial EEPROM of one board: the SPI flash part wired to the graphics
// chip, reached by toggling the SPI lines that the chip exposes as bits of
// one of its registers. The caller allocates eeObjectSize() bytes, eeInit
// fills them and attaches the board, eeRelease restores the board, and the
// caller frees the memory. Every entry point returns 1 on success or one of
// the EE_ERR_* codes; nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hwaccess.h"

namespace tvk::ee {

// Status codes of this layer (1 is success).
inline constexpr int EE_OK = 1;
inline constexpr int EE_ERR_NULL_OBJECT = 10000;
inline constexpr int EE_ERR_UNSUPPORTED_DEVICE = 10001;
inline constexpr int EE_ERR_FLASH_NOT_FOUND = 10003;
inline constexpr int EE_ERR_READ = 10004;
inline constexpr int EE_ERR_PROGRAM = 10005;

inline constexpr std::size_t kPartNameSize = 64;
using PartName = std::array<char, kPartNameSize>;

struct SerialEeprom;

// Progress of a program operation: (bytes done, total bytes, context).
using ProgressFn = void (*)(std::uint32_t done, std::uint32_t total, void* context);
// Write-protect line: flag 0 releases the line, any other value sets it.
using WriteProtectFn = void (*)(SerialEeprom* ee, int protect);
// One change of one line of the serial bus.
using LineFn = void (*)(SerialEeprom* ee);
// Samples one line: stores 0 or 1 into *out and returns it.
using LineReadFn = std::uint8_t (*)(SerialEeprom* ee, std::uint8_t* out);
// Identification of the flash part: 1 when a supported part answered.
using IdentifyFn = int (*)(SerialEeprom* ee);
// Read of `length` bytes from `address`: 1 or 0.
using ReadFn = int (*)(SerialEeprom* ee, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer);
// Program of the whole part from `data`: 1 or 0.
using ProgramFn = int (*)(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t start, std::uint32_t length);

// One board's serial EEPROM. A plain record whose first field is the board's
// PCI location, so the configuration wrappers of the hardware layer apply to
// it. The line operations and the algorithm entries are installed when the
// board is attached; the algorithms reach the part only through them.
struct SerialEeprom {
  hw::PciLocation device;          // the board, set by eeInit
  hw::HwLinear regWindow;          // mapped register window, 0 while not mapped
  std::uint16_t pciDeviceId;       // graphics chip's PCI device ID
  std::uint8_t savedPciCommand;    // command byte as found, written back at release
  std::uint32_t flashManufacturer; // identified part's manufacturer byte, 0 before
  std::uint32_t flashDevice;       // identified part's device byte, 0 when not used
  PartName partName;               // NUL-terminated, "Unknown" until identified
  std::uint32_t programUnit;       // data bytes per program step: 256 or 1
  std::uint32_t partSize;          // bytes
  ProgressFn progressFn;           // null: no progress reports
  void* progressContext;           // third argument of progressFn
  WriteProtectFn writeProtect;
  LineFn enableOff;
  LineFn enableOn;
  LineFn clockLow;
  LineFn clockHigh;
  LineFn dataOutLow;
  LineFn dataOutHigh;
  LineFn selectOn;
  LineFn selectOff;
  LineReadFn readEnable;
  LineReadFn readDataIn;
  IdentifyFn identify;
  ReadFn readFn;
  ProgramFn programFn;
  // 1 when the last program operation sent the block protection back but
  // the part did not take it: the part was left writable.
  std::int32_t leftUnprotected;
};

// What callers learn about the attached part.
// The board of an object, for the configuration wrappers of the hardware table.
inline hw::PciLocation pciLocationOf(const SerialEeprom& ee) { return ee.device; }

struct SerialEepromInfo {
  hw::PciLocation device;
  PartName partName;
  std::uint32_t programUnit;
  std::uint32_t partSize;
};

// Bytes a caller allocates for one SerialEeprom.
std::size_t eeObjectSize();

// Initialises the caller's object for the board at `device`, attaches it and
// identifies its flash part: 1, EE_ERR_UNSUPPORTED_DEVICE or
// EE_ERR_FLASH_NOT_FOUND (also when the register window cannot be mapped).
// On any result but 1 the object is already released.
[[nodiscard]] int eeInit(SerialEeprom* ee, hw::PciLocation device);
// Maps the window, installs the operations and identifies the part.
[[nodiscard]] int eeAttach(SerialEeprom* ee);
// Restores the board's command byte and unmaps the window.
int eeRelease(SerialEeprom* ee);
// Installs the progress callback (null switches reports off).
int eeSetProgress(SerialEeprom* ee, ProgressFn fn, void* context);
// Copies the part's descriptor into `info`.
int eeGetInfo(const SerialEeprom* ee, SerialEepromInfo* info);
// Reads `length` bytes from `address`: 1 or EE_ERR_READ.
[[nodiscard]] int eeRead(SerialEeprom* ee, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer);
// Erases, programs and verifies the whole part: 1 or EE_ERR_PROGRAM. Only a
// start of 0 with a length of the part's size is accepted.
[[nodiscard]] int eeProgram(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t start, std::uint32_t length);
// 1 when the last eeProgram could not restore the block protection it had
// lifted (the status read back did not show it), so the part was left
// writable; 0 otherwise, also for a null object.
[[nodiscard]] int eeLeftUnprotected(const SerialEeprom* ee);

}  // namespace tvk::ee
