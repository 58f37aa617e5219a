/*
 * Ties a simulated board's flash part to its control lines, its image file and its register
 * window. Select and clock edges become flash select, clock and deselect events; the constructor
 * registers the board as the flash's store, and persist writes changes to the image. The window
 * decodes only while memory space is on and the mapped base equals the window base.
 */
#include "board.h"

#include <cstdio>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace tvk::sim {

namespace fs = std::filesystem;

namespace {

// Flushed at once, so the line is out before endProcessAtOnce kills the process.
void say(const std::string& line) {
  std::fputs(("tvkvxd-sim: " + line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Ends the process the way a power failure ends a computer: at once, with no
// exit handlers, no destructors and no buffered output written.
[[noreturn]] void endProcessAtOnce() {
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), 1);
#else
  kill(getpid(), SIGKILL);
#endif
  for (;;) {
  }
}

}  // namespace

// With faults.busHeld no line is seen and the bus enable bit is held; otherwise enable, clock and
// select-inactive changes are seen.
Board::Board(std::size_t function, bool bar0Is64Bit, BoardFaults faults, std::uint32_t wpCtl, Flash flash,
             fs::path image, std::shared_ptr<ImageFile> file)
    : function_(function),
      bar0Is64Bit_(bar0Is64Bit),
      faults_(faults),
      seenMask_(faults.busHeld ? 0 : kSpiBusEnable | kSpiClock | kSpiSelectInactive),
      heldBits_(faults.busHeld ? kSpiBusEnable : 0),
      seen_(spiCtl_ & seenMask_),
      wpCtl_(wpCtl),
      flash_(std::move(flash)),
      image_(std::move(image)),
      file_(std::move(file)) {
  // Write protect is active unless every kWpLineInactive bit is set in wpCtl.
  flash_.setWriteProtectActive((wpCtl & kWpLineInactive) != kWpLineInactive);
  flash_.setStore(this);
}

// A falling select only selects the part and records the clock, so that level counts as no edge.
// While selected, a rising clock shifts in the data-out bit and a falling one calls clockFall.
// Deselect comes last: from a selected low clock, (true, true) gives clockRise, then deselect.
void Board::lineChange(bool selectInactive, bool clock) {
  if (selectInactive_ && !selectInactive) {
    flash_.select();
    selectInactive_ = false;
    clock_ = clock;
    return;
  }
  if (!selectInactive_) {
    if (clock && !clock_) {
      flash_.clockRise((spiCtl_ & kSpiDataOut) != 0);
    } else if (!clock && clock_) {
      flash_.clockFall();
    }
  }
  clock_ = clock;
  if (!selectInactive_ && selectInactive) {
    flash_.deselect();
    selectInactive_ = true;
  }
}

bool Board::persist(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  if (file_ == nullptr) return true;
  const std::string fault = file_->write(offset, bytes);
  if (fault.empty()) return true;
  // The part fails from here on; the file keeps what it last held.
  say("cannot write image \"" + image_.string() + "\": " + fault + "; the flash part of this board fails");
  // Without the file no later write reaches the image, and later calls return true.
  file_.reset();
  return false;
}

void Board::powerCut(std::uint64_t bytes) {
  say("power cut after " + std::to_string(bytes) + " bytes programmed or erased on the flash part of image \"" +
      image_.string() + "\"");
  endProcessAtOnce();
}

void Board::updateDecode(bool memorySpace, std::uint32_t windowBase) {
  memorySpace_ = memorySpace;
  windowBase_ = windowBase;
  decoding_.store(memorySpace_ && isMapped() && mappedBase_ == windowBase_, std::memory_order_relaxed);
}

void Board::mapped(std::uint32_t physical) {
  mapCount_.store(mapCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  mappedBase_ = physical;
  updateDecode(memorySpace_, windowBase_);
}

// With no mapping counted this returns false, so the count never goes below zero.
bool Board::unmapped() {
  const int count = mapCount_.load(std::memory_order_relaxed);
  if (count == 0) return false;
  mapCount_.store(count - 1, std::memory_order_relaxed);
  updateDecode(memorySpace_, windowBase_);
  return true;
}

}  // namespace tvk::sim
