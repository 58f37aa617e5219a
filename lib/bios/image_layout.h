// Where things live in a board's flash image and inside the structures the
// tools read and change: the expansion ROM with its checksum, the PCI data
// structure with the version and product ID, the version label text, the
// product information structure (PINS) found through the pointer at 0x7FFC,
// the medical calibration structure (MCS) after the ROM, and the tail block
// with the strap words and the subsystem word at the end of the flash.
//
// Everything here works on plain byte spans and never reads or writes outside
// them: a pointer, length or text that reaches beyond its buffer makes the
// structure absent, invalid or cut, as each function says. The BIOS context
// calls these on its own buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "chips.h"
#include "platform.h"

namespace tvk::bios {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// Image map.
inline constexpr std::size_t kRomLengthOffset = 2;
inline constexpr std::size_t kRomBlockSize = 512;
inline constexpr std::size_t kPcirPointerOffset = 0x18;
inline constexpr std::size_t kMakerTagOffset = 45;
inline constexpr std::string_view kMakerTag = "TARVIK";
inline constexpr std::size_t kLabelSearchLimit = 5120;
inline constexpr std::size_t kPinsPointerOffset = 0x7FFC;

// PCI data structure.
inline constexpr std::string_view kPcirSignature = "PCIR";
inline constexpr std::size_t kPcirVendorOffset = 4;
inline constexpr std::size_t kPcirDeviceOffset = 6;
inline constexpr std::size_t kPcirCodeRevisionOffset = 0x12;
inline constexpr std::size_t kPcirProductIdOffset = 24;
inline constexpr std::size_t kProductIdLength = 3;

// Text fields as the context and the identity record hold them.
inline constexpr std::size_t kContextLabelSize = 8;    // 7 characters and a zero
inline constexpr std::size_t kIdentityLabelSize = 16;  // 15 characters and a zero
inline constexpr std::size_t kProductIdSize = 8;

// Tail block at the end of the flash.
inline constexpr std::size_t kTailSize = 4096;
inline constexpr std::size_t kTailMirrorOffset = 16;
inline constexpr std::size_t kStrapBlockSize = 8;
inline constexpr std::size_t kStrapFromEnd = 16;
inline constexpr std::size_t kSubsystemFromEnd = 8;

// Product information structure.
inline constexpr std::uint16_t kPinsSignature = 0x412E;
inline constexpr std::size_t kPinsLengthOffset = 2;
inline constexpr std::size_t kPinsVersionOffset = 4;
inline constexpr std::size_t kPinsDateOffset = 6;
inline constexpr std::size_t kPinsCounterOffset = 8;
inline constexpr std::size_t kPinsMirrorOffset = 148;
inline constexpr std::size_t kPinsMirrorSize = 16;
inline constexpr std::uint16_t kPinsVersionChecksumAt10 = 800;
inline constexpr std::uint16_t kPinsVersionTailMirror = 2050;

// Medical calibration structure.
inline constexpr std::uint32_t kMcsTag = 0x2053434D;  // "MCS "
inline constexpr std::size_t kMcsLengthOffset = 4;
inline constexpr std::size_t kMcsCoveredLengthOffset = 10;
inline constexpr std::size_t kMcsMinimumLength = kMcsCoveredLengthOffset + 1;

// Little-endian access; nullopt or false when the value does not lie wholly
// inside the bytes.
std::optional<std::uint16_t> biosLoad16(Bytes bytes, std::size_t at);
std::optional<std::uint32_t> biosLoad32(Bytes bytes, std::size_t at);
bool biosStore16(MutableBytes bytes, std::size_t at, std::uint16_t value);
bool biosStore32(MutableBytes bytes, std::size_t at, std::uint32_t value);

// The 8-bit sum of the bytes.
std::uint8_t biosSum8(Bytes bytes);

// Chip families, told apart by PCI device ID (the chip table). The fix tools'
// build has no Elmira family: its device IDs give None there.
using chips::ChipFamily;
ChipFamily biosChipFamily(std::uint16_t deviceId);
// Corvalin, Dorvan, Brevon and Calder share one set of PINS rules.
bool biosIsCorvalinGroup(ChipFamily family);
// The family's name as the parameter file writes it; empty for None.
std::string_view biosFamilyName(ChipFamily family);

// Packed version: (major << 20) | (minor << 10) | build, from the code
// revision word of the PCI data structure.
constexpr std::uint32_t biosPackVersion(std::uint16_t codeRevision) {
  const std::uint32_t major = (codeRevision >> 4) & 0xFu;
  const std::uint32_t minor = codeRevision & 0xFu;
  const std::uint32_t build = (codeRevision >> 8) & 0xFFu;
  return (major << 20) | (minor << 10) | build;
}
constexpr unsigned biosVersionMajor(std::uint32_t version) { return (version >> 20) & 0xFFu; }
constexpr unsigned biosVersionMinor(std::uint32_t version) { return (version >> 10) & 0xFFu; }
constexpr unsigned biosVersionBuild(std::uint32_t version) { return version & 0xFFu; }

// Decodes version, version label and product ID. The outputs are zero-filled
// first; the label is cut to label.size() - 1 characters and the product ID to
// productId.size() - 1, both zero-terminated when their buffer is not empty.
// Returns 1, or 0 when the PCI data structure is missing (version 0, both
// texts empty) or the label cannot be found (label empty, version and
// product ID decoded). A PCI data structure counts as missing unless "PCIR"
// and every byte read from it (up to the product ID) lie inside the image.
int biosDecodeVersion(Bytes image, std::uint32_t& version, std::span<char> label,
                      std::span<char> productId);

// Expansion ROM: length is image byte 2 times 512 (0 for an image of fewer
// than 3 bytes).
std::uint32_t biosRomLength(Bytes image);
// The 8-bit sum of the ROM bytes is 0; false when the ROM is longer than the
// image.
bool biosRomChecksumValid(Bytes image);
// Stores the ROM checksum in the ROM's last byte. Returns 0 and changes
// nothing when the ROM length is 0 or longer than the image.
int biosFixRomChecksum(MutableBytes image);

// The acceptance test of a BIOS file; a file too short to hold a tested byte
// fails.
bool biosCheckFileImage(Bytes image, bool skipSignature);
// The PCI device ID a BIOS file is made for (word 6 of its PCI data
// structure); nullopt when the file does not hold one.
std::optional<std::uint16_t> biosImageDeviceId(Bytes image);

// Where the pointer at 0x7FFC and the length word put the PINS. `inImage` is
// false when the pointer, the length word or any byte of the PINS lies
// outside the image; such a PINS is unrecognizable and has no bytes.
struct PinsLocation {
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  bool inImage = false;
};
PinsLocation biosLocatePins(Bytes image);
// The PINS bytes of the image, empty unless the location is inside it.
Bytes biosPinsBytes(Bytes image, const PinsLocation& location);

// The checksum byte's position for a PINS version word (always 511 in the
// fix tools' build).
std::size_t biosPinsChecksumPosition(std::uint16_t pinsVersion);
// The PINS check: signature 0x412E, the checksum byte inside the PINS and the
// 8-bit sum of all its bytes 0. A PINS too short to hold its version word or
// its checksum byte is unrecognizable.
bool biosCheckPins(Bytes pins);
// Stores the checksum byte at the position the version word selects, so the
// 8-bit sum becomes 0. Returns 0 and changes nothing when that position lies
// outside the PINS.
int biosSetPinsChecksum(MutableBytes pins);

// Bytes 148 to 163 are mirrored into the tail block from PINS version 2050 on.
bool biosPinsHasTailMirror(Bytes pins);
// Copies the mirrored PINS bytes to tail offsets 16 to 31 when the PINS has a
// tail mirror and both buffers hold the bytes; returns 1, else 0 and nothing
// is copied.
int biosCopyPinsMirror(Bytes pins, MutableBytes tail);

// The programming date word: ((year - 2000) << 9) | (month << 5) | day, in 16
// bits.
std::uint16_t biosPackDate(const platform::LocalDate& date);
// The programming stamp: PINS word 6 = the platform's local date, word 8 =
// counterAtOpen + 1, checksum recomputed. Returns 0 and changes nothing when
// the PINS cannot hold the words or its checksum byte.
int biosStampPins(MutableBytes pins, std::uint16_t counterAtOpen);

// The MCS: the first "MCS " tag at or after the ROM. A tag whose length field
// is below 11 or reaches beyond the image is Damaged with a length of 0 (its
// bytes are not a structure one can carry); a structure whose covered length
// reaches beyond its own length or whose sum fails is Damaged with its length.
enum class McsState { Absent, Valid, Damaged };
struct McsLocation {
  McsState state = McsState::Absent;
  std::size_t offset = 0;
  std::size_t length = 0;  // bytes of the structure to carry
};
McsLocation biosFindMcs(Bytes image, std::size_t romLength);
// The MCS check on a copy: at least 11 bytes, and the covered length byte is
// 0 or the 8-bit sum of that many bytes (all inside the copy) is 0.
bool biosCheckMcs(Bytes mcs);
// The MCS bytes of the image that a context carries (empty for Absent and for
// a Damaged length).
Bytes biosMcsBytes(Bytes image, const McsLocation& location);

// The tail block, strap block and subsystem word of a flash image of the
// given size; nullopt for a size below the tail block's 4096 bytes.
struct ImageRegions {
  std::size_t tailOffset;
  std::size_t strapOffset;
  std::size_t subsystemOffset;
};
std::optional<ImageRegions> biosImageRegions(std::size_t flashSize);
// What programming places into an image of `flashSize` bytes: the ROM image
// from offset 0 with its checksum in its last byte, the PINS at the offset
// the pointer at 0x7FFC gives, the MCS right after the ROM, and the tail
// block (with the strap block and the subsystem word at its end) at the end.
// A length of 0 means the piece is not written.
struct ProgramLayout {
  std::size_t flashSize = 0;
  std::size_t romLength = 0;
  std::size_t pinsOffset = 0;
  std::size_t pinsLength = 0;
  std::size_t mcsLength = 0;
};
// The first rule of the layout a program would break; each one would put
// one piece of the board's data over another, or outside the part, so that
// the next read finds it damaged or not at all. The PINS may lie inside the
// ROM image (its bytes are then covered by the ROM checksum) or behind it,
// and the pointer normally lies inside the ROM; the strap block and the
// subsystem word are part of the tail block.
enum class LayoutFault {
  None,
  PointerOutsideData,   // the part has no room for the PINS pointer in front of the tail block
  RomOverTail,          // the ROM image (and its checksum byte) reaches into the tail block
  PinsOutsidePart,
  PinsOverTail,
  PinsOverRomChecksum,  // the ROM checksum byte would land inside the PINS
  PinsOverPointer,      // the PINS would replace its own pointer
  McsWithoutRom,        // a ROM length of 0 puts the MCS over the ROM header
  McsOutsidePart,
  McsOverTail,
  McsOverPins,
  McsOverPointer,
};
LayoutFault biosCheckProgramLayout(const ProgramLayout& layout);

// Strap word 0 or 1 as the image holds it; nullopt for another index or an
// image without a tail block.
std::optional<std::uint32_t> biosImageStrap(Bytes image, unsigned index);
// The subsystem word as the image holds it.
std::optional<std::uint32_t> biosImageSubsystemWord(Bytes image);

}  // namespace tvk::bios
