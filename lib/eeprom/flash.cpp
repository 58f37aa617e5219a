// The flash parts: identification, read, block protection, chip erase, and
// programming with verify, built on the serial bus operations.
#include <algorithm>
#include <new>

#include "eeprom_internal.h"

namespace tvk::ee {

namespace {

// A frame of one command byte.
void command(SerialEeprom* ee, std::uint8_t opcode) {
  // The frame closes right after the opcode, so write enable is a complete command before the next
  // frame opens.
  spiSelect(ee);
  spiWriteByte(ee, opcode);
  spiDeselect(ee);
}

// Opcode and 24-bit address, most significant byte first.
void sendAddressed(SerialEeprom* ee, std::uint8_t opcode, std::uint32_t address) {
  spiWriteByte(ee, opcode);
  spiWriteByte(ee, address >> 16);
  spiWriteByte(ee, address >> 8);
  spiWriteByte(ee, address);
}

// One status byte in its own frame; unlike flashStatusPoll it neither waits nor loops.
std::uint8_t readStatus(SerialEeprom* ee) {
  spiSelect(ee);
  spiWriteByte(ee, kOpReadStatus);
  const std::uint8_t status = spiReadByte(ee);
  spiDeselect(ee);
  return status;
}

// Returns the first match in table order. A part with deviceMatters false accepts any second byte,
// and the first probe always passes 0 as device.
const FlashPart* findPart(bool firstProbe, std::uint8_t manufacturer, std::uint8_t device) {
  for (const FlashPart& part : kFlashParts) {
    if (part.firstProbe == firstProbe && part.manufacturer == manufacturer &&
        (!part.deviceMatters || part.device == device)) {
      return &part;
    }
  }
  return nullptr;
}

// The total is always kProgressTotal (131072), whatever the part or length.
void reportProgress(SerialEeprom* ee, std::uint32_t done) {
  if (ee->progressFn != nullptr) ee->progressFn(done, kProgressTotal, ee->progressContext);
}

// Reads the part back and compares it with `data`. A verify buffer that
// cannot be had fails the attempt.
bool verify(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t length, VerifyBufferFn verifyBuffer) {
  // Allocated anew for each attempt and freed when verify returns; its contents are overwritten by
  // the read before the comparison.
  const VerifyBuffer buffer = verifyBuffer(length);
  if (buffer == nullptr) return false;
  if (flashReadData(ee, 0, length, buffer.get()) != 1) return false;
  return std::equal(data, data + length, buffer.get());
}

// Sends the whole-part protection back after a program operation and notes
// whether the part took it.
void restoreProtection(SerialEeprom* ee) {
  // Any failure, including a bus held elsewhere, sets the flag to 1.
  ee->leftUnprotected = flashSetProtection(ee, kProtectAll) == 1 ? 0 : 1;
}

}  // namespace

// Matches the identity bytes flashAssign stored, with 0 standing for the device when deviceMatters
// is false; the probe kind is not compared. With nothing identified both bytes are 0, and no table
// entry has manufacturer 0.
const FlashPart* flashPartOf(const SerialEeprom* ee) {
  for (const FlashPart& part : kFlashParts) {
    if (part.manufacturer == ee->flashManufacturer && (part.deviceMatters ? part.device : 0) == ee->flashDevice) {
      return &part;
    }
  }
  return nullptr;
}

void flashAssign(SerialEeprom* ee, const FlashPart& part) {
  ee->flashManufacturer = part.manufacturer;
  ee->flashDevice = part.deviceMatters ? part.device : 0;
  ee->readFn = flashReadData;
  ee->programFn = part.program;
  ee->programUnit = part.programUnit;
  ee->partSize = kPartSize;
  ee->partName.fill('\0');
  // The fill comes first and at most 63 characters are copied, so the name always ends in NUL.
  std::copy_n(part.name.begin(), std::min(part.name.size(), ee->partName.size() - 1), ee->partName.begin());
}

int flashIdentify(SerialEeprom* ee) {
  // The first probe is one opcode answered by one byte, and only a part marked firstProbe can
  // match it. When that fails, or the bus is held, the second probe follows.
  if (spiBegin(ee) == 1) {
    spiSelect(ee);
    spiWriteByte(ee, kOpProbeFirst);
    const std::uint8_t reply = spiReadByte(ee);
    spiDeselect(ee);
    spiEnd(ee);
    if (const FlashPart* part = findPart(true, reply, 0)) {
      flashAssign(ee, *part);
      return 1;
    }
  }
  if (spiBegin(ee) == 0) return 0;
  spiSelect(ee);
  // The second probe sends its opcode with three address bytes of 0, then reads the manufacturer
  // and device bytes.
  sendAddressed(ee, kOpProbeSecond, 0);
  const std::uint8_t manufacturer = spiReadByte(ee);
  const std::uint8_t device = spiReadByte(ee);
  spiDeselect(ee);
  spiEnd(ee);
  const FlashPart* part = findPart(false, manufacturer, device);
  if (part == nullptr) return 0;
  flashAssign(ee, *part);
  return 1;
}

int flashReadData(SerialEeprom* ee, std::uint32_t address, std::uint32_t length, std::uint8_t* buffer) {
  if (spiBegin(ee) == 0) return 0;
  spiSelect(ee);
  sendAddressed(ee, kOpRead, address);
  // All bytes stream out of one read frame, arriving in order from address onward.
  for (std::uint32_t i = 0; i < length; ++i) buffer[i] = spiReadByte(ee);
  spiDeselect(ee);
  spiEnd(ee);
  return 1;
}

// At most 2,000,000 polls with a 5 µs delay each, so at least 10 s of waiting. When the polls run
// out the loop just ends, and callers learn nothing of a timeout.
void flashStatusPoll(SerialEeprom* ee) {
  for (std::uint32_t poll = 0; poll < kStatusPollLimit; ++poll) {
    spiSelect(ee);
    spiWriteByte(ee, kOpReadStatus);
    hw::hw.tmDelay(kStatusPollDelayUs);
    const std::uint8_t status = spiReadByte(ee);
    spiDeselect(ee);
    if ((status & kStatusBusy) == 0) return;
  }
}

// Level 0 releases the write-protect pin before the status write; level 3 asserts it only after
// the status has been read back. The value written is 0x80 | level << 2: 0x80 for level 0, 0x8C
// for level 3. The result compares bits 2-3 of the read-back status with the level.
int flashSetProtection(SerialEeprom* ee, int level) {
  if (spiBegin(ee) == 0) return 0;
  if (level == kProtectNone) ee->writeProtect(ee, 0);
  const FlashPart* part = flashPartOf(ee);
  // A part with no identity gets the plain write-enable opcode.
  command(ee, part != nullptr ? part->statusWriteEnable : kOpWriteEnable);
  spiSelect(ee);
  spiWriteByte(ee, kOpWriteStatus);
  spiWriteByte(ee, kStatusWriteProtect | static_cast<std::uint32_t>(level) << kStatusProtectShift);
  spiDeselect(ee);
  flashStatusPoll(ee);
  const std::uint8_t status = readStatus(ee);
  if (level == kProtectAll) ee->writeProtect(ee, 1);
  spiEnd(ee);
  return (status & kStatusProtectMask) >> kStatusProtectShift == level ? 1 : 0;
}

int flashEraseChip(SerialEeprom* ee) {
  const FlashPart* part = flashPartOf(ee);
  if (part == nullptr) return 0;  // nothing identified: no erase command known
  if (spiBegin(ee) == 0) return 0;
  command(ee, kOpWriteEnable);
  command(ee, part->chipErase);
  // Up to 5 batches of 200,000 polls at 1 ms each, about 1000 s of delay before an unfinished
  // erase returns 0.
  bool done = false;
  for (std::uint32_t batch = 0; batch < kEraseBatches && !done; ++batch) {
    for (std::uint32_t poll = 0; poll < kErasePollsPerBatch; ++poll) {
      hw::hw.tmDelay(kErasePollDelayUs);
      if ((readStatus(ee) & kStatusBusy) == 0) {
        done = true;
        break;
      }
    }
  }
  spiEnd(ee);
  return done ? 1 : 0;
}

// 131072 bytes make 512 pages at 0, 256, and so on. The report after each page counts page + 256,
// ending at 131072.
void flashPagePass(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t length) {
  for (std::uint32_t page = 0; page < length; page += kPageSize) {
    // Another agent may hold the bus between pages: that page is skipped.
    if (spiBegin(ee) == 0) continue;
    command(ee, kOpWriteEnable);
    spiSelect(ee);
    sendAddressed(ee, kOpPageProgram, page);
    const std::uint32_t end = std::min(page + kPageSize, length);
    for (std::uint32_t i = page; i < end; ++i) spiWriteByte(ee, data[i]);
    reportProgress(ee, page + kPageSize);
    spiDeselect(ee);
    flashStatusPoll(ee);
    spiEnd(ee);
  }
}

// The first frame carries the AAI opcode, address 0 and the first byte. Each later byte goes in a
// new frame after the AAI opcode, and after the last byte write disable ends the sequence in the
// frame closed below. Every 256th byte reports progress: after byte 256 it reports 256.
void flashAaiPass(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t length) {
  if (length == 0 || spiBegin(ee) == 0) return;
  command(ee, kOpWriteEnable);
  spiSelect(ee);
  sendAddressed(ee, kOpAaiProgram, 0);
  for (std::uint32_t address = 0; address < length; ++address) {
    spiWriteByte(ee, data[address]);
    spiDeselect(ee);
    if ((address + 1) % kPageSize == 0) reportProgress(ee, address + 1);
    flashStatusPoll(ee);
    spiSelect(ee);
    spiWriteByte(ee, address + 1 < length ? kOpAaiProgram : kOpWriteDisable);
  }
  spiDeselect(ee);
  spiEnd(ee);
}

VerifyBuffer allocateVerifyBuffer(std::size_t bytes) {
  try {
    // The contents are left uninitialised. A failed allocation returns null instead of throwing,
    // which verify treats as a failed attempt.
    return std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int flashProgram(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t start, std::uint32_t length,
                 ProgramPassFn pass, VerifyBufferFn verifyBuffer) {
  ee->leftUnprotected = 0;
  // Only whole-part writes are accepted: start 0 and length equal to partSize (131072).
  if (length != ee->partSize || start != 0) return 0;
  if (flashSetProtection(ee, kProtectNone) == 0) return 0;
  if (flashEraseChip(ee) == 0) {
    // A part still busy ignores the status write: the read-back tells.
    restoreProtection(ee);
    return 0;
  }
  // Later attempts program the same data over what the previous one left.
  bool verified = false;
  // Up to three attempts, stopping after the first one that verifies.
  for (std::uint32_t attempt = 0; attempt < kProgramAttempts && !verified; ++attempt) {
    pass(ee, data, length);
    verified = verify(ee, data, length, verifyBuffer);
  }
  // Protection goes back on whether or not the data verified.
  restoreProtection(ee);
  return verified ? 1 : 0;
}

int flashProgramPages(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t start, std::uint32_t length) {
  return flashProgram(ee, data, start, length, flashPagePass, allocateVerifyBuffer);
}

int flashProgramAai(SerialEeprom* ee, const std::uint8_t* data, std::uint32_t start, std::uint32_t length) {
  return flashProgram(ee, data, start, length, flashAaiPass, allocateVerifyBuffer);
}

}  // namespace tvk::ee
