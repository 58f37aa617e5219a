// Configuration space of one simulated PCI function: 256 bytes with a mask
// of the bits that writes may change. Reads of a location without a function
// return all ones; the machine handles that.
#pragma once

#include <array>
#include <cstdint>

namespace tvk::sim {

using PciLocation = std::uint32_t;

inline constexpr std::uint32_t kConfigSpaceSize = 256;

// Offsets and values of the configuration header.
inline constexpr std::uint32_t kCfgVendorId = 0x00;
inline constexpr std::uint32_t kCfgCommand = 0x04;
inline constexpr std::uint32_t kCfgClassRevision = 0x08;
inline constexpr std::uint32_t kCfgHeaderType = 0x0E;
inline constexpr std::uint32_t kCfgBar0 = 0x10;
inline constexpr std::uint32_t kCfgBar1 = 0x14;
inline constexpr std::uint32_t kCfgBar2 = 0x18;
inline constexpr std::uint32_t kCfgBusNumbers = 0x18;
inline constexpr std::uint32_t kCfgSubsystem = 0x2C;
inline constexpr std::uint16_t kCommandMemorySpace = 0x0002;

struct PciFunction {
  PciLocation location = 0;
  std::array<std::uint8_t, kConfigSpaceSize> bytes{};
  std::array<std::uint8_t, kConfigSpaceSize> writable{};
  int board = -1;  // index of the board this function is, or -1
  std::uint64_t configAccesses = 0;

  std::uint32_t get(std::uint32_t offset, std::uint32_t size) const;
  // Initial value, ignoring the write mask.
  void set(std::uint32_t offset, std::uint32_t size, std::uint32_t value);
  void setWritable(std::uint32_t offset, std::uint32_t size, std::uint32_t mask);
  // A configuration write: only writable bits change.
  void write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t size);
};

// Header fields common to every kind of function.
struct PciIdentity {
  PciLocation location = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::uint32_t classCode = 0;  // base class, subclass, interface
  std::uint8_t revision = 0;
  std::uint16_t command = 0;
  std::uint32_t subsystem = 0;
};

// A graphics board: BAR0 is its frame buffer (32- or 64-bit memory BAR),
// the next BAR its 8 KiB register window.
PciFunction makeBoardFunction(const PciIdentity& id, bool bar0Is64Bit, std::uint32_t bar0Base,
                              std::uint32_t windowBase);
// Offset of the register window's BAR.
constexpr std::uint32_t windowBarOffset(bool bar0Is64Bit) { return bar0Is64Bit ? kCfgBar2 : kCfgBar1; }
inline constexpr std::uint32_t kFrameBufferSize = 0x01000000;
inline constexpr std::uint32_t kWindowSize = 0x2000;

// A PCI-to-PCI bridge (header type 1) with its bus numbers.
PciFunction makeBridgeFunction(const PciIdentity& id, std::uint8_t primary, std::uint8_t secondary,
                               std::uint8_t subordinate);
// Any other function.
PciFunction makeOtherFunction(const PciIdentity& id, std::uint8_t headerType);

}  // namespace tvk::sim
