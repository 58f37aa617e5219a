// One simulated graphics board: its register window with the SPI and
// write-protect registers, the lines they drive, the flash part behind them,
// and the image file that holds the flash content at every moment.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "flash.h"
#include "image_file.h"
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

class Board final : private FlashStore {
 public:
  // `file` is the open image file at `image` that the content came from;
  // every change of the part is written to it (null: nothing is written
  // anywhere).
  Board(std::size_t function, bool bar0Is64Bit, BoardFaults faults, std::uint32_t wpCtl, Flash flash,
        std::filesystem::path image, std::shared_ptr<ImageFile> file);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  std::size_t function() const { return function_; }
  std::uint32_t windowBarOffset() const { return sim::windowBarOffset(bar0Is64Bit_); }
  const BoardFaults& faults() const { return faults_; }

  // Linear address of SPI_CTL in the board's mapping.
  std::uintptr_t spiCtlLinear() const { return spiCtlLinear_; }
  void setSpiCtlLinear(std::uintptr_t address) { spiCtlLinear_ = address; }
  // The window answers: Memory Space is on and the mapping is live.
  bool decoding() const { return decoding_.load(std::memory_order_relaxed); }

  // SPI_CTL while the window answers (`decoding()`): the serial bus's
  // every line change is one read and one write of it.
  std::uint32_t readSpiCtl() {
    counters_.registerReads.add(1);
    return spiCtlValue();
  }
  void writeSpiCtl(std::uint32_t value) {
    counters_.registerWrites.add(1);
    spiCtl_ = value;
    driveLines();
  }

  // Register accesses at an offset within the window, aligned to 4.
  std::uint32_t readRegister(std::uint32_t offset) {
    counters_.registerReads.add(1);
    if (!decoding_.load(std::memory_order_relaxed)) return 0xFFFFFFFF;
    if (offset == kSpiCtl) return spiCtlValue();
    return offset == kWpCtl ? wpCtl_ : other_[offset / 4];
  }
  void writeRegister(std::uint32_t offset, std::uint32_t value) {
    counters_.registerWrites.add(1);
    if (!decoding_.load(std::memory_order_relaxed)) return;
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
  bool isMapped() const { return mapCount_.load(std::memory_order_relaxed) > 0; }

  Flash& flash() { return flash_; }
  const BoardCounters& counters() const { return counters_; }
  const std::filesystem::path& imagePath() const { return image_; }

 private:
  bool persist(std::uint32_t offset, std::span<const std::uint8_t> bytes) override;
  [[noreturn]] void powerCut(std::uint64_t bytes) override;

  // Without a branch on the data line: its level is as good as random
  // while data streams, and a mispredicted branch would cost more than the
  // rest of the read.
  std::uint32_t spiCtlValue() const {
    return (spiCtl_ & ~kSpiDataIn) | static_cast<std::uint32_t>(flash_.dataOut()) * kSpiDataIn | heldBits_;
  }
  void driveLines() {
    // The flash sees the tools' lines only while they drive the bus (never
    // while another agent holds it); otherwise chip select rests inactive
    // and the clock low. The data line counts only at a rising clock edge,
    // so a write that changes none of the bus enable, chip select and the
    // clock changes nothing the part sees.
    const std::uint32_t seen = spiCtl_ & seenMask_;
    if (seen == seen_) return;
    const std::uint32_t before = seen_;
    seen_ = seen;
    // Driven and selected before and after: only the clock changed. The
    // usual change, a clock edge, takes the short way.
    constexpr std::uint32_t kSelectLines = kSpiBusEnable | kSpiSelectInactive;
    if ((before & kSelectLines) == kSpiBusEnable && (seen & kSelectLines) == kSpiBusEnable) [[likely]] {
      clock_ = (seen & kSpiClock) != 0;
      if (clock_) {
        flash_.clockRise((spiCtl_ & kSpiDataOut) != 0);
      } else {
        flash_.clockFall();
      }
      return;
    }
    const bool driven = (seen & kSpiBusEnable) != 0;
    lineChange(!driven || (seen & kSpiSelectInactive) != 0, driven && (seen & kSpiClock) != 0);
  }
  // Any other change: chip select, or the bus taken or released.
  void lineChange(bool selectInactive, bool clock);

  // What the register path touches comes first, close together; the
  // window's other registers last.
  std::size_t function_;
  bool bar0Is64Bit_;
  BoardFaults faults_;
  std::uint32_t spiCtl_ = kSpiSelectInactive;
  // The SPI_CTL bits that reach the part (none while the bus is held), and
  // their value at the last line change.
  const std::uint32_t seenMask_;
  // SPI_CTL bits another agent holding the bus sets.
  const std::uint32_t heldBits_;
  std::uint32_t seen_;
  // Levels the flash saw last.
  bool selectInactive_ = true;
  bool clock_ = false;
  std::uintptr_t spiCtlLinear_ = 0;
  BoardCounters counters_;
  // Changed under the machine's lock, read by the register path.
  std::atomic<int> mapCount_{0};
  std::atomic<bool> decoding_{false};
  std::uint32_t wpCtl_;

  std::uint32_t windowBase_ = 0;
  bool memorySpace_ = false;
  std::uint32_t mappedBase_ = 0;

  Flash flash_;
  std::filesystem::path image_;
  std::shared_ptr<ImageFile> file_;
  std::array<std::uint32_t, kWindowSize / 4> other_{};
};

}  // namespace tvk::sim
