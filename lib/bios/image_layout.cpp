/*
 * Reads and writes the fixed structures of a board's flash image on byte spans, with every access
 * bounds-checked by fits so that an out-of-range pointer or length yields nullopt, 0, false or an
 * empty span instead of a read or write outside the buffer. The PCI data structure is found
 * through the word at 0x18 and gives the packed version and product ID, while the version label
 * text is searched for separately in the first 5120 bytes. The PINS is reached through the word at
 * 0x7FFC, and its checksum byte position depends on its version word. The MCS is searched for
 * behind the ROM, and the tail block, strap words and subsystem word are placed from the end of
 * the flash. biosCheckProgramLayout tests a planned write layout rule by rule and returns the
 * first rule it breaks.
 */
#include "image_layout.h"

#include <algorithm>
#include <array>

#include "tvk_config.h"

namespace tvk::bios {
namespace {

// True when `length` bytes from `at` lie inside a buffer of `size` bytes.
constexpr bool fits(std::size_t size, std::size_t at, std::size_t length) {
  // Written as a subtraction after at <= size so that at + length cannot overflow; for example
  // size 10, at 8, length 3 fails because 3 > 2.
  return at <= size && length <= size - at;
}

bool holdsText(Bytes bytes, std::size_t at, std::string_view text) {
  // A text that would run past the end never matches, so callers may probe any offset.
  if (!fits(bytes.size(), at, text.size())) return false;
  return std::ranges::equal(bytes.subspan(at, text.size()), text,
                            [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// Copies at most out.size() - 1 bytes of `text` into `out` and terminates it.
// `out` must be zero-filled.
void copyCut(Bytes text, std::span<char> out) {
  if (out.empty()) return;
  // One byte is held back for the terminator, which comes from the zero fill; a 12-byte text into
  // an 8-byte label copies 7 bytes.
  const std::size_t n = std::min(text.size(), out.size() - 1);
  std::ranges::transform(text.first(n), out.begin(), [](std::uint8_t b) { return static_cast<char>(b); });
}

// The label starts this far after its '(': the parenthesis and four more
// characters (as in "(Rev ") are skipped.
constexpr std::size_t kLabelSkip = 5;

// Offset of the first `c` in [from, limit), or `limit`.
std::size_t findByte(Bytes bytes, std::size_t from, std::size_t limit, std::uint8_t c) {
  for (std::size_t i = from; i < limit; ++i)
    if (bytes[i] == c) return i;
  return limit;
}

// The version label: the image bytes after the '(' that follows the first
// "BIOS", up to the next ')', all below 5120.
std::optional<Bytes> findLabel(Bytes image) {
  // When no "BIOS" occurs below the limit, start stays at limit, so the search for '(' finds
  // nothing and the label is absent.
  const std::size_t limit = std::min(image.size(), kLabelSearchLimit);
  std::size_t start = limit;
  for (std::size_t i = 0; i < limit; ++i) {
    if (holdsText(image, i, "BIOS")) {
      start = i;
      break;
    }
  }
  const std::size_t open = findByte(image, start, limit, '(');
  if (open == limit) return std::nullopt;
  const std::size_t first = open + kLabelSkip;
  // A '(' within five bytes of the limit leaves no room for a label; when first equals limit, the
  // ')' search returns limit and gives nullopt.
  if (first > limit) return std::nullopt;
  const std::size_t close = findByte(image, first, limit, ')');
  if (close == limit) return std::nullopt;
  return image.subspan(first, close - first);
}

// Offset of the PCI data structure when "PCIR" and every field read from it
// lie inside the image.
std::optional<std::size_t> pcirOffset(Bytes image) {
  const auto p = biosLoad16(image, kPcirPointerOffset);
  // Requiring the product ID bytes (offset 24 to 26) to fit also covers the code revision word at
  // 0x12, so biosDecodeVersion can dereference its load without a further check.
  if (!p || !fits(image.size(), *p, kPcirProductIdOffset + kProductIdLength)) return std::nullopt;
  if (!holdsText(image, *p, kPcirSignature)) return std::nullopt;
  return *p;
}

}  // namespace

std::optional<std::uint16_t> biosLoad16(Bytes bytes, std::size_t at) {
  if (!fits(bytes.size(), at, 2)) return std::nullopt;
  // Little-endian: the bytes 0x34 then 0x12 give 0x1234.
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::optional<std::uint32_t> biosLoad32(Bytes bytes, std::size_t at) {
  if (!fits(bytes.size(), at, 4)) return std::nullopt;
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

bool biosStore16(MutableBytes bytes, std::size_t at, std::uint16_t value) {
  if (!fits(bytes.size(), at, 2)) return false;
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
  return true;
}

bool biosStore32(MutableBytes bytes, std::size_t at, std::uint32_t value) {
  if (!fits(bytes.size(), at, 4)) return false;
  // Byte i takes bits 8i to 8i+7, least significant byte first.
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

std::uint8_t biosSum8(Bytes bytes) {
  std::uint8_t sum = 0;
  // The sum wraps modulo 256, so 0xF0 plus 0x20 gives 0x10.
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  return sum;
}

ChipFamily biosChipFamily(std::uint16_t deviceId) {
  const chips::Chip* chip = chips::findChip(deviceId);
  // A device ID missing from the chip table gives None.
  return chip != nullptr ? chip->family : ChipFamily::None;
}

bool biosIsCorvalinGroup(ChipFamily family) { return chips::isCorvalinGroup(family); }

std::string_view biosFamilyName(ChipFamily family) {
  // Returns the name of the first table entry of this family; no match gives an empty view.
  for (const chips::Chip& chip : chips::kChips)
    if (chip.family == family) return chip.familyName;
  return {};
}

int biosDecodeVersion(Bytes image, std::uint32_t& version, std::span<char> label,
                      std::span<char> productId) {
  // All outputs are cleared before any early return, and copyCut relies on this fill for its
  // terminator.
  version = 0;
  std::ranges::fill(label, '\0');
  std::ranges::fill(productId, '\0');
  const auto p = pcirOffset(image);
  if (!p) return 0;
  // For example, the code revision 0x0312 gives major 1, minor 2 and build 3, which packs to (1 <<
  // 20) | (2 << 10) | 3.
  version = biosPackVersion(*biosLoad16(image, *p + kPcirCodeRevisionOffset));
  copyCut(image.subspan(*p + kPcirProductIdOffset, kProductIdLength), productId);
  const auto text = findLabel(image);
  // Version and product ID are already stored when only the label is missing.
  if (!text) return 0;
  copyCut(*text, label);
  return 1;
}

std::uint32_t biosRomLength(Bytes image) {
  if (image.size() <= kRomLengthOffset) return 0;
  // Byte 2 counts 512-byte blocks, so 0x40 gives 32768; the largest value is 255 × 512.
  return static_cast<std::uint32_t>(image[kRomLengthOffset] * kRomBlockSize);
}

bool biosRomChecksumValid(Bytes image) {
  const std::size_t length = biosRomLength(image);
  // A ROM length of 0 sums no bytes and passes.
  return length <= image.size() && biosSum8(image.first(length)) == 0;
}

int biosFixRomChecksum(MutableBytes image) {
  const std::size_t length = biosRomLength(image);
  if (length == 0 || length > image.size()) return 0;
  // Clearing the old checksum byte first keeps it out of the sum, so 0x100 minus the rest makes
  // the total 0; if the rest sums to 0x37, the byte becomes 0xC9.
  image[length - 1] = 0;
  image[length - 1] = static_cast<std::uint8_t>(0x100 - biosSum8(image.first(length)));
  return 1;
}

bool biosCheckFileImage(Bytes image, bool skipSignature) {
  if (!skipSignature) {
    // The size test ensures bytes 0 to 2 exist before 0x55 0xAA and the length byte are read.
    if (image.size() <= kRomLengthOffset || image[0] != 0x55 || image[1] != 0xAA) return false;
    // A ROM length byte of 0 skips the checksum test.
    if (image[kRomLengthOffset] != 0 && !biosRomChecksumValid(image)) return false;
  }
  if (!holdsText(image, kMakerTagOffset, kMakerTag)) return false;
  const auto p = biosLoad16(image, kPcirPointerOffset);
  if (!p || !holdsText(image, *p, kPcirSignature)) return false;
  // An unreadable vendor word is nullopt, which compares unequal and rejects the file.
  if (biosLoad16(image, std::size_t{*p} + kPcirVendorOffset) != config::TVK_PCI_VENDOR_ID) return false;
  const auto q = biosLoad16(image, kPinsPointerOffset);
  // The PINS pointer must lead to a readable word equal to the PINS signature.
  return q && biosLoad16(image, *q) == kPinsSignature;
}

std::optional<std::uint16_t> biosImageDeviceId(Bytes image) {
  const auto p = biosLoad16(image, kPcirPointerOffset);
  if (!p) return std::nullopt;
  return biosLoad16(image, std::size_t{*p} + kPcirDeviceOffset);
}

PinsLocation biosLocatePins(Bytes image) {
  PinsLocation location;
  const auto offset = biosLoad16(image, kPinsPointerOffset);
  if (!offset) return location;
  // The offset is kept even when the length word cannot be read; inImage stays false in that case.
  location.offset = *offset;
  const auto length = biosLoad16(image, std::size_t{*offset} + kPinsLengthOffset);
  if (!length) return location;
  location.length = *length;
  location.inImage = fits(image.size(), location.offset, location.length);
  return location;
}

Bytes biosPinsBytes(Bytes image, const PinsLocation& location) {
  if (!location.inImage) return {};
  return image.subspan(location.offset, location.length);
}

std::size_t biosPinsChecksumPosition(std::uint16_t pinsVersion) {
  // Versions below 800 keep the checksum at byte 511, and later ones at byte 10, unless the build
  // rule fixes it at 511.
  if (chips::kBuildRules.pinsChecksumAlwaysAt511 || pinsVersion < kPinsVersionChecksumAt10) return 511;
  return 10;
}

namespace {

// The checksum byte's position when the PINS holds its version word and that
// byte.
std::optional<std::size_t> checksumPosition(Bytes pins) {
  const auto pinsVersion = biosLoad16(pins, kPinsVersionOffset);
  if (!pinsVersion) return std::nullopt;
  const std::size_t at = biosPinsChecksumPosition(*pinsVersion);
  // A 200-byte PINS of version 700 would need byte 511, so it counts as unrecognizable.
  if (at >= pins.size()) return std::nullopt;
  return at;
}

}  // namespace

bool biosCheckPins(Bytes pins) {
  // The sum is taken only after the signature and checksum position tests pass.
  return biosLoad16(pins, 0) == kPinsSignature && checksumPosition(pins) && biosSum8(pins) == 0;
}

int biosSetPinsChecksum(MutableBytes pins) {
  const auto at = checksumPosition(pins);
  if (!at) return 0;
  pins[*at] = 0;
  pins[*at] = static_cast<std::uint8_t>(0x100 - biosSum8(pins));
  return 1;
}

bool biosPinsHasTailMirror(Bytes pins) {
  const auto pinsVersion = biosLoad16(pins, kPinsVersionOffset);
  // An unreadable version word counts as having no mirror.
  return pinsVersion && *pinsVersion >= kPinsVersionTailMirror;
}

int biosCopyPinsMirror(Bytes pins, MutableBytes tail) {
  if (!biosPinsHasTailMirror(pins) || !fits(pins.size(), kPinsMirrorOffset, kPinsMirrorSize) ||
      !fits(tail.size(), kTailMirrorOffset, kPinsMirrorSize))
    return 0;
  std::ranges::copy(pins.subspan(kPinsMirrorOffset, kPinsMirrorSize), tail.begin() + kTailMirrorOffset);
  return 1;
}

std::uint16_t biosPackDate(const platform::LocalDate& date) {
  // The day goes in bits 0 to 4, the month in bits 5 to 8 and the year offset from 2000 in bits 9
  // to 15.
  const auto year = static_cast<unsigned>(date.year - 2000);
  return static_cast<std::uint16_t>((year << 9) | (static_cast<unsigned>(date.month) << 5) |
                                    static_cast<unsigned>(date.day));
}

int biosStampPins(MutableBytes pins, std::uint16_t counterAtOpen) {
  // The date word at 6 ends before the counter word at 8, so the counter fit test also covers the
  // date store.
  if (!checksumPosition(pins) || !fits(pins.size(), kPinsCounterOffset, 2)) return 0;
  biosStore16(pins, kPinsDateOffset, biosPackDate(platform::platform().localDate()));
  // A counter of 0xFFFF wraps to 0.
  biosStore16(pins, kPinsCounterOffset, static_cast<std::uint16_t>(counterAtOpen + 1));
  return biosSetPinsChecksum(pins);
}

McsLocation biosFindMcs(Bytes image, std::size_t romLength) {
  // With no bytes after the ROM, the result is Absent.
  if (romLength >= image.size()) return {};
  // The tag bytes are laid out least significant first, so a 32-bit load at a hit equals kMcsTag.
  constexpr std::array<std::uint8_t, 4> kTagBytes = {kMcsTag & 0xFF, (kMcsTag >> 8) & 0xFF, (kMcsTag >> 16) & 0xFF,
                                                     kMcsTag >> 24};
  const auto searched = image.subspan(romLength);
  const auto hit = std::search(searched.begin(), searched.end(), kTagBytes.begin(), kTagBytes.end());
  if (hit == searched.end()) return {};
  const std::size_t at = romLength + static_cast<std::size_t>(hit - searched.begin());
  // The state is Damaged with length 0 until the length field proves usable.
  McsLocation found{.state = McsState::Damaged, .offset = at, .length = 0};
  const auto length = biosLoad32(image, at + kMcsLengthOffset);
  if (!length || *length < kMcsMinimumLength || !fits(image.size(), at, *length)) return found;
  found.length = *length;
  // Only a structure that also passes biosCheckMcs becomes Valid; otherwise it keeps Damaged with
  // its length.
  if (biosCheckMcs(image.subspan(at, found.length))) found.state = McsState::Valid;
  return found;
}

bool biosCheckMcs(Bytes mcs) {
  if (mcs.size() < kMcsMinimumLength) return false;
  // Byte 10 gives how many leading bytes the checksum covers; 0x20 means the first 32 bytes must
  // sum to 0, and 0 means no checksum.
  const std::size_t covered = mcs[kMcsCoveredLengthOffset];
  return covered == 0 || (covered <= mcs.size() && biosSum8(mcs.first(covered)) == 0);
}

Bytes biosMcsBytes(Bytes image, const McsLocation& location) {
  // A Damaged location with length 0 yields an empty subspan.
  if (location.state == McsState::Absent || !fits(image.size(), location.offset, location.length)) return {};
  return image.subspan(location.offset, location.length);
}

std::optional<ImageRegions> biosImageRegions(std::size_t flashSize) {
  if (flashSize < kTailSize) return std::nullopt;
  // For a flash of 0x40000 bytes, the tail starts at 0x3F000, the straps at 0x3FFF0 and the
  // subsystem word at 0x3FFF8.
  return ImageRegions{.tailOffset = flashSize - kTailSize,
                      .strapOffset = flashSize - kStrapFromEnd,
                      .subsystemOffset = flashSize - kSubsystemFromEnd};
}

namespace {

// A half-open range of image offsets; an empty one meets nothing.
struct Span {
  std::size_t begin;
  std::size_t length;
  std::size_t end() const { return begin + length; }
  bool meets(const Span& other) const {
    // Half-open overlap: [10,12) and [12,20) do not meet, and a zero-length span meets nothing.
    return length != 0 && other.length != 0 && begin < other.end() && other.begin < end();
  }
  bool within(std::size_t size) const { return begin <= size && length <= size - begin; }
};

}  // namespace

LayoutFault biosCheckProgramLayout(const ProgramLayout& layout) {
  const std::size_t size = layout.flashSize;
  // The pointer bytes 0x7FFC and 0x7FFD must end before the tail block, so size must be at least
  // 4096 + 0x7FFE.
  if (size < kTailSize || size - kTailSize < kPinsPointerOffset + 2) return LayoutFault::PointerOutsideData;
  const std::size_t tailStart = size - kTailSize;
  const Span tail{tailStart, kTailSize};
  const Span pointer{kPinsPointerOffset, 2};
  // The ROM may end exactly where the tail block starts.
  if (layout.romLength > tailStart) return LayoutFault::RomOverTail;
  const Span pins{layout.pinsOffset, layout.pinsLength};
  // With romLength 0, begin wraps around but the length of 0 keeps this span from meeting
  // anything.
  const Span romChecksum{layout.romLength - 1, layout.romLength != 0 ? 1u : 0u};
  if (!pins.within(size)) return LayoutFault::PinsOutsidePart;
  if (pins.meets(tail)) return LayoutFault::PinsOverTail;
  if (pins.meets(romChecksum)) return LayoutFault::PinsOverRomChecksum;
  if (pins.meets(pointer)) return LayoutFault::PinsOverPointer;
  // The MCS is placed directly after the ROM, so its begin is romLength.
  const Span mcs{layout.romLength, layout.mcsLength};
  if (mcs.length != 0 && layout.romLength == 0) return LayoutFault::McsWithoutRom;
  if (!mcs.within(size)) return LayoutFault::McsOutsidePart;
  if (mcs.meets(tail)) return LayoutFault::McsOverTail;
  if (mcs.meets(pins)) return LayoutFault::McsOverPins;
  if (mcs.meets(pointer)) return LayoutFault::McsOverPointer;
  return LayoutFault::None;
}

std::optional<std::uint32_t> biosImageStrap(Bytes image, unsigned index) {
  const auto regions = biosImageRegions(image.size());
  // Strap word 1 lies 4 bytes after word 0; any other index gives nullopt.
  if (!regions || index > 1) return std::nullopt;
  return biosLoad32(image, regions->strapOffset + 4 * std::size_t{index});
}

std::optional<std::uint32_t> biosImageSubsystemWord(Bytes image) {
  const auto regions = biosImageRegions(image.size());
  if (!regions) return std::nullopt;
  return biosLoad32(image, regions->subsystemOffset);
}

}  // namespace tvk::bios
