/*
 * Runs the flash part's command engine. Each byte completed by clockRise reaches byteReceived,
 * which starts a frame from the opcode or feeds it a later byte, and whose result becomes the byte
 * the part shifts out next. Reads, status and identification answer while the frame runs. Write
 * enable, status write, erase and program act only in deselect, when chip select rises on a byte
 * boundary. These check protection, change content_, hand the changed range to the store through
 * changed(), and set busy until the virtual clock passes busyUntil_; settle() clears busy only
 * when status or busy is asked.
 */
#include "flash.h"

#include <algorithm>
#include <utility>

namespace tvk::sim {

namespace {

// Opcodes every kind decodes the same way. The chip-erase opcode differs by part and comes from
// kParts; the identification opcodes are matched per kind inside startFrame.
constexpr std::uint8_t kCmdWriteStatus = 0x01;
constexpr std::uint8_t kCmdPageProgram = 0x02;
constexpr std::uint8_t kCmdRead = 0x03;
constexpr std::uint8_t kCmdWriteDisable = 0x04;
constexpr std::uint8_t kCmdReadStatus = 0x05;
constexpr std::uint8_t kCmdWriteEnable = 0x06;
constexpr std::uint8_t kCmdEnableStatusWrite = 0x50;
constexpr std::uint8_t kCmdAai = 0xAF;

// One row per kind: its machine-file name, its chip-erase opcode and its default busy times.
struct PartInfo {
  FlashKind kind;
  std::string_view name;
  std::uint8_t chipErase;
  FlashTimes times;
};

constexpr std::uint64_t kUs = 1000;
constexpr std::uint64_t kMs = 1000 * kUs;

// info() indexes this table by the enum's value without searching, so the rows must keep the order
// of FlashKind: None at 0 through Sa25f010 at 4.
constexpr std::array<PartInfo, 5> kParts{{
    {FlashKind::None, "none", 0x00, {0, 0, 0}},
    {FlashKind::At25f1024, "AT25F1024", 0x62, {5 * kMs, 4000 * kMs, 10 * kMs}},
    {FlashKind::Pm25lv010, "PM25LV010", 0xC7, {2 * kMs, 1000 * kMs, 10 * kMs}},
    {FlashKind::Sst25vf010, "SST25VF010", 0x60, {14 * kUs, 70 * kMs, 10 * kMs}},
    {FlashKind::Sa25f010, "SA25F010", 0xC7, {6 * kMs, 1000 * kMs, 10 * kMs}},
}};

const PartInfo& info(FlashKind kind) { return kParts[static_cast<std::size_t>(kind)]; }

// Bytes between the identification opcode and the first identification byte.
constexpr std::uint32_t kIdPreamble = 3;

}  // namespace

// Exact, case-sensitive match against the table's names; "none" gives FlashKind::None, and any
// other unknown name gives nullopt.
std::optional<FlashKind> flashKindFromName(std::string_view name) {
  for (const PartInfo& p : kParts) {
    if (p.name == name) return p.kind;
  }
  return std::nullopt;
}

std::string_view flashKindName(FlashKind kind) { return info(kind).name; }

FlashTimes defaultFlashTimes(FlashKind kind) { return info(kind).times; }

// The given status is masked to kStatusWritable, so a machine file cannot start the part busy,
// write-enabled or in auto-address-increment mode.
Flash::Flash(FlashKind kind, const VirtualClock& clockNs, FlashTimes times, FlashFaults faults,
             std::uint8_t status, std::vector<std::uint8_t> content)
    : kind_(kind),
      now_(clockNs),
      times_(times),
      content_(std::move(content)),
      statusBits_(status & kStatusWritable),
      busyStuck_(faults.busyStuck),
      failingPasses_(faults.failingProgramPasses),
      powerCutAfter_(faults.powerCutAfterBytes) {
  // Short content is padded with erased 0xFF bytes and long content is cut, so every address under
  // the mask has a byte.
  content_.resize(kFlashSize, 0xFF);
}

// A select while already selected is ignored, so a running frame is not reset. Otherwise the bit
// engine and frame restart, and the data-out line stays high until the first reply byte.
void Flash::select() {
  if (selected_) return;
  selected_ = true;
  shiftIn_ = 0;
  bitCount_ = 0;
  txByte_ = 0xFF;
  dataOut_ = true;
  frame_ = Frame::Ignored;
  frameBytes_ = 0;
  address_ = 0;
  dataBytes_ = 0;
}

void Flash::deselect() {
  if (!selected_) return;
  selected_ = false;
  dataOut_ = true;
  // The enable for a status write lasts exactly until the end of the next frame.
  const bool armed = statusWriteArmed_;
  statusWriteArmed_ = false;
  // Only a frame that ends on a byte boundary and has at least its opcode acts. A frame cut after
  // three bits of its second byte does nothing.
  if (bitCount_ == 0 && frameBytes_ > 0) {
    if (frame_ == Frame::WriteStatus) {
      // A status write needs exactly the opcode and one data byte; any other length is dropped.
      if (frameBytes_ == 2) executeWriteStatus(armed);
    } else {
      execute();
    }
  }
  frame_ = Frame::Ignored;
}

void Flash::byteReceived(std::uint8_t byte) {
  // The reply to byte k is shifted out while byte k+1 comes in: bitCount_ is 0 again, so the next
  // clockFall presents bit 7 of txByte_.
  txByte_ = frameBytes_ == 0 ? startFrame(byte) : continueFrame(byte);
  ++frameBytes_;
}

std::uint8_t Flash::startFrame(std::uint8_t opcode) {
  frame_ = Frame::Ignored;
  // A part of kind None, or one whose store failed, leaves every frame Ignored, so reads answer
  // 0xFF and deselect executes nothing.
  if (kind_ == FlashKind::None || failed_) return 0xFF;
  // A status read is decoded even while the part is busy, so a caller can poll the busy bit; every
  // other opcode waits for settle.
  if (opcode == kCmdReadStatus) {
    frame_ = Frame::ReadStatus;
    statusReads_.add(1);
    return status();
  }
  if (busy()) return 0xFF;
  // In auto-address-increment mode only the next byte and its end are taken.
  if (aai_ && opcode != kCmdAai && opcode != kCmdWriteDisable) return 0xFF;

  const bool sst = kind_ == FlashKind::Sst25vf010;
  switch (opcode) {
    case kCmdWriteEnable: frame_ = Frame::WriteEnable; break;
    case kCmdWriteDisable: frame_ = Frame::WriteDisable; break;
    case kCmdWriteStatus: frame_ = Frame::WriteStatus; break;
    case kCmdRead: frame_ = Frame::ReadData; break;
    case kCmdEnableStatusWrite:
      if (sst) frame_ = Frame::EnableStatusWrite;
      break;
    case kCmdPageProgram:
      if (!sst) {
        frame_ = Frame::PageProgram;
        pageBuffer_.fill(0xFF);
      }
      break;
    case kCmdAai:
      if (sst) frame_ = Frame::Aai;
      break;
    // Identification opcodes by kind: 0x15 only on the AT25F1024, which answers its first ID byte
    // at once; 0x90 only on the SST25VF010; 0xAB on every kind but the AT25F1024.
    case 0x15:
      if (kind_ == FlashKind::At25f1024) {
        frame_ = Frame::ReadId;
        return idByte(0);
      }
      break;
    case 0x90:
      if (sst) frame_ = Frame::ReadId;
      break;
    case 0xAB:
      if (kind_ != FlashKind::At25f1024) frame_ = Frame::ReadId;
      break;
    default:
      // The remaining opcodes are compared with this part's chip-erase opcode. Kind None, whose
      // table opcode is 0x00, never gets here because of the early return above.
      if (opcode == info(kind_).chipErase) frame_ = Frame::ChipErase;
      break;
  }
  return 0xFF;
}

std::uint8_t Flash::continueFrame(std::uint8_t byte) {
  // The opcode is byte 0, so the three address bytes arrive at n = 1, 2 and 3.
  const std::uint32_t n = frameBytes_;  // index of this byte in the frame
  switch (frame_) {
    case Frame::ReadStatus:
      return status();
    case Frame::ReadData:
      // Address bytes are taken most significant first. For 0x01, 0x23, 0x45 the address is
      // 0x012345, masked to 0x12345. The first data byte is the reply to byte 3, and later bytes
      // wrap from the last address to 0.
      if (n <= 3) {
        address_ = address_ << 8 | byte;
        if (n < 3) return 0xFF;
        address_ &= kFlashAddressMask;
      }
      {
        const std::uint8_t out = content_[address_];
        address_ = (address_ + 1) & kFlashAddressMask;
        return out;
      }
    // The AT25F1024 sends its ID bytes right after the opcode. The other kinds take three preamble
    // bytes into address_, and their third reply is ID byte 0.
    case Frame::ReadId:
      if (kind_ == FlashKind::At25f1024) return idByte(n);
      if (n <= kIdPreamble) {
        address_ = address_ << 8 | byte;
        return n == kIdPreamble ? idByte(0) : 0xFF;
      }
      return idByte(n - kIdPreamble);
    case Frame::WriteStatus:
      // Only byte 1 is kept; the length check in deselect rejects frames with more bytes.
      if (n == 1) statusData_ = byte;
      return 0xFF;
    case Frame::PageProgram:
      // From byte 4 on, data fills columns counted from the start column. Starting at column 0xF0,
      // twenty bytes fill columns 0xF0 to 0xFF and then 0x00 to 0x03.
      if (n <= 3) {
        address_ = (address_ << 8 | byte) & kFlashAddressMask;
      } else {
        // The page buffer wraps: data past the end of the page starts again at its start.
        pageBuffer_[(address_ + dataBytes_) % kFlashPageSize] = byte;
        ++dataBytes_;
      }
      return 0xFF;
    case Frame::Aai:
      // The first frame of a sequence has three address bytes and then one data byte. Once aai_ is
      // set, a frame is the opcode and one data byte, which is held in statusData_.
      if (!aai_ && n <= 3) {
        address_ = (address_ << 8 | byte) & kFlashAddressMask;
      } else {
        statusData_ = byte;
      }
      return 0xFF;
    default:
      return 0xFF;
  }
}

std::uint8_t Flash::idByte(std::uint32_t index) const {
  switch (kind_) {
    case FlashKind::At25f1024: {
      constexpr std::array<std::uint8_t, 2> id{0x1F, 0x60};
      return index < id.size() ? id[index] : 0xFF;
    }
    case FlashKind::Pm25lv010: {
      constexpr std::array<std::uint8_t, 3> id{0x9D, 0x7C, 0x7F};
      return index < id.size() ? id[index] : 0xFF;
    }
    case FlashKind::Sst25vf010:
      // Address bit 0 chooses whether the manufacturer or the device byte comes first.
      return ((index + address_) & 1) == 0 ? 0xBF : 0x49;
    case FlashKind::Sa25f010:
      return 0x10;
    case FlashKind::None:
      break;
  }
  return 0xFF;
}

void Flash::execute() {
  switch (frame_) {
    case Frame::WriteEnable:
      // Each of these one-byte commands is dropped if any byte follows its opcode.
      if (frameBytes_ == 1) writeEnable_ = true;
      break;
    case Frame::WriteDisable:
      if (frameBytes_ == 1) {
        writeEnable_ = false;
        aai_ = false;
      }
      break;
    case Frame::EnableStatusWrite:
      if (frameBytes_ == 1) statusWriteArmed_ = true;
      break;
    case Frame::ChipErase:
      if (frameBytes_ == 1) executeChipErase();
      break;
    case Frame::PageProgram:
      // A program needs the opcode, three address bytes and at least one data byte.
      if (frameBytes_ >= 5) executePageProgram();
      break;
    case Frame::Aai:
      // A frame that starts the sequence must have five bytes; each later frame must have two.
      if (frameBytes_ == (aai_ ? 2u : 5u)) executeAai();
      break;
    default:
      break;
  }
}

void Flash::executeWriteStatus(bool armed) {
  // The SST25VF010 uses the one-shot arm from 0x50 instead of write enable, and that arm is spent
  // by the deselect that runs this.
  const bool enabled = kind_ == FlashKind::Sst25vf010 ? armed : writeEnable_;
  if (!enabled) return;
  // While the write-protect bit is set and the line is active, the status register cannot be
  // written, and the attempt clears write enable.
  if ((statusBits_ & kStatusWriteProtect) != 0 && wpActive_) {
    writeEnable_ = false;
    return;
  }
  statusBits_ = statusData_ & kStatusWritable;
  startBusy(times_.statusWriteNs, true);
}

void Flash::executeChipErase() {
  if (!writeEnable_) return;
  // Any block-protect level blocks the whole chip erase.
  if ((statusBits_ & kStatusBlockProtect) != 0) {
    writeEnable_ = false;
    return;
  }
  // The stuck fault leaves the content as it is and sets a busy that settle never clears.
  if (busyStuck_) {
    busy_ = true;
    busyForever_ = true;
    return;
  }
  // Under a power-cut budget, only the first `erased` bytes from address 0 become 0xFF. The whole
  // part is handed to the store, but only the erased bytes count toward the budget.
  const auto erased = static_cast<std::ptrdiff_t>(bytesBeforeCut(kFlashSize));
  std::fill(content_.begin(), content_.begin() + erased, std::uint8_t{0xFF});
  changed(0, static_cast<std::uint32_t>(kFlashSize), static_cast<std::uint64_t>(erased));
  startBusy(times_.chipEraseNs, true);
}

void Flash::executePageProgram() {
  if (!writeEnable_) return;
  // The page is the address rounded down to 256, and protection is checked at that page start.
  const std::uint32_t page = address_ & ~static_cast<std::uint32_t>(kFlashPageSize - 1);
  if (protectedAddress(page)) {
    writeEnable_ = false;
    return;
  }
  beginPassIfStart(page);
  // A power cut within the page leaves only the bytes that came first
  // (from the start column round the page) programmed.
  const std::uint64_t given = std::min<std::uint64_t>(dataBytes_, kFlashPageSize);
  const std::uint64_t written = bytesBeforeCut(given);
  const std::uint32_t first = given < kFlashPageSize ? address_ % kFlashPageSize : 0;
  for (std::uint32_t col = 0; col < kFlashPageSize; ++col) {
    if ((col + kFlashPageSize - first) % kFlashPageSize >= written) continue;
    content_[page + col] &= programmedByte(page + col, pageBuffer_[col]);
  }
  changed(page, kFlashPageSize, written);
  startBusy(times_.programNs, true);
}

void Flash::executeAai() {
  // The first frame needs write enable and an unprotected start address, and it begins the byte
  // sequence there. Each later frame checks the address it is about to program and ends the
  // sequence if that address is protected.
  if (!aai_) {
    if (!writeEnable_) return;
    if (protectedAddress(address_)) {
      writeEnable_ = false;
      return;
    }
    beginPassIfStart(address_);
    aai_ = true;
    aaiAddress_ = address_;
  } else if (protectedAddress(aaiAddress_)) {
    aai_ = false;
    writeEnable_ = false;
    return;
  }
  content_[aaiAddress_] &= programmedByte(aaiAddress_, statusData_);
  changed(aaiAddress_, 1, 1);
  // The sequence wraps from the last address of the part to address 0.
  aaiAddress_ = (aaiAddress_ + 1) & kFlashAddressMask;
  // The write enable stays set for the whole sequence; 0x04 ends it.
  startBusy(times_.programNs, false);
}

bool Flash::protectedAddress(std::uint32_t address) const {
  // Bits 2 and 3 give the level. The protected top range is 32 KiB shifted left by (level - 1):
  // level 1 protects from 0x18000, level 2 from 0x10000, and level 3 the whole part.
  const unsigned level = (statusBits_ & kStatusBlockProtect) >> 2;
  if (level == 0) return false;
  const std::uint32_t protectedSize = static_cast<std::uint32_t>(kFlashSize / 4) << (level - 1);
  return address >= kFlashSize - protectedSize;
}

void Flash::startBusy(std::uint64_t durationNs, bool clearEnable) {
  busy_ = true;
  // The busy end is measured on the virtual clock, and busyNs_ counts every busy time started.
  busyUntil_ = now_.get() + durationNs;
  busyNs_.add(durationNs);
  clearEnableWhenDone_ = clearEnable;
}

void Flash::beginPassIfStart(std::uint32_t address) {
  // A pass starts when a program begins at address 0, and it takes one of the remaining faulty
  // passes if any are left.
  if (address != 0) return;
  faultyPass_ = failingPasses_ > 0;
  if (faultyPass_) --failingPasses_;
  lastFaultPage_ = ~0u;
}

std::uint8_t Flash::programmedByte(std::uint32_t address, std::uint8_t data) {
  const std::uint32_t page = address / kFlashPageSize;
  // In a faulty pass, the first byte in a page that should clear bits keeps its lowest cleared bit
  // set. For 0xA4, ~data & (data + 1) is 0x01, giving 0xA5. Erased 0xFF bytes pass through
  // unchanged.
  if (!faultyPass_ || data == 0xFF || page == lastFaultPage_) return data;
  // A weak cell in every page: the lowest bit that should be cleared stays set.
  lastFaultPage_ = page;
  return static_cast<std::uint8_t>(data | (~data & (data + 1)));
}

std::uint64_t Flash::bytesBeforeCut(std::uint64_t bytes) const {
  // A budget of 0 never cuts. With a budget of 1000 and 900 bytes already written, a 256-byte page
  // gets 100.
  if (powerCutAfter_ == 0) return bytes;
  return std::min(bytes, powerCutAfter_ - std::min(bytesWritten_, powerCutAfter_));
}

void Flash::changed(std::uint32_t offset, std::uint32_t length, std::uint64_t bytes) {
  // Bytes are counted before the store check; without a store, nothing is persisted and no power
  // cut is raised.
  bytesWritten_ += bytes;
  if (store_ == nullptr) return;
  if (!store_->persist(offset, std::span<const std::uint8_t>(content_).subspan(offset, length))) {
    failed_ = true;
    return;
  }
  // The cut comes after persist, so the image file holds the partial result of the command that
  // spent the budget.
  if (powerCutAfter_ != 0 && bytesWritten_ >= powerCutAfter_) store_->powerCut(bytesWritten_);
}

void Flash::settle() {
  // Busy ends only when asked: once the virtual clock reaches busyUntil_, busy clears and, for
  // erase, page program and status write, so does write enable. A stuck busy never clears.
  if (!busy_ || busyForever_ || now_.get() < busyUntil_) return;
  busy_ = false;
  if (clearEnableWhenDone_) writeEnable_ = false;
  clearEnableWhenDone_ = false;
}

bool Flash::busy() {
  settle();
  return busy_;
}

std::uint8_t Flash::status() {
  settle();
  std::uint8_t s = statusBits_;
  if (busy_) s |= kStatusBusy;
  if (writeEnable_) s |= kStatusWriteEnable;
  if (aai_) s |= kStatusAai;
  return s;
}

}  // namespace tvk::sim
