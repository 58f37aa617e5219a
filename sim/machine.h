// The virtual machine: the PCI functions of a simulated computer, its
// graphics boards with their register windows and flash parts, and one
// virtual clock. Its operations meet the contract of the hardware table.
//
// Threads: configuration accesses, mapping, unmapping and the counters are
// serialised by one lock and may come from any thread at any time. Register
// accesses and delays take no lock: they come from one thread at a time (the
// one that programs a board), as the programs that use the hardware table
// do. Loading and dropping the machine run while no other call is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board.h"
#include "machine_file.h"
#include "pci.h"
#include "tvksim.h"

namespace tvk::sim {

using HwLinear = std::uintptr_t;

// Linear addresses handed out by map(): board i's window starts at
// kLinearBase + i * kLinearStride, so base + offset arithmetic works as on a
// real mapping and any other value is recognised as no mapping.
inline constexpr HwLinear kLinearBase = 0x5A000000;
inline constexpr HwLinear kLinearStride = 0x10000;

class Machine {
 public:
  // Loads a machine file. On failure returns null and sets `error` to one
  // line naming the file and the fault; no image is ever written then.
  static std::unique_ptr<Machine> load(const std::filesystem::path& file, std::string& error);
  // The same from the file's text; `file` names it in messages and image
  // paths are relative to its folder.
  static std::unique_ptr<Machine> fromText(std::string_view text, const std::filesystem::path& file,
                                           std::string& error);

  explicit Machine(MachineDescription description, std::filesystem::path file = {});
  // Writes the rehearsal report, if one was asked for.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Configuration space: 1 on success (absent locations read all ones);
  // 0 when the access leaves the 256 bytes of a function.
  std::int32_t configRead(PciLocation location, std::uint32_t offset, void* out, std::uint32_t size);
  std::int32_t configWrite(PciLocation location, std::uint32_t offset, const void* data, std::uint32_t size);

  // Maps the register window whose BAR holds `physical`: 0 for any other
  // address, a length beyond the window, Memory Space disabled, or the
  // mapFails fault.
  HwLinear map(std::uint32_t physical, std::uint32_t length);
  std::int32_t unmap(HwLinear base);

  // Register accesses through a mapping: 1, or 0 outside a live mapping.
  // SPI_CTL of the board whose SPI_CTL was accessed last, while its window
  // answers, takes a short way: one comparison finds it.
  std::int32_t readDword(HwLinear base, std::uint32_t offset, std::uint32_t* out) {
    Board* hot = hot_.load(std::memory_order_relaxed);
    if (hot != nullptr && base + offset == hot->spiCtlLinear() && hot->decoding()) {
      *out = hot->readSpiCtl();
      return 1;
    }
    return readDwordElsewhere(base, offset, out);
  }
  std::int32_t writeDword(HwLinear base, std::uint32_t offset, std::uint32_t value) {
    Board* hot = hot_.load(std::memory_order_relaxed);
    if (hot != nullptr && base + offset == hot->spiCtlLinear() && hot->decoding()) {
      hot->writeSpiCtl(value);
      return 1;
    }
    return writeDwordElsewhere(base, offset, value);
  }
  // Byte, word or buffer accesses; each touched register counts once.
  std::int32_t read(HwLinear base, std::uint32_t offset, void* out, std::uint32_t size);
  std::int32_t write(HwLinear base, std::uint32_t offset, const void* data, std::uint32_t size);

  // Advances the virtual clock.
  std::int32_t delay(std::uint32_t microseconds);

  // Counters of the function at `location`, or of the whole machine for
  // TVK_SIM_ALL_LOCATIONS. False when nothing is at `location`.
  bool stats(PciLocation location, TvkSimStats& out);
  std::uint64_t nowNs() const { return clockNs_.get(); }

  // Where the rehearsal report goes when the machine is dropped: "1" for
  // standard error, any other text names a file it is appended to; empty
  // (or "0"): no report.
  void setReport(std::string destination) { report_ = std::move(destination); }
  // The report: per board its accesses, status polls and modelled time.
  std::string report();

  // The board at `location`, or null. For tests: not serialised.
  Board* board(PciLocation location);

 private:
  static constexpr std::size_t kLocations = 0x10000;

  Board* locate(HwLinear base, std::uint32_t offset, std::uint32_t size, std::uint32_t& within) {
    const HwLinear relative = base + offset - kLinearBase;
    const HwLinear slot = relative / kLinearStride;
    if (slot >= boards_.size()) return nullptr;
    within = static_cast<std::uint32_t>(relative % kLinearStride);
    if (within + size > kWindowSize) return nullptr;
    Board* b = boards_[slot].get();
    return b->isMapped() ? b : nullptr;
  }
  std::int32_t readDwordElsewhere(HwLinear base, std::uint32_t offset, std::uint32_t* out);
  std::int32_t writeDwordElsewhere(HwLinear base, std::uint32_t offset, std::uint32_t value);
  // Makes `b` the board of the short way when `within` is its SPI_CTL. A
  // machine that keeps real pace never takes the short way: its accesses
  // all pass the pace check on the other way, and the short way stays as
  // fast as it is without the check.
  void noteHit(Board* b, std::uint32_t within) {
    if (within == kSpiCtl && !pace_.on()) hot_.store(b, std::memory_order_relaxed);
  }
  // Counts a register access of a machine that keeps real pace, and every
  // kPaceEvery accesses holds the thread back until real time catches up.
  void paceAccess() {
    if (!pace_.on() || ++accessesSincePace_ < kPaceEvery) return;
    accessesSincePace_ = 0;
    pace_.keepUp(clockNs_.get());
  }
  static constexpr std::uint32_t kPaceEvery = 256;
  // Accesses that are not one aligned register: byte by byte. Such an
  // access takes one access time, however many registers it touches.
  void readBytes(Board& b, std::uint32_t within, std::uint8_t* out, std::uint32_t size);
  void writeBytes(Board& b, std::uint32_t within, const std::uint8_t* data, std::uint32_t size);
  std::uint32_t readUnaligned(Board& b, std::uint32_t within, std::uint32_t size);
  void writeUnaligned(Board& b, std::uint32_t within, std::uint32_t value, std::uint32_t size);
  PciFunction* function(PciLocation location);
  void refreshDecode(Board& b);
  void writeReport();

  std::mutex lock_;
  VirtualClock clockNs_;
  // Touched only by the thread that accesses registers.
  RealPace pace_;
  std::uint32_t accessesSincePace_ = 0;
  const std::uint64_t readNs_;
  const std::uint64_t writeNs_;
  // The board of the short way, set by the thread that accesses registers.
  std::atomic<Board*> hot_{nullptr};
  std::uint64_t configAccesses_ = 0;
  std::vector<PciFunction> functions_;
  std::vector<std::unique_ptr<Board>> boards_;
  std::vector<std::int16_t> index_;  // location to function index, -1 for none
  std::string report_;
  std::filesystem::path file_;  // the machine file, for the report
};

}  // namespace tvk::sim
