// Inside the serial EEPROM layer: the board profile, the register bits, the
// line operations installed into an object, the byte transfer on the serial
// bus, the flash parts and their algorithms. Tests include this header; the
// rest of the system uses eeprom.h only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "eeprom.h"
#include "chips.h"
#include "tvk_config.h"

namespace tvk::ee {

// ---- Boards -------------------------------------------------------------

// Whether this build serves the chip (the chip table decides).
bool eeIsSupportedDevice(std::uint16_t pciDeviceId);

// Configuration space.
inline constexpr std::uint32_t kCfgDeviceId = 0x02;
inline constexpr std::uint32_t kCfgCommand = 0x04;
inline constexpr std::uint32_t kCfgBar0 = 0x10;
inline constexpr std::uint32_t kCfgBar1 = 0x14;
inline constexpr std::uint32_t kCfgBar2 = 0x18;
inline constexpr std::uint8_t kCommandMemorySpace = 0x02;
inline constexpr std::uint32_t kBarTypeMask = 0x6;
inline constexpr std::uint32_t kBarType64 = 0x4;
// The window is 8 KiB aligned; one byte short of 8 KiB is mapped.
inline constexpr std::uint32_t kWindowAlignMask = 0x1FFF;
inline constexpr std::uint32_t kWindowMapLength = 0x1FFF;

// ---- Register window ----------------------------------------------------

inline constexpr std::uint32_t kSpiCtl = 0x304;
inline constexpr std::uint32_t kSpiEnable = 0x1;
inline constexpr std::uint32_t kSpiClock = 0x10;
inline constexpr std::uint32_t kSpiDataOut = 0x100;
inline constexpr std::uint32_t kSpiSelectInactive = 0x1000;
inline constexpr std::uint32_t kSpiDataIn = 0x10000;
inline constexpr std::uint32_t kWpCtl = 0x1C4C;
// Both bits set: the write-protect line is released.
inline constexpr std::uint32_t kWpRelease = 0x8020;

// The line operations, installed into every attached object. Each is one
// register read of SPI_CTL and, for the changing ones, one write.
namespace line {
void enableOff(SerialEeprom* ee);
void enableOn(SerialEeprom* ee);
void clockLow(SerialEeprom* ee);
void clockHigh(SerialEeprom* ee);
void dataOutLow(SerialEeprom* ee);
void dataOutHigh(SerialEeprom* ee);
void selectOn(SerialEeprom* ee);
void selectOff(SerialEeprom* ee);
std::uint8_t readEnable(SerialEeprom* ee, std::uint8_t* out);
std::uint8_t readDataIn(SerialEeprom* ee, std::uint8_t* out);
// WP_CTL: 0 releases the write-protect line, anything else sets it.
void writeProtect(SerialEeprom* ee, int protect);
}  // namespace line

void eeInstallLineOps(SerialEeprom* ee);
// Memory Space enabled in the command byte, the byte as found saved first.
void eeEnableMemorySpace(SerialEeprom* ee);
void eeRestoreCommand(SerialEeprom* ee);
// Finds and maps the register window: 1, or 0 when it cannot be mapped.
int eeMapRegisters(SerialEeprom* ee);
void eeUnmapRegisters(SerialEeprom* ee);

// ---- Serial bus ---------------------------------------------------------

// Claims the bus: 1, or 0 without touching a line when another agent holds it.
int spiBegin(SerialEeprom* ee);
void spiEnd(SerialEeprom* ee);
void spiSelect(SerialEeprom* ee);
void spiDeselect(SerialEeprom* ee);
// Shifts out the low 8 bits of `byte`, most significant first.
void spiWriteByte(SerialEeprom* ee, std::uint32_t byte);
std::uint8_t spiReadByte(SerialEeprom* ee);

// ---- Flash parts --------------------------------------------------------

inline constexpr std::uint8_t kOpWriteStatus = 0x01;
inline constexpr std::uint8_t kOpPageProgram = 0x02;
inline constexpr std::uint8_t kOpRead = 0x03;
inline constexpr std::uint8_t kOpWriteDisable = 0x04;
inline constexpr std::uint8_t kOpReadStatus = 0x05;
inline constexpr std::uint8_t kOpWriteEnable = 0x06;
inline constexpr std::uint8_t kOpEnableStatusWrite = 0x50;
inline constexpr std::uint8_t kOpAaiProgram = 0xAF;
inline constexpr std::uint8_t kOpProbeFirst = 0x15;
inline constexpr std::uint8_t kOpProbeSecond = 0xAB;

inline constexpr std::uint8_t kStatusBusy = 0x01;
inline constexpr std::uint8_t kStatusProtectShift = 2;
inline constexpr std::uint8_t kStatusProtectMask = 0x0C;
// Set in every status value written: the status register's own protection.
inline constexpr std::uint8_t kStatusWriteProtect = 0x80;
inline constexpr int kProtectNone = 0;
inline constexpr int kProtectAll = 3;

inline constexpr std::uint32_t kPartSize = 131072;
inline constexpr std::uint32_t kPageSize = 256;
// Progress reports always count against the whole part.
inline constexpr std::uint32_t kProgressTotal = kPartSize;
inline constexpr std::uint32_t kProgramAttempts = 3;

// Waits, in microseconds and polls.
inline constexpr std::uint32_t kStatusPollDelayUs = 5;
inline constexpr std::uint32_t kStatusPollLimit = 2'000'000;
inline constexpr std::uint32_t kErasePollDelayUs = 1000;
inline constexpr std::uint32_t kErasePollsPerBatch = 200'000;
inline constexpr std::uint32_t kEraseBatches = 5;

int flashIdentify(SerialEeprom* ee);
int flashReadData(SerialEeprom* ee, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer);
// Writes block-protect level 0 or 3 and confirms it: 1 or 0.
int flashSetProtection(SerialEeprom* ee, int level);
int flashEraseChip(SerialEeprom* ee);
int flashProgramPages(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t start, std::uint32_t length);
int flashProgramAai(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t start, std::uint32_t length);
// Polls the status register until the busy bit is clear or the polls run out.
void flashStatusPoll(SerialEeprom* ee);

// One supported part: how it answers identification and what it is sent.
struct FlashPart {
  std::string_view name;
  bool firstProbe;            // answers the first probe (else the second)
  std::uint8_t manufacturer;  // stored as flashManufacturer
  std::uint8_t device;        // second reply byte, stored as flashDevice
  bool deviceMatters;         // false: any second byte, flashDevice stored as 0
  std::uint32_t programUnit;
  ProgramFn program;
  std::uint8_t statusWriteEnable;  // sent before a status write
  std::uint8_t chipErase;
};

inline constexpr std::array<FlashPart, 4> kFlashParts{{
    {"ATMEL AT25F1024", true, 0x1F, 0x00, false, 256, flashProgramPages, kOpWriteEnable, 0x62},
    {"PMC 25LV010", false, 0x9D, 0x7C, true, 256, flashProgramPages, kOpWriteEnable, 0xC7},
    {"SST SST25VF010", false, 0xBF, 0x49, true, 1, flashProgramAai, kOpEnableStatusWrite, 0x60},
    {"SAIFUN/SPANSION", false, 0x10, 0x00, false, 256, flashProgramPages, kOpWriteEnable, 0xC7},
}};

// The part identified in `ee` by its stored identity bytes, or null.
const FlashPart* flashPartOf(const SerialEeprom* ee);
// Fills the object's identity, algorithms and descriptor for `part`.
void flashAssign(SerialEeprom* ee, const FlashPart& part);

// ---- Programming --------------------------------------------------------

// One programming pass of the whole part (no verify).
using ProgramPassFn = void (*)(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t length);
void flashPagePass(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t length);
void flashAaiPass(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t length);

// The verify buffer of one attempt; null when it cannot be had.
using VerifyBuffer = std::unique_ptr<std::uint8_t[]>;
using VerifyBufferFn = VerifyBuffer (*)(std::size_t bytes);
VerifyBuffer allocateVerifyBuffer(std::size_t bytes);

// Unprotect, erase, up to three passes each followed by a verify, protect.
// An attempt whose verify buffer cannot be obtained counts as failed.
int flashProgram(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t start, std::uint32_t length,
                 ProgramPassFn pass, VerifyBufferFn verifyBuffer);

}  // namespace tvk::ee
