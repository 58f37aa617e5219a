// The registers, bits and opcodes the serial EEPROM tests decode and expect,
// written down here from the hardware's description rather than taken from
// the layer under test, so that a wrong constant there cannot make a test
// agree with it. Inside tvk::ee::test these names hide the layer's own.
#pragma once

#include <cstdint>

namespace tvk::ee::test {

// Configuration space.
inline constexpr std::uint32_t kCfgDeviceId = 0x02;
inline constexpr std::uint32_t kCfgCommand = 0x04;
inline constexpr std::uint32_t kCfgBar0 = 0x10;
inline constexpr std::uint32_t kCfgBar1 = 0x14;
inline constexpr std::uint32_t kCfgBar2 = 0x18;
inline constexpr std::uint8_t kCommandMemorySpace = 0x02;
inline constexpr std::uint32_t kBarType64 = 0x4;
inline constexpr std::uint32_t kWindowMapLength = 0x1FFF;

// The chip's register window: the SPI control register and its lines, and
// the write-protect control register.
inline constexpr std::uint32_t kSpiCtl = 0x304;
inline constexpr std::uint32_t kSpiEnable = 0x1;
inline constexpr std::uint32_t kSpiClock = 0x10;
inline constexpr std::uint32_t kSpiDataOut = 0x100;
inline constexpr std::uint32_t kSpiSelectInactive = 0x1000;
inline constexpr std::uint32_t kSpiDataIn = 0x10000;
inline constexpr std::uint32_t kWpCtl = 0x1C4C;
inline constexpr std::uint32_t kWpRelease = 0x8020;

// Flash opcodes.
inline constexpr std::uint8_t kOpWriteStatus = 0x01;
inline constexpr std::uint8_t kOpPageProgram = 0x02;
inline constexpr std::uint8_t kOpRead = 0x03;
inline constexpr std::uint8_t kOpWriteDisable = 0x04;
inline constexpr std::uint8_t kOpReadStatus = 0x05;
inline constexpr std::uint8_t kOpWriteEnable = 0x06;
inline constexpr std::uint8_t kOpAaiProgram = 0xAF;
inline constexpr std::uint8_t kOpProbeFirst = 0x15;
inline constexpr std::uint8_t kOpProbeSecond = 0xAB;

inline constexpr std::uint32_t kPartSize = 131072;

}  // namespace tvk::ee::test
