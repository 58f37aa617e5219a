// The SerialEeprom object: its life cycle, the register window, the line
// operations and the byte transfer on the serial bus.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>

#include "eeprom_internal.h"

// The fix tools' build defines this as 1.
#ifndef TVK_FIXTOOLS_PROFILE
#define TVK_FIXTOOLS_PROFILE 0
#endif

namespace tvk::ee {

// Callers allocate the object as plain bytes.
static_assert(std::is_trivially_copyable_v<SerialEeprom> && std::is_trivially_destructible_v<SerialEeprom>);

namespace {

// Placed in partName by eeInit and kept until identification overwrites it. Its 7 characters sit
// well inside the 64-byte field, whose other bytes stay zero from value-initialisation.
constexpr std::string_view kUnknownPart = "Unknown";

// One line change: read SPI_CTL, write it back with `Mask` set or cleared.
template <std::uint32_t Mask, bool Set>
void changeLine(SerialEeprom* ee) {
  // Read-modify-write keeps every other bit of SPI_CTL as it was, so changing the clock never
  // disturbs the data-out, select or enable lines.
  std::uint32_t value = 0;
  hw::hw.memReadDword(ee->regWindow, kSpiCtl, &value);
  hw::hw.memWriteDword(ee->regWindow, kSpiCtl, Set ? (value | Mask) : (value & ~Mask));
}

// Samples one bit of SPI_CTL and normalises it: a set kSpiDataIn bit (0x10000) yields 1 rather
// than 0x10000, so callers can shift the result straight into a byte.
template <std::uint32_t Mask>
std::uint8_t sampleLine(SerialEeprom* ee, std::uint8_t* out) {
  std::uint32_t value = 0;
  hw::hw.memReadDword(ee->regWindow, kSpiCtl, &value);
  *out = (value & Mask) != 0 ? 1 : 0;
  return *out;
}

}  // namespace

bool eeIsSupportedDevice(std::uint16_t pciDeviceId) { return chips::findChip(pciDeviceId) != nullptr; }

namespace line {
void enableOff(SerialEeprom* ee) { changeLine<kSpiEnable, false>(ee); }
void enableOn(SerialEeprom* ee) { changeLine<kSpiEnable, true>(ee); }
void clockLow(SerialEeprom* ee) { changeLine<kSpiClock, false>(ee); }
void clockHigh(SerialEeprom* ee) { changeLine<kSpiClock, true>(ee); }
void dataOutLow(SerialEeprom* ee) { changeLine<kSpiDataOut, false>(ee); }
void dataOutHigh(SerialEeprom* ee) { changeLine<kSpiDataOut, true>(ee); }
// Select is active low at the register: selectOn clears kSpiSelectInactive and selectOff sets it.
void selectOn(SerialEeprom* ee) { changeLine<kSpiSelectInactive, false>(ee); }
void selectOff(SerialEeprom* ee) { changeLine<kSpiSelectInactive, true>(ee); }
std::uint8_t readEnable(SerialEeprom* ee, std::uint8_t* out) { return sampleLine<kSpiEnable>(ee, out); }
std::uint8_t readDataIn(SerialEeprom* ee, std::uint8_t* out) { return sampleLine<kSpiDataIn>(ee, out); }

// A nonzero protect clears both kWpRelease bits, asserting the line; 0 sets them, releasing it.
void writeProtect(SerialEeprom* ee, int protect) {
  std::uint32_t value = 0;
  hw::hw.memReadDword(ee->regWindow, kWpCtl, &value);
  hw::hw.memWriteDword(ee->regWindow, kWpCtl, protect == 0 ? (value | kWpRelease) : (value & ~kWpRelease));
}
}  // namespace line

// The algorithms drive the bus only through these pointers, so this must run before identify or
// any spi* call on the object.
void eeInstallLineOps(SerialEeprom* ee) {
  ee->enableOff = line::enableOff;
  ee->enableOn = line::enableOn;
  ee->clockLow = line::clockLow;
  ee->clockHigh = line::clockHigh;
  ee->dataOutLow = line::dataOutLow;
  ee->dataOutHigh = line::dataOutHigh;
  ee->selectOn = line::selectOn;
  ee->selectOff = line::selectOff;
  ee->readEnable = line::readEnable;
  ee->readDataIn = line::readDataIn;
}

// The byte is saved whether or not it changes, so eeRestoreCommand always has the value as found.
// The write happens only when Memory Space was off.
void eeEnableMemorySpace(SerialEeprom* ee) {
  hw::objCfgRead8(ee, kCfgCommand, &ee->savedPciCommand);
  if ((ee->savedPciCommand & kCommandMemorySpace) == 0) {
    hw::objCfgWrite8(ee, kCfgCommand, ee->savedPciCommand | kCommandMemorySpace);
  }
}

// Writes the saved byte back even when eeEnableMemorySpace changed nothing, which then rewrites
// the same value.
void eeRestoreCommand(SerialEeprom* ee) { hw::objCfgWrite8(ee, kCfgCommand, ee->savedPciCommand); }

// The window normally sits behind BAR1 (0x14). When the chip table marks the chip bar64Tested and
// BAR0's type bits (bits 1-2) read 0x4, BAR0 is 64 bits wide and occupies 0x10 and 0x14, so the
// window's BAR moves to 0x18.
int eeMapRegisters(SerialEeprom* ee) {
  std::uint32_t windowBar = kCfgBar1;
  const chips::Chip* chip = chips::findChip(ee->pciDeviceId);
  if (chip != nullptr && chip->bar64Tested) {
    std::uint32_t bar0 = 0;
    hw::objCfgRead32(ee, kCfgBar0, &bar0);
    if ((bar0 & kBarTypeMask) == kBarType64) windowBar = kCfgBar2;
  }
  std::uint32_t bar = 0;
  hw::objCfgRead32(ee, windowBar, &bar);
  // Clearing the low 13 bits drops the BAR's flag bits and aligns to 8 KiB: 0xE0001008 becomes
  // 0xE0000000.
  const std::uint32_t base = bar & ~kWindowAlignMask;
  // A BAR that reads 0 (unassigned, or a failed read) would map the first
  // page of physical memory and the line changes would write into it.
  if (base == 0) return 0;
  ee->regWindow = hw::hw.memMap(base, kWindowMapLength);
  return ee->regWindow != 0 ? 1 : 0;
}

// Once the window is 0 a repeated call does nothing, so eeRelease may follow a failed map.
void eeUnmapRegisters(SerialEeprom* ee) {
  if (ee->regWindow == 0) return;
  hw::hw.memUnmap(ee->regWindow);
  ee->regWindow = 0;
}

std::size_t eeObjectSize() { return sizeof(SerialEeprom); }

int eeInit(SerialEeprom* ee, hw::PciLocation device) {
  if (ee == nullptr) return EE_ERR_NULL_OBJECT;
  // Value-initialised: every byte zero, and the object's life begins here
  // in the caller's storage.
  std::construct_at(ee);
  // The terminator comes from the bytes zeroed by construct_at.
  std::copy(kUnknownPart.begin(), kUnknownPart.end(), ee->partName.begin());
  ee->device = device;
  // The device ID decides in eeAttach whether the board is served and in eeMapRegisters which BAR
  // holds the window.
  hw::objCfgRead16(ee, kCfgDeviceId, &ee->pciDeviceId);
  ee->progressFn = nullptr;
  ee->progressContext = nullptr;
  eeEnableMemorySpace(ee);
  // On failure eeRelease restores the command byte changed just above and unmaps any window. The
  // caller gets back an object that holds nothing.
  const int attached = eeAttach(ee);
  if (attached != EE_OK) {
    eeRelease(ee);
    return attached;
  }
  return EE_OK;
}

int eeAttach(SerialEeprom* ee) {
  if (ee == nullptr) return EE_ERR_NULL_OBJECT;
  if (!eeIsSupportedDevice(ee->pciDeviceId)) return EE_ERR_UNSUPPORTED_DEVICE;
  // Nothing on the board can be identified without its window.
  if (eeMapRegisters(ee) == 0) return EE_ERR_FLASH_NOT_FOUND;
  ee->writeProtect = line::writeProtect;
  eeInstallLineOps(ee);
  ee->identify = flashIdentify;
  // flashIdentify installs readFn and programFn only on success. Any other result leaves them
  // null, and the window stays mapped until eeInit's release.
  return ee->identify(ee) == 1 ? EE_OK : EE_ERR_FLASH_NOT_FOUND;
}

int eeRelease(SerialEeprom* ee) {
  if (ee == nullptr) return EE_ERR_NULL_OBJECT;
  eeRestoreCommand(ee);
  eeUnmapRegisters(ee);
  return EE_OK;
}

int eeSetProgress(SerialEeprom* ee, ProgressFn fn, void* context) {
  if (ee == nullptr) return EE_ERR_NULL_OBJECT;
  ee->progressFn = fn;
  ee->progressContext = context;
  return EE_OK;
}

int eeGetInfo(const SerialEeprom* ee, SerialEepromInfo* info) {
  if (ee == nullptr || info == nullptr) return EE_ERR_NULL_OBJECT;
  info->device = ee->device;
  // The name up to and including its terminator, never past the field.
  const auto end = std::find(ee->partName.begin(), ee->partName.end() - 1, '\0');
  const auto copied = std::copy(ee->partName.begin(), end, info->partName.begin());
  *copied = '\0';
  info->programUnit = ee->programUnit;
  info->partSize = ee->partSize;
  return EE_OK;
}

// A released object (or one never attached) has no window: its entries
// would reach unmapped memory, so they fail instead, as does a missing
// buffer.
int eeRead(SerialEeprom* ee, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer) {
  if (ee == nullptr) return EE_ERR_NULL_OBJECT;
  // A null buffer is accepted only for a zero length, where readFn writes nothing.
  if (ee->regWindow == 0 || ee->readFn == nullptr || (buffer == nullptr && length != 0)) return EE_ERR_READ;
  return ee->readFn(ee, address, length, buffer) == 1 ? EE_OK : EE_ERR_READ;
}

int eeProgram(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t start, std::uint32_t length) {
  if (ee == nullptr) return EE_ERR_NULL_OBJECT;
  // Cleared before the checks, so a rejected call never reports the previous operation's result.
  ee->leftUnprotected = 0;
  if (ee->regWindow == 0 || ee->programFn == nullptr || data == nullptr) return EE_ERR_PROGRAM;
  return ee->programFn(ee, data, start, length) == 1 ? EE_OK : EE_ERR_PROGRAM;
}

int eeLeftUnprotected(const SerialEeprom* ee) { return ee != nullptr && ee->leftUnprotected != 0 ? 1 : 0; }

// An enable bit already set means the bus is held elsewhere, and then no line is touched. Clock
// low and select inactive are set before enable, so the bus starts idle when claimed.
int spiBegin(SerialEeprom* ee) {
  std::uint8_t held = 0;
  ee->readEnable(ee, &held);
  if (held != 0) return 0;
  ee->clockLow(ee);
  ee->selectOff(ee);
  ee->enableOn(ee);
  return 1;
}

void spiEnd(SerialEeprom* ee) { ee->enableOff(ee); }

void spiSelect(SerialEeprom* ee) { ee->selectOn(ee); }

void spiDeselect(SerialEeprom* ee) { ee->selectOff(ee); }

// Bits leave most significant first: each is put on data-out while the clock is low and presented
// on the rising edge. Only bit 0x80 is ever tested, so bits above the low eight never reach the
// wire; sendAddressed relies on this when it passes address >> 8 unmasked. For 0x03 the line is
// low for six clocks, then high for two.
void spiWriteByte(SerialEeprom* ee, std::uint32_t byte) {
  for (int bit = 0; bit < 8; ++bit) {
    ee->clockLow(ee);
    if ((byte & 0x80) != 0) {
      ee->dataOutHigh(ee);
    } else {
      ee->dataOutLow(ee);
    }
    ee->clockHigh(ee);
    byte <<= 1;
  }
  // Leaves the clock low, the idle level spiBegin also sets.
  ee->clockLow(ee);
}

// Data-in is sampled after each rising edge and its bit placed from 7 down to 0, so the first bit
// read is the most significant. The bits 1,0,1,0,0,0,0,0 give 0xA0.
std::uint8_t spiReadByte(SerialEeprom* ee) {
  std::uint8_t result = 0;
  for (int bit = 7; bit >= 0; --bit) {
    ee->clockLow(ee);
    ee->clockHigh(ee);
    std::uint8_t level = 0;
    result = static_cast<std::uint8_t>(result | ee->readDataIn(ee, &level) << bit);
  }
  ee->clockLow(ee);
  return result;
}

}  // namespace tvk::ee
