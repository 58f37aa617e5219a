// A recording fake behind the process-wide hardware table: one board's
// configuration space, its register window with SPI_CTL and WP_CTL, and a
// scripted flash part answering through a BusRecorder. Every access is
// counted; configuration writes, mappings and the bus traffic are kept.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "bus_literals.h"
#include "bus_recorder.h"
#include "eeprom_internal.h"

namespace tvk::ee::test {

// What a scripted part answers: to the first probe (0x15), to the second
// (0xAB and three bytes), to a status read, and to a data read.
struct ScriptedPart {
  std::uint8_t firstProbe = 0xFF;
  std::uint8_t manufacturer = 0xFF;
  std::uint8_t device = 0xFF;
  std::uint8_t status = 0x00;
  std::function<std::uint8_t(std::uint32_t address)> data = [](std::uint32_t) { return std::uint8_t{0xFF}; };
};
BusRecorder::Responder respond(ScriptedPart part);

inline ScriptedPart atmelPart() { return {.firstProbe = 0x1F}; }

class FakeHardware {
 public:
  static constexpr hw::PciLocation kLocation = 0x100;
  static constexpr hw::HwLinear kLinear = 0x40000000;
  static constexpr std::uint32_t kWindowBase = 0xF0000000;
  // The register BAR0's upper half occupies behind a 64-bit BAR0.
  static constexpr std::uint32_t kBar0UpperHalf = 0xE0000000;

  // Installs itself into the hardware table; the destructor puts the stubs back.
  FakeHardware();
  ~FakeHardware();
  FakeHardware(const FakeHardware&) = delete;
  FakeHardware& operator=(const FakeHardware&) = delete;

  // A board at kLocation: the maker's vendor ID, `deviceId`, the command
  // byte, BAR0 of 32 or 64 bits and the register window behind it.
  void setBoard(std::uint16_t deviceId, std::uint8_t command = 0x07, bool bar0Is64Bit = false);
  void setConfig(std::uint32_t offset, std::uint32_t size, std::uint32_t value);
  std::uint32_t config(std::uint32_t offset, std::uint32_t size) const;

  // An attached-looking object on the fake window, without identification.
  SerialEeprom wiredObject();

  BusRecorder bus;
  bool busHeld = false;   // SPI_CTL bit 0 always reads 1
  bool mapFails = false;  // memMap returns 0

  std::uint32_t spiCtl = kSpiSelectInactive;
  std::uint32_t wpCtl = 0;
  std::uint64_t spiReads = 0;
  std::uint64_t spiWrites = 0;
  std::uint64_t wpReads = 0;
  std::uint64_t wpWrites = 0;
  std::uint64_t delays = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> configWrites;  // offset, value
  std::vector<std::pair<std::uint32_t, std::uint32_t>> maps;          // physical, length
  std::vector<hw::HwLinear> unmaps;

  std::uint64_t registerAccesses() const { return spiReads + spiWrites + wpReads + wpWrites; }

  // Called by the table's slots.
  std::int32_t configRead(hw::PciLocation location, std::uint32_t offset, void* out, std::uint32_t size);
  std::int32_t configWrite(hw::PciLocation location, std::uint32_t offset, std::uint32_t value, std::uint32_t size);
  hw::HwLinear map(std::uint32_t physical, std::uint32_t length);
  std::int32_t unmap(hw::HwLinear base);
  std::int32_t readDword(hw::HwLinear base, std::uint32_t offset, std::uint32_t* out);
  std::int32_t writeDword(hw::HwLinear base, std::uint32_t offset, std::uint32_t value);
  std::int32_t delay(std::uint32_t us);

 private:
  std::vector<std::uint8_t> config_ = std::vector<std::uint8_t>(256, 0);
  int mapCount_ = 0;
};

}  // namespace tvk::ee::test
