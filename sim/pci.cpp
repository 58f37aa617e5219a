/*
 * Builds and edits simulated configuration spaces. get, set and setWritable treat the 256-byte
 * arrays as little-endian fields; write is the masked path for configuration writes, while set
 * ignores the mask and gives initial values. makeHeader fills the identity fields shared by every
 * function and marks the common writable registers. The three public builders start from it and
 * add what a board, a bridge or another function needs.
 */
#include "pci.h"

namespace tvk::sim {

std::uint32_t PciFunction::get(std::uint32_t offset, std::uint32_t size) const {
  std::uint32_t v = 0;
  // Callers must keep offset + size within the 256 bytes and size at most 4; bytes {0x34, 0x12}
  // with size 2 give 0x1234.
  for (std::uint32_t i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
  return v;
}

void PciFunction::set(std::uint32_t offset, std::uint32_t size, std::uint32_t value) {
  for (std::uint32_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PciFunction::setWritable(std::uint32_t offset, std::uint32_t size, std::uint32_t mask) {
  for (std::uint32_t i = 0; i < size; ++i) writable[offset + i] = static_cast<std::uint8_t>(mask >> (8 * i));
}

void PciFunction::write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint8_t mask = writable[offset + i];
    // Bits under a 1 in the mask take the new value, the rest keep the old: old 0xA5, mask 0x0F
    // and data 0x3C give 0xAC.
    bytes[offset + i] = static_cast<std::uint8_t>((bytes[offset + i] & ~mask) | (data[i] & mask));
  }
}

namespace {

PciFunction makeHeader(const PciIdentity& id, std::uint8_t headerType) {
  PciFunction f;
  f.location = id.location;
  f.set(kCfgVendorId, 2, id.vendorId);
  f.set(kCfgVendorId + 2, 2, id.deviceId);
  f.set(kCfgCommand, 2, id.command);
  // The class code fills the upper 24 bits and the revision the low byte: class 0x030000 with
  // revision 0x01 gives 0x03000001.
  f.set(kCfgClassRevision, 4, id.classCode << 8 | id.revision);
  f.set(kCfgHeaderType, 1, headerType);
  // Command register (bits 0 to 10), cache line size, latency timer,
  // interrupt line and the device-specific area are writable.
  f.setWritable(kCfgCommand, 2, 0x07FF);
  f.setWritable(0x0C, 2, 0xFFFF);
  f.setWritable(0x3C, 1, 0xFF);
  for (std::uint32_t o = 0x40; o < kConfigSpaceSize; ++o) f.writable[o] = 0xFF;
  return f;
}

}  // namespace

PciFunction makeBoardFunction(const PciIdentity& id, bool bar0Is64Bit, std::uint32_t bar0Base,
                              std::uint32_t windowBase) {
  PciFunction f = makeHeader(id, 0);
  // Prefetchable memory BAR; type bits 2:1 are 10 for a 64-bit BAR.
  const std::uint32_t bar0Type = bar0Is64Bit ? 0x0C : 0x08;
  // The mask keeps the low 24 bits read-only, so writing all ones reads back as 0xFF000008 (or
  // 0xFF00000C) when bar0Base's low bits are zero, and that read-back yields the 16 MiB size.
  f.set(kCfgBar0, 4, bar0Base | bar0Type);
  f.setWritable(kCfgBar0, 4, ~(kFrameBufferSize - 1));
  if (bar0Is64Bit) f.setWritable(kCfgBar1, 4, 0xFFFFFFFF);  // upper half of BAR0
  // The window BAR follows BAR0: 0x14 normally, 0x18 when a 64-bit BAR0 takes two slots.
  const std::uint32_t windowBar = windowBarOffset(bar0Is64Bit);
  f.set(windowBar, 4, windowBase);
  // The mask here is 0xFFFFE000, so the window's low 13 bits stay fixed, matching its 8 KiB size.
  f.setWritable(windowBar, 4, ~(kWindowSize - 1));
  f.set(kCfgSubsystem, 4, id.subsystem);
  return f;
}

PciFunction makeBridgeFunction(const PciIdentity& id, std::uint8_t primary, std::uint8_t secondary,
                               std::uint8_t subordinate) {
  PciFunction f = makeHeader(id, 1);
  // Primary goes in bits 0 to 7, secondary in 8 to 15 and subordinate in 16 to 23: 0, 1 and 1 give
  // 0x010100.
  f.set(kCfgBusNumbers, 3, static_cast<std::uint32_t>(subordinate) << 16 | secondary << 8 | primary);
  // Bus numbers, secondary latency, I/O and memory windows (not the
  // secondary status at 0x1E), bridge control.
  f.setWritable(kCfgBusNumbers, 4, 0xFFFFFFFF);
  for (std::uint32_t o = 0x1C; o < 0x30; ++o) f.writable[o] = (o == 0x1E || o == 0x1F) ? 0 : 0xFF;
  f.setWritable(0x3E, 2, 0xFFFF);
  return f;
}

PciFunction makeOtherFunction(const PciIdentity& id, std::uint8_t headerType) {
  PciFunction f = makeHeader(id, headerType);
  // Unlike the bridge, this sets the subsystem field at 0x2C whatever header type is given.
  f.set(kCfgSubsystem, 4, id.subsystem);
  return f;
}

}  // namespace tvk::sim
