// Bit-level model of the four 1-Mbit SPI flash parts found on the boards.
// The part sees the SPI lines (chip select, clock, data in) as the board's
// register drives them and presents its data-out line; commands are decoded
// byte by byte and write-type commands execute when chip select rises on a
// byte boundary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "clock.h"

namespace tvk::sim {

inline constexpr std::size_t kFlashSize = 131072;
inline constexpr std::uint32_t kFlashAddressMask = kFlashSize - 1;
inline constexpr std::size_t kFlashPageSize = 256;

enum class FlashKind : std::uint8_t { None, At25f1024, Pm25lv010, Sst25vf010, Sa25f010 };

// Name used in machine files ("AT25F1024", ..., "none").
std::optional<FlashKind> flashKindFromName(std::string_view name);
std::string_view flashKindName(FlashKind kind);

// Busy times in virtual nanoseconds. `program` is per page for the
// page-programmed parts and per byte for the auto-address-increment part.
struct FlashTimes {
  std::uint64_t programNs = 0;
  std::uint64_t chipEraseNs = 0;
  std::uint64_t statusWriteNs = 0;
};
FlashTimes defaultFlashTimes(FlashKind kind);

struct FlashFaults {
  bool busyStuck = false;                 // the busy bit never clears after an erase
  std::uint32_t failingProgramPasses = 0;  // passes that leave bits unprogrammed
  std::uint64_t powerCutAfterBytes = 0;    // the power fails after this many bytes programmed or erased (0: never)
};

// Where the part's changes go: every completed erase and program hands the
// bytes it changed to the store before the part reports ready.
class FlashStore {
 public:
  // Keeps `bytes`, which now stand at `offset` of the part. False when they
  // could not be kept: the part then fails and answers nothing any more.
  virtual bool persist(std::uint32_t offset, std::span<const std::uint8_t> bytes) = 0;
  // The power fails: called after the bytes programmed or erased so far are
  // kept. Does not return.
  [[noreturn]] virtual void powerCut(std::uint64_t bytes) = 0;

 protected:
  ~FlashStore() = default;
};

// Status register bits.
inline constexpr std::uint8_t kStatusBusy = 0x01;
inline constexpr std::uint8_t kStatusWriteEnable = 0x02;
inline constexpr std::uint8_t kStatusBlockProtect = 0x0C;
inline constexpr std::uint8_t kStatusAai = 0x40;
inline constexpr std::uint8_t kStatusWriteProtect = 0x80;
// Bits a status write can change, and the only ones a machine file may set.
inline constexpr std::uint8_t kStatusWritable = kStatusBlockProtect | kStatusWriteProtect;

class Flash {
 public:
  // `clockNs` is the machine's virtual clock; it must outlive the part.
  Flash(FlashKind kind, const VirtualClock& clockNs, FlashTimes times, FlashFaults faults,
        std::uint8_t status, std::vector<std::uint8_t> content);

  FlashKind kind() const { return kind_; }
  // The store of the part's changes; none by default.
  void setStore(FlashStore* store) { store_ = store; }
  // The store failed: the part answers nothing any more.
  bool failed() const { return failed_; }

  // Line events, in the order the board sees them.
  void select();
  void deselect();
  // The clock edges run once per bit: inline, the byte they complete is not.
  void clockRise(bool dataIn) {
    if (!selected_) return;
    shiftIn_ = static_cast<std::uint8_t>(shiftIn_ << 1 | (dataIn ? 1 : 0));
    if (++bitCount_ == 8) {
      bitCount_ = 0;
      byteReceived(shiftIn_);
      shiftIn_ = 0;
    }
  }
  void clockFall() {
    if (!selected_) return;
    dataOut_ = ((txByte_ >> (7 - bitCount_)) & 1) != 0;
  }
  // Level the part drives on its data-out line (1 when it drives nothing).
  bool dataOut() const { return dataOut_; }

  // Level of the write-protect line.
  void setWriteProtectActive(bool active) { wpActive_ = active; }
  bool writeProtectActive() const { return wpActive_; }

  // Status register as command 0x05 would read it now.
  std::uint8_t status();
  bool busy();

  std::span<const std::uint8_t> content() const { return content_; }

  // Status register reads (command 0x05) and the busy time of every erase,
  // program and status write started, in virtual nanoseconds.
  std::uint64_t statusReads() const { return statusReads_.get(); }
  std::uint64_t busyNs() const { return busyNs_.get(); }

 private:
  enum class Frame : std::uint8_t {
    Ignored, ReadStatus, ReadData, ReadId, WriteEnable, WriteDisable, EnableStatusWrite,
    WriteStatus, ChipErase, PageProgram, Aai
  };

  void byteReceived(std::uint8_t byte);
  std::uint8_t startFrame(std::uint8_t opcode);
  std::uint8_t continueFrame(std::uint8_t byte);
  std::uint8_t idByte(std::uint32_t index) const;
  void execute();
  void executeWriteStatus(bool armed);
  void executeChipErase();
  void executePageProgram();
  void executeAai();
  bool protectedAddress(std::uint32_t address) const;
  void startBusy(std::uint64_t durationNs, bool clearEnable);
  void beginPassIfStart(std::uint32_t address);
  std::uint8_t programmedByte(std::uint32_t address, std::uint8_t data);
  // Bytes of a command that are written before the power fails: all `bytes`,
  // or fewer when the power cut comes within them.
  std::uint64_t bytesBeforeCut(std::uint64_t bytes) const;
  // Hands the changed range to the store, then cuts the power if its budget is spent.
  void changed(std::uint32_t offset, std::uint32_t length, std::uint64_t bytes);
  void settle();

  const FlashKind kind_;
  const VirtualClock& now_;
  const FlashTimes times_;
  std::vector<std::uint8_t> content_;

  // Bit engine.
  bool selected_ = false;
  bool dataOut_ = true;
  std::uint8_t shiftIn_ = 0;
  std::uint8_t bitCount_ = 0;
  std::uint8_t txByte_ = 0xFF;

  // Current frame.
  Frame frame_ = Frame::Ignored;
  std::uint32_t frameBytes_ = 0;
  std::uint32_t address_ = 0;
  std::uint8_t statusData_ = 0;
  std::uint32_t dataBytes_ = 0;
  std::array<std::uint8_t, kFlashPageSize> pageBuffer_{};

  // Persistent state of the part.
  std::uint8_t statusBits_;  // block protect and write protect bits
  bool writeEnable_ = false;
  bool statusWriteArmed_ = false;  // 0x50 received (auto-address-increment part)
  bool aai_ = false;
  std::uint32_t aaiAddress_ = 0;
  bool wpActive_ = true;
  bool busy_ = false;
  std::uint64_t busyUntil_ = 0;
  bool busyForever_ = false;
  bool clearEnableWhenDone_ = false;

  // Faults.
  const bool busyStuck_;
  std::uint32_t failingPasses_;
  const std::uint64_t powerCutAfter_;
  std::uint64_t bytesWritten_ = 0;  // programmed or erased since power-on
  FlashStore* store_ = nullptr;
  bool failed_ = false;

  Tally statusReads_;
  Tally busyNs_;
  bool faultyPass_ = false;
  std::uint32_t lastFaultPage_ = ~0u;
};

}  // namespace tvk::sim
