#include "board.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

namespace tvk::sim {

namespace fs = std::filesystem;

Board::Board(std::size_t function, bool bar0Is64Bit, BoardFaults faults, std::uint32_t wpCtl, Flash flash,
             fs::path image)
    : function_(function),
      bar0Is64Bit_(bar0Is64Bit),
      faults_(faults),
      wpCtl_(wpCtl),
      flash_(std::move(flash)),
      image_(std::move(image)) {
  flash_.setWriteProtectActive((wpCtl & kWpLineInactive) != kWpLineInactive);
  const auto content = flash_.content();
  saved_.assign(content.begin(), content.end());
}

void Board::driveLines() {
  // The flash sees the tools' lines only while they drive the bus; otherwise
  // chip select rests inactive and the clock low.
  const bool driven = (spiCtl_ & kSpiBusEnable) != 0 && !faults_.busHeld;
  const bool selectInactive = !driven || (spiCtl_ & kSpiSelectInactive) != 0;
  const bool clock = driven && (spiCtl_ & kSpiClock) != 0;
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

void Board::updateDecode(bool memorySpace, std::uint32_t windowBase) {
  memorySpace_ = memorySpace;
  windowBase_ = windowBase;
  decoding_ = memorySpace_ && mapCount_ > 0 && mappedBase_ == windowBase_;
}

void Board::mapped(std::uint32_t physical) {
  ++mapCount_;
  mappedBase_ = physical;
  updateDecode(memorySpace_, windowBase_);
}

bool Board::unmapped() {
  if (mapCount_ == 0) return false;
  --mapCount_;
  updateDecode(memorySpace_, windowBase_);
  return true;
}

std::string Board::writeBack() {
  const auto content = flash_.content();
  if (image_.empty() || std::equal(content.begin(), content.end(), saved_.begin(), saved_.end())) return {};

  // A complete new file first, then one rename: the image is never half written.
  fs::path temp = image_;
  temp += ".tvksim-new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
      out.close();
    }
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return "cannot write " + temp.string();
    }
  }
  std::error_code ec;
  const fs::perms perms = fs::status(image_, ec).permissions();
  if (!ec) fs::permissions(temp, perms, ec);
  fs::rename(temp, image_, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return "cannot replace it: " + ec.message();
  }
  saved_.assign(content.begin(), content.end());
  return {};
}

}  // namespace tvk::sim
