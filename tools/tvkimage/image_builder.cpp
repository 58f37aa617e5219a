/*
 * Builds synthetic ROM images from ImageOptions. resolve fills in family and size defaults,
 * validate rejects options that cannot be laid out, and buildImage writes the image in a fixed
 * order. Filler streams seeded by seedOf supply reproducible bytes for code, PINS, MCS and tail.
 * putRomHeader, buildPins, putMcs and putTail overwrite their regions, then the PINS pointer is
 * written, and the ROM checksum is fixed last so it covers everything inside the ROM. Breakage and
 * McsMode spoil a checksum after it was computed, giving images that fail in one known way.
 */
#include "image_builder.h"

#include <algorithm>
#include <string_view>

namespace tvk::imagebuilder {
namespace {

constexpr std::uint8_t kMcsCoveredLength = 64;
constexpr std::size_t kMcsChecksumAdjust = 11;  // inside the covered bytes
constexpr std::size_t kPcirLength = 0x18;

// Deterministic filler for code, data and calibration bytes, so that images
// are reproducible and two different builds differ in their bytes.
class Filler {
 public:
  // Uses an xorshift32 step. A zero state would stay zero forever, so a zero seed is replaced;
  // each output byte is the top eight bits of the state.
  explicit Filler(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
  std::uint8_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<std::uint8_t>(state_ >> 24);
  }
  void fill(std::span<std::uint8_t> bytes) {
    for (auto& b : bytes) b = next();
  }

 private:
  std::uint32_t state_;
};

std::uint32_t mix(std::uint32_t h, std::uint32_t v) {
  return (h ^ v) * 0x01000193u;  // FNV-1a step
}

// The stream number keeps the ROM (1), PINS (2) and data (3) fillers apart for the same options.
// Each identity option feeds the hash, so changing only the serial number changes every filler
// byte.
std::uint32_t seedOf(const ImageOptions& o, std::uint32_t stream) {
  std::uint32_t h = 0x811C9DC5u;
  h = mix(h, stream);
  h = mix(h, o.deviceId);
  h = mix(h, o.versionMajor);
  h = mix(h, o.versionMinor);
  h = mix(h, o.versionBuild);
  for (char c : o.serialNumber) h = mix(h, static_cast<std::uint8_t>(c));
  for (char c : o.versionLabel) h = mix(h, static_cast<std::uint8_t>(c));
  return h;
}

// Stores little-endian: put16(b, 0, 0x1234) writes 0x34 and then 0x12, and put32 writes its low
// word first.
void put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Copies the text into a field of `size` bytes, zero-padded.
void putText(std::span<std::uint8_t> b, std::size_t at, std::size_t size,
             std::string_view text) {
  // Text longer than the field is cut to size bytes, and a text that fills the field gets no
  // terminating zero.
  auto field = b.subspan(at, size);
  std::ranges::fill(field, 0);
  std::ranges::copy(text.substr(0, size), field.begin());
}

bool isPrintable(std::string_view text, std::string_view forbidden) {
  return std::ranges::all_of(text, [&](char c) {
    return c >= 0x20 && c <= 0x7E && forbidden.find(c) == std::string_view::npos;
  });
}

std::string_view familyName(std::uint16_t deviceId) {
  using namespace config;
  if (deviceId == TVK_DEVID_CORVALIN_1 || deviceId == TVK_DEVID_CORVALIN_2) return "Corvalin";
  if (deviceId == TVK_DEVID_DORVAN) return "Dorvan";
  if (deviceId == TVK_DEVID_BREVON) return "Brevon";
  if (deviceId == TVK_DEVID_CALDER) return "Calder";
  if (isElmira(deviceId)) return "Elmira";
  // Any other device ID falls back to this generic name, which only the version text uses.
  return "Graphics";
}

// Options with every family and size default filled in.
struct Resolved {
  std::uint16_t pinsLength;
  std::uint16_t pinsVersion;
  McsMode mcs;
  std::size_t imageSize;
  std::size_t romLength;
};

Resolved resolve(const ImageOptions& o) {
  const bool elmira = isElmira(o.deviceId);
  const bool flash = o.size == ImageSize::Flash128K;
  // Elmira devices default to a 1024-byte PINS of version 2050, others to 512 bytes and version
  // 700. Only a flash image gets an MCS by default.
  return Resolved{
      .pinsLength = o.pinsLength.value_or(elmira ? 1024 : 512),
      .pinsVersion = o.pinsVersion.value_or(elmira ? 2050 : 700),
      .mcs = o.mcs.value_or(flash ? McsMode::Present : McsMode::Absent),
      .imageSize = flash ? kFlashImageSize : kBiosFileSize,
      .romLength = std::size_t{o.romBlocks} * kRomBlockSize,
  };
}

// Returns why the options cannot make an image, or an empty text.
std::string validate(const ImageOptions& o, const Resolved& r) {
  // Checks run in a fixed order and the first failure wins, so each call reports a single problem.
  if (o.productId.size() != 3 || !isPrintable(o.productId, ""))
    return "the product ID must be three printable characters";
  if (o.versionMajor > 15 || o.versionMinor > 15)
    return "major and minor version must be 0 to 15";
  if (o.versionLabel.size() > kMaxLabelLength || !isPrintable(o.versionLabel, "()"))
    return "the version label must be at most " + std::to_string(kMaxLabelLength) +
           " printable characters without parentheses";
  if (r.pinsLength != 512 && r.pinsLength != 1024)
    return "the product information structure must be 512 or 1024 bytes long";
  if (o.serialNumber.size() > kSerialFieldSize || !isPrintable(o.serialNumber, " '"))
    return "the serial number must be at most 16 printable characters without "
           "blanks or quotes";
  const bool flash = o.size == ImageSize::Flash128K;
  if (!flash && (o.strap0 || o.strap1 || o.subsystemWord))
    return "strap and subsystem words live in the tail block of a 128 KB flash "
           "image; a 64 KB BIOS file has none";
  // The MCS length is checked even when no MCS will be written.
  if (o.mcsLength < kMcsCoveredLength) return "the MCS must be at least 64 bytes long";
  const std::size_t mcsLength = r.mcs == McsMode::Absent ? 0 : o.mcsLength;
  // A free layout keeps only the check that the MCS fits in the image. buildImage clamps the ROM
  // and PINS for such layouts.
  if (o.freeLayout) {
    if (r.romLength + mcsLength > r.imageSize) return "the MCS must lie inside the image";
    return {};
  }
  // The ROM must reach past the two pointer bytes plus one more byte, because its last byte holds
  // the ROM checksum.
  if (r.romLength < kPinsPointerOffset + 3)
    return "the ROM must be at least 64 blocks long to hold the PINS pointer";
  // In a flash image the tail block takes the end, so the ROM and the MCS must end before it.
  const std::size_t dataEnd = r.imageSize - (flash ? kTailSize : 0);
  if (r.romLength + mcsLength > dataEnd)
    return "ROM length " + std::to_string(r.romLength) + (mcsLength ? " and MCS" : "") +
           " do not fit in front of " + std::to_string(dataEnd);
  const std::size_t pinsEnd = std::size_t{o.pinsOffset} + r.pinsLength;
  // The PINS must start at or after the version text area and end before the last ROM byte, which
  // holds the ROM checksum.
  if (o.pinsOffset < kVersionTextLimit || pinsEnd > r.romLength - 1)
    return "the PINS must lie between offset " + std::to_string(kVersionTextLimit) +
           " and the ROM checksum byte";
  // Rejects any overlap between [pinsOffset, pinsEnd) and the two pointer bytes.
  if (o.pinsOffset < kPinsPointerOffset + 2 && pinsEnd > kPinsPointerOffset)
    return "the PINS must not cover the PINS pointer at 0x7FFC";
  return {};
}

std::vector<std::uint8_t> buildPins(const ImageOptions& o, const Resolved& r) {
  std::vector<std::uint8_t> pins(r.pinsLength);
  // Filler is written first and the fields over it, so bytes without a field are reproducible
  // noise.
  Filler(seedOf(o, 2)).fill(pins);
  const PinsFieldOffsets at = pinsFieldOffsets(o.deviceId);
  put16(pins, 0, kPinsSignature);
  // pinsLengthWord can store a length that differs from the real size.
  put16(pins, 2, o.pinsLengthWord.value_or(r.pinsLength));
  put16(pins, 4, r.pinsVersion);
  put16(pins, 6, o.programDate);
  put16(pins, 8, o.programCounter);
  put16(pins, at.parfileId, 0);
  putText(pins, at.serialNumber, kSerialFieldSize, o.serialNumber);
  put16(pins, at.pcbInfo, o.pcbInfo);
  // The two other text fields of the parameter file: product and maker.
  const bool elmira = isElmira(o.deviceId);
  putText(pins, elmira ? 38 : 28, 6, o.productId);
  putText(pins, elmira ? 46 : 376, 16, std::string_view(kMakerTag.data(), kMakerTag.size()));
  pins[kPinsMirrorOffset] = o.pinsByte148;
  pins[160] = o.pinsByte160;
  pins[161] = o.pinsByte161;
  pins[417] = o.pinsByte417;
  // The checksum is fixed after every field is written, so the whole PINS sums to 0. PinsChecksum
  // breakage then adds 1 to that byte, leaving a sum of 1.
  const std::size_t sumAt = pinsChecksumOffset(r.pinsVersion);
  fixChecksum(pins, sumAt);
  if (o.breakage == Breakage::PinsChecksum) ++pins[sumAt];
  return pins;
}

void putRomHeader(std::span<std::uint8_t> rom, const ImageOptions& o) {
  // Zeroing the header area first makes any byte not set below read 0 rather than filler.
  std::ranges::fill(rom.first(kVersionTextLimit), 0);
  rom[0] = o.zeroSignature ? 0x00 : 0x55;
  rom[1] = o.zeroSignature ? 0x00 : 0xAA;
  rom[2] = o.romBlocks;
  put16(rom, kPcirPointerOffset, kPcirOffset);
  std::ranges::copy(kMakerTag, rom.begin() + kMakerTagOffset);

  auto pcir = rom.subspan(kPcirOffset, kPcirLength + 4);
  std::ranges::copy(std::string_view("PCIR"), pcir.begin());
  put16(pcir, 4, config::TVK_PCI_VENDOR_ID);
  put16(pcir, 6, o.deviceId);
  put16(pcir, 0x0A, kPcirLength);
  pcir[0x0F] = 0x03;  // class code: display controller, VGA
  put16(pcir, 0x10, o.romBlocks);
  // Major goes in the high nibble and minor in the low one, which is why validate limits both to
  // 15: version 3.7 gives 0x37.
  pcir[0x12] = static_cast<std::uint8_t>((o.versionMajor << 4) | o.versionMinor);
  pcir[0x13] = o.versionBuild;
  pcir[0x15] = 0x80;  // last image
  putText(pcir, kProductIdInPcir, 4, o.productId);

  const std::string text = "Tarvik " + std::string(familyName(o.deviceId)) +
                           " VGA BIOS (Rev " + o.versionLabel + ")\r\nVersion " +
                           std::to_string(o.versionMajor) + "." +
                           std::to_string(o.versionMinor) + "." +
                           std::to_string(o.versionBuild) + "\r\n";
  std::ranges::copy(text, rom.begin() + kVersionTextOffset);
}

void putMcs(std::span<std::uint8_t> mcs, McsMode mode, Filler& filler) {
  // The header is laid over filler. The checksum covers only the first kMcsCoveredLength bytes and
  // is balanced through byte 11.
  filler.fill(mcs);
  put32(mcs, 0, kMcsTag);
  put32(mcs, 4, static_cast<std::uint32_t>(mcs.size()));
  put16(mcs, 8, 1);
  mcs[kMcsCoveredLengthOffset] = kMcsCoveredLength;
  fixChecksum(mcs.first(kMcsCoveredLength), kMcsChecksumAdjust);
  // Damaged mode adds 1 to byte 12, which lies inside the covered bytes, after the checksum was
  // fixed, so the covered sum becomes 1.
  if (mode == McsMode::Damaged) ++mcs[kMcsChecksumAdjust + 1];
}

void putTail(std::span<std::uint8_t> tail, const ImageOptions& o, const Resolved& r,
             std::span<const std::uint8_t> pins, Filler& filler) {
  // Opaque bytes with the top bit set can never spell the MCS tag, which a
  // reader looks for from the ROM's end to the end of the flash.
  filler.fill(tail);
  for (auto& b : tail) b |= 0x80;
  // Only PINS versions from kPinsVersionTailMirror up get the mirror; older versions leave filler
  // in that place.
  if (r.pinsVersion >= kPinsVersionTailMirror)
    std::ranges::copy(pins.subspan(kPinsMirrorOffset, kPinsMirrorSize),
                      tail.begin() + kTailMirrorOffset);
  put32(tail, kTailStrap0Offset, o.strap0.value_or(kDefaultStrap0));
  put32(tail, kTailStrap1Offset, o.strap1.value_or(kDefaultStrap1));
  put32(tail, kTailSubsystemOffset, o.subsystemWord.value_or(kDefaultSubsystemWord));
}

}  // namespace

bool isElmira(std::uint16_t deviceId) {
  return deviceId == config::TVK_DEVID_ELMIRA_1 || deviceId == config::TVK_DEVID_ELMIRA_2;
}

PinsFieldOffsets pinsFieldOffsets(std::uint16_t deviceId) {
  if (isElmira(deviceId)) return {.parfileId = 20, .serialNumber = 22, .pcbInfo = 44};
  return {.parfileId = 10, .serialNumber = 12, .pcbInfo = 34};
}

// Versions below kPinsVersionChecksumAt10 keep the checksum in byte 511, later versions in byte
// 10.
std::size_t pinsChecksumOffset(std::uint16_t pinsVersion) {
  return pinsVersion < kPinsVersionChecksumAt10 ? 511 : 10;
}

std::uint8_t sum8(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  return sum;
}

// Zeroing the byte first makes its old value irrelevant, and the new value brings the sum to 0 mod
// 256. Other bytes summing to 0x37 give 0xC9; a sum of 0 gives 0x100, which is stored as 0.
void fixChecksum(std::span<std::uint8_t> bytes, std::size_t at) {
  bytes[at] = 0;
  bytes[at] = static_cast<std::uint8_t>(0x100 - sum8(bytes));
}

BuildResult buildImage(const ImageOptions& o) {
  const Resolved r = resolve(o);
  if (std::string error = validate(o, r); !error.empty()) return {{}, std::move(error)};

  std::vector<std::uint8_t> image(r.imageSize, 0xFF);
  const std::span<std::uint8_t> all(image);
  // Only a free layout has a ROM shorter than its header or longer than the
  // image.
  const auto rom = all.first(std::min(r.romLength, r.imageSize));
  // The filler starts after the header area, which putRomHeader writes next.
  if (rom.size() > kVersionTextLimit) Filler(seedOf(o, 1)).fill(rom.subspan(kVersionTextLimit));
  putRomHeader(all.first(kVersionTextLimit), o);

  const std::vector<std::uint8_t> pins = buildPins(o, r);
  // The PINS is cut at the image's end, and it is skipped entirely when its offset lies outside
  // the image.
  if (o.pinsOffset < r.imageSize) {
    const std::size_t fits = std::min(pins.size(), r.imageSize - o.pinsOffset);
    std::copy_n(pins.begin(), fits, all.begin() + o.pinsOffset);
  }

  // The MCS and the tail draw from one stream in that order, so whether an MCS is written changes
  // the tail's filler bytes.
  Filler data(seedOf(o, 3));
  if (r.mcs != McsMode::Absent) putMcs(all.subspan(r.romLength, o.mcsLength), r.mcs, data);
  if (o.size == ImageSize::Flash128K) putTail(all.last(kTailSize), o, r, pins, data);
  // The pointer is written after every region and before the ROM checksum, so the checksum covers
  // it.
  put16(all, kPinsPointerOffset, o.pinsOffset);

  // With a ROM length of 0, or a ROM longer than the image, no last ROM byte lies inside the
  // image, so no checksum is written.
  if (r.romLength == 0 || r.romLength > r.imageSize) return {std::move(image), {}};
  fixChecksum(rom, r.romLength - 1);
  // RomChecksum breakage adds 1 after the checksum was fixed, leaving the ROM summing to 1.
  if (o.breakage == Breakage::RomChecksum) ++rom[r.romLength - 1];
  return {std::move(image), {}};
}

}  // namespace tvk::imagebuilder
