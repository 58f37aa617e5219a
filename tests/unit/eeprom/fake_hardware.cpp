/*
 * Sends every slot of the process-wide hardware table to one FakeHardware through the static
 * pointer `current`. Calls reach the instance constructed most recently, and any destructor clears
 * the pointer again. Configuration space is a 256-byte little-endian array. The register window
 * holds only SPI_CTL and WP_CTL: writes to them are counted and passed to the BusRecorder, and
 * reads of SPI_CTL take data-in from it. respond() turns a ScriptedPart into the recorder's
 * responder by looking at the opcode and length of the frame so far.
 */
#include "fake_hardware.h"

#include <cstring>

namespace tvk::ee::test {

namespace {

FakeHardware* current = nullptr;

// The access width comes from T, so one template serves the byte, word and dword slots.
template <typename T>
std::int32_t csRead(hw::PciLocation location, std::uint32_t offset, T* out) {
  return current->configRead(location, offset, out, sizeof(T));
}
std::int32_t csWriteByte(hw::PciLocation location, std::uint32_t offset, std::uint32_t value) {
  return current->configWrite(location, offset, value, 1);
}
hw::HwLinear memMap(std::uint32_t physical, std::uint32_t length) { return current->map(physical, length); }
std::int32_t memUnmap(hw::HwLinear base) { return current->unmap(base); }
std::int32_t memReadDword(hw::HwLinear base, std::uint32_t offset, std::uint32_t* out) {
  return current->readDword(base, offset, out);
}
std::int32_t memWriteDword(hw::HwLinear base, std::uint32_t offset, std::uint32_t value) {
  return current->writeDword(base, offset, value);
}
std::int32_t tmDelay(std::uint32_t us) { return current->delay(us); }

}  // namespace

// The answer depends on how many bytes were sent before the slot. After 15 alone the part gives
// firstProbe. After AB plus three bytes it gives manufacturer, and after one more byte it gives
// device. A read starts at address bytes 1–3 and adds the bytes already sent past the header,
// wrapping at kPartSize. For example, 0x01FFFF plus 1 becomes 0x20000 & 0x1FFFF = 0.
BusRecorder::Responder respond(ScriptedPart part) {
  return [part = std::move(part)](std::span<const std::uint8_t> sent) -> std::uint8_t {
    if (sent.empty()) return 0xFF;
    switch (sent[0]) {
      case kOpProbeFirst:
        return sent.size() == 1 ? part.firstProbe : std::uint8_t{0xFF};
      case kOpProbeSecond:
        if (sent.size() == 4) return part.manufacturer;
        return sent.size() == 5 ? part.device : std::uint8_t{0xFF};
      case kOpReadStatus:
        return part.status;
      case kOpRead:
        if (sent.size() < 4) return 0xFF;
        return part.data(((std::uint32_t{sent[1]} << 16 | std::uint32_t{sent[2]} << 8 | sent[3]) +
                          static_cast<std::uint32_t>(sent.size() - 4)) & (kPartSize - 1));
      default:
        return 0xFF;
    }
  };
}

FakeHardware::FakeHardware() {
  // `current` is set before the slots are installed, so no slot can run without an instance.
  current = this;
  hw::hwUnbind();
  hw::hw.csReadByte = csRead<std::uint8_t>;
  hw::hw.csReadWord = csRead<std::uint16_t>;
  hw::hw.csReadDword = csRead<std::uint32_t>;
  hw::hw.csWriteByte = csWriteByte;
  hw::hw.memMap = memMap;
  hw::hw.memUnmap = memUnmap;
  hw::hw.memReadDword = memReadDword;
  hw::hw.memWriteDword = memWriteDword;
  hw::hw.tmDelay = tmDelay;
  // By default the part answers like atmelPart(): only the first probe, with 0x1F.
  bus.setResponder(respond(atmelPart()));
}

FakeHardware::~FakeHardware() {
  hw::hwUnbind();
  current = nullptr;
}

void FakeHardware::setBoard(std::uint16_t deviceId, std::uint8_t command, bool bar0Is64Bit) {
  setConfig(0x00, 2, config::TVK_PCI_VENDOR_ID);
  setConfig(kCfgDeviceId, 2, deviceId);
  setConfig(kCfgCommand, 1, command);
  // BAR0 has bit 31 set, plus the 64-bit type bits when asked for.
  setConfig(kCfgBar0, 4, 0x80000000u | (bar0Is64Bit ? kBarType64 : 0));
  // The window's BAR with its low bits set: the mapping must clear them.
  const std::uint32_t window = kWindowBase | 0x1FF8;
  // With a 64-bit BAR0, BAR1 holds its upper half and the register window moves to BAR2.
  setConfig(kCfgBar1, 4, bar0Is64Bit ? kBar0UpperHalf : window);
  setConfig(kCfgBar2, 4, bar0Is64Bit ? window : 0);
}

void FakeHardware::setConfig(std::uint32_t offset, std::uint32_t size, std::uint32_t value) {
  // Bytes are stored low first: setConfig(0x10, 4, 0x80000004) stores 04 00 00 80.
  for (std::uint32_t i = 0; i < size; ++i) config_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t FakeHardware::config(std::uint32_t offset, std::uint32_t size) const {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < size; ++i) v |= std::uint32_t{config_[offset + i]} << (8 * i);
  return v;
}

SerialEeprom FakeHardware::wiredObject() {
  SerialEeprom ee{};
  ee.device = kLocation;
  // The mapping goes through the table, so it appears in maps and raises mapCount_ like a real
  // attach.
  ee.regWindow = hw::hw.memMap(kWindowBase, kWindowMapLength);
  ee.writeProtect = line::writeProtect;
  eeInstallLineOps(&ee);
  return ee;
}

std::int32_t FakeHardware::configRead(hw::PciLocation location, std::uint32_t offset, void* out, std::uint32_t size) {
  // Any other location reads as all ones and still reports success.
  const std::uint32_t v = location == kLocation ? config(offset, size) : 0xFFFFFFFFu;
  std::memcpy(out, &v, size);
  return 1;
}

std::int32_t FakeHardware::configWrite(hw::PciLocation location, std::uint32_t offset, std::uint32_t value,
                                       std::uint32_t size) {
  if (location != kLocation) return 0;
  // A write is logged before it is applied. Writes to other locations are neither logged nor
  // applied, and return 0.
  configWrites.emplace_back(offset, value);
  setConfig(offset, size, value);
  return 1;
}

hw::HwLinear FakeHardware::map(std::uint32_t physical, std::uint32_t length) {
  // A mapping is logged even when it fails, but only a successful one counts toward the register
  // accesses allowed afterwards.
  maps.emplace_back(physical, length);
  if (mapFails) return 0;
  ++mapCount_;
  return kLinear;
}

std::int32_t FakeHardware::unmap(hw::HwLinear base) {
  unmaps.push_back(base);
  // Unmapping fails for a foreign base or when nothing is mapped.
  if (base != kLinear || mapCount_ == 0) return 0;
  --mapCount_;
  return 1;
}

std::int32_t FakeHardware::readDword(hw::HwLinear base, std::uint32_t offset, std::uint32_t* out) {
  if (base != kLinear || mapCount_ == 0) return 0;
  if (offset == kSpiCtl) {
    ++spiReads;
    // The stored bits are returned with data-in replaced by the part's current level. busHeld
    // forces the enable bit, as if another agent owned the bus.
    std::uint32_t v = spiCtl & ~kSpiDataIn;
    if (bus.dataIn()) v |= kSpiDataIn;
    if (busHeld) v |= kSpiEnable;
    *out = v;
  } else if (offset == kWpCtl) {
    ++wpReads;
    *out = wpCtl;
  } else {
    // Offsets other than the two registers fail with 0.
    return 0;
  }
  return 1;
}

std::int32_t FakeHardware::writeDword(hw::HwLinear base, std::uint32_t offset, std::uint32_t value) {
  if (base != kLinear || mapCount_ == 0) return 0;
  if (offset == kSpiCtl) {
    ++spiWrites;
    spiCtl = value & ~kSpiDataIn;  // an input: writes do not change it
    bus.spiWritten(value);
  } else if (offset == kWpCtl) {
    ++wpWrites;
    wpCtl = value;
    bus.wpWritten(value);
  } else {
    return 0;
  }
  return 1;
}

std::int32_t FakeHardware::delay(std::uint32_t us) {
  ++delays;
  // Every delay reaches the recorder, so frames carry their timing.
  bus.delayed(us);
  return 1;
}

}  // namespace tvk::ee::test
