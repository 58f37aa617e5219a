// The virtual machine behind the process-wide hardware table, with a tap on
// the register window that feeds a BusRecorder (and can make the bus look
// held by another agent), for tests that run the flash algorithms against
// the bit-level part models.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bus_recorder.h"
#include "eeprom.h"
#include "eeprom_storage.h"
#include "machine.h"

namespace tvk::ee::test {

// The parts as the machine file names them and as identification reports them.
struct SimPart {
  const char* simName;
  const char* partName;
  std::uint8_t manufacturer;
  std::uint8_t device;  // as stored in the object
  std::uint32_t programUnit;
  std::uint8_t chipErase;
  std::uint8_t statusWriteEnable;
};

inline void PrintTo(const SimPart& part, std::ostream* os) { *os << part.simName; }

inline const std::vector<SimPart>& simParts() {
  static const std::vector<SimPart> parts{
      {"AT25F1024", "ATMEL AT25F1024", 0x1F, 0x00, 256, 0x62, 0x06},
      {"PM25LV010", "PMC 25LV010", 0x9D, 0x7C, 256, 0xC7, 0x06},
      {"SST25VF010", "SST SST25VF010", 0xBF, 0x49, 1, 0x60, 0x50},
      {"SA25F010", "SAIFUN/SPANSION", 0x10, 0x00, 256, 0xC7, 0x06},
  };
  return parts;
}

// 131072 random bytes.
std::vector<std::uint8_t> randomImage(unsigned seed);

class SimRig : public ::testing::Test {
 protected:
  static constexpr hw::PciLocation kBoard = 0x100;

  void SetUp() override;
  void TearDown() override;

  // One board with `part` at kBoard whose flash holds `image`; `extra` adds
  // fields to the board (starting with a comma).
  sim::Machine& load(const std::string& part, const std::string& extra = "",
                     const std::vector<std::uint8_t>& image = std::vector<std::uint8_t>(131072, 0xFF));
  std::filesystem::path imagePath() const { return dir_ / "board.bin"; }
  std::vector<std::uint8_t> imageFile() const;
  std::vector<std::uint8_t> flashContent();
  std::uint8_t flashStatus();
  bool writeProtectActive();
  std::uint16_t command();
  TvkSimStats stats();

  // The tap: what the part was sent, and SPI_CTL accesses.
  BusRecorder bus;
  std::uint64_t spiWrites() const;
  // Makes SPI_CTL bit 0 read 1 from now on, as when another agent takes the bus.
  void holdBus(bool held);

 private:
  std::filesystem::path dir_;
};

}  // namespace tvk::ee::test
