// One simulated graphics board: its register window with the SPI and
// write-protect registers, the lines they drive, the flash part behind them,
// and the image file that holds the flash content between runs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "flash.h"
#include "pci.h"

namespace tvk::sim {

inline constexpr std::uint32_t kSpiCtl = 0x304;
inline constexpr std::uint32_t kWpCtl = 0x1C4C;
inline constexpr std::uint32_t kSpiBusEnable = 0x1;
inline constexpr std::uint32_t kSpiClock = 0x10;
inline constexpr std::uint32_t kSpiDataOut = 0x100;
inline constexpr std::uint32_t kSpiSelectInactive = 0x1000;
inline constexpr std::uint32_t kSpiDataIn = 0x10000;
// Both bits set drive the flash's write-protect line inactive.
inline constexpr std::uint32_t kWpLineInactive = 0x8020;

struct BoardFaults {
  bool busHeld = false;   // another agent owns the SPI bus
  bool mapFails = false;  // the window cannot be mapped
};

struct BoardCounters {
  std::uint64_t registerReads = 0;
  std::uint64_t registerWrites = 0;
};

class Board {
 public:
  // `image` is the file the content came from (empty: never written back).
  Board(std::size_t function, bool bar0Is64Bit, BoardFaults faults, std::uint32_t wpCtl, Flash flash,
        std::filesystem::path image);

  std::size_t function() const { return function_; }
  std::uint32_t windowBarOffset() const { return sim::windowBarOffset(bar0Is64Bit_); }
  const BoardFaults& faults() const { return faults_; }

  // Register accesses at an offset within the window, aligned to 4.
  std::uint32_t readRegister(std::uint32_t offset) {
    ++counters_.registerReads;
    if (!decoding_) return 0xFFFFFFFF;
    if (offset == kSpiCtl) return spiCtlValue();
    return offset == kWpCtl ? wpCtl_ : other_[offset / 4];
  }
  void writeRegister(std::uint32_t offset, std::uint32_t value) {
    ++counters_.registerWrites;
    if (!decoding_) return;
    if (offset == kSpiCtl) {
      spiCtl_ = value;
      driveLines();
    } else if (offset == kWpCtl) {
      wpCtl_ = value;
      flash_.setWriteProtectActive((value & kWpLineInactive) != kWpLineInactive);
    } else {
      other_[offset / 4] = value;
    }
  }
  // Value last written, for partial writes.
  std::uint32_t latchedRegister(std::uint32_t offset) const {
    if (offset == kSpiCtl) return spiCtl_;
    return offset == kWpCtl ? wpCtl_ : other_[offset / 4];
  }

  // Decoding state from the configuration space: Memory Space enable and
  // the window BAR's current base.
  void updateDecode(bool memorySpace, std::uint32_t windowBase);
  std::uint32_t windowBase() const { return windowBase_; }
  bool memorySpace() const { return memorySpace_; }
  // Mapping bookkeeping; accesses need at least one live mapping.
  void mapped(std::uint32_t physical);
  bool unmapped();
  bool isMapped() const { return mapCount_ > 0; }

  Flash& flash() { return flash_; }
  const BoardCounters& counters() const { return counters_; }
  const std::filesystem::path& imagePath() const { return image_; }

  // Writes the content to the image file if it differs from what the file
  // holds. Returns an empty string, or what went wrong.
  std::string writeBack();

 private:
  std::uint32_t spiCtlValue() const {
    std::uint32_t v = spiCtl_ & ~kSpiDataIn;
    if (flash_.dataOut()) v |= kSpiDataIn;
    if (faults_.busHeld) v |= kSpiBusEnable;
    return v;
  }
  void driveLines();

  std::size_t function_;
  bool bar0Is64Bit_;
  BoardFaults faults_;
  std::uint32_t spiCtl_ = kSpiSelectInactive;
  std::uint32_t wpCtl_;
  std::array<std::uint32_t, kWindowSize / 4> other_{};
  // Levels the flash saw last.
  bool selectInactive_ = true;
  bool clock_ = false;

  std::uint32_t windowBase_ = 0;
  bool memorySpace_ = false;
  std::uint32_t mappedBase_ = 0;
  int mapCount_ = 0;
  bool decoding_ = false;

  Flash flash_;
  BoardCounters counters_;
  std::filesystem::path image_;
  std::vector<std::uint8_t> saved_;
};

}  // namespace tvk::sim
