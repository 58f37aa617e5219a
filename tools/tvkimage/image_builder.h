// Builds BIOS images of the maker's boards offline: a 64 KB BIOS file as the
// maker ships it, or the 128 KB content of a board's flash part. The images
// follow the board's layout exactly (expansion ROM header, PCI data structure,
// version text, product information structure, calibration structure, tail
// block with strap and subsystem words, checksums), so every layer that
// decodes a board's flash accepts them; deliberately damaged variants exist
// for negative tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tvk_config.h"

namespace tvk::imagebuilder {

// Where things live in an image.
inline constexpr std::size_t kFlashImageSize = 131072;
inline constexpr std::size_t kBiosFileSize = 65536;
inline constexpr std::size_t kRomBlockSize = 512;
inline constexpr std::size_t kPcirPointerOffset = 0x18;
inline constexpr std::size_t kMakerTagOffset = 45;
inline constexpr std::size_t kPcirOffset = 0x80;
inline constexpr std::size_t kProductIdInPcir = 24;
inline constexpr std::size_t kVersionTextOffset = 0xA0;
inline constexpr std::size_t kVersionTextLimit = 5120;
inline constexpr std::size_t kPinsPointerOffset = 0x7FFC;
inline constexpr std::size_t kTailSize = 4096;
inline constexpr std::size_t kTailMirrorOffset = 16;
inline constexpr std::size_t kTailStrap0Offset = 4080;
inline constexpr std::size_t kTailStrap1Offset = 4084;
inline constexpr std::size_t kTailSubsystemOffset = 4088;

// Inside the product information structure.
inline constexpr std::uint16_t kPinsSignature = 0x412E;
inline constexpr std::size_t kPinsMirrorOffset = 148;
inline constexpr std::size_t kPinsMirrorSize = 16;
inline constexpr std::uint16_t kPinsVersionChecksumAt10 = 800;
inline constexpr std::uint16_t kPinsVersionTailMirror = 2050;

// Inside the calibration structure.
inline constexpr std::uint32_t kMcsTag = 0x2053434D;  // "MCS "
inline constexpr std::size_t kMcsCoveredLengthOffset = 10;

inline constexpr std::uint32_t kDefaultStrap0 = 0x00000001;
inline constexpr std::uint32_t kDefaultStrap1 = 0x00000000;
// Subsystem ID 1 of the maker's own subsystem vendor ID.
inline constexpr std::uint32_t kDefaultSubsystemWord =
    0x00010000u | config::TVK_PCI_VENDOR_ID;

inline constexpr std::array<char, 6> kMakerTag = {'T', 'A', 'R', 'V', 'I', 'K'};

inline constexpr std::size_t kMaxLabelLength = 32;
inline constexpr std::size_t kSerialFieldSize = 16;

enum class McsMode { Present, Absent, Damaged };
enum class Breakage { None, RomChecksum, PinsChecksum };
enum class ImageSize { BiosFile64K, Flash128K };

// Everything an image is built from. Fields left at their defaults give a
// valid image of the Corvalin group; `std::nullopt` fields take a default
// that depends on the device ID or the image size (see buildImage).
struct ImageOptions {
  std::uint16_t deviceId = config::TVK_DEVID_CORVALIN_1;
  std::string productId = "R20";  // exactly three printable characters
  std::uint8_t versionMajor = 1;  // 0 to 15
  std::uint8_t versionMinor = 0;  // 0 to 15
  std::uint8_t versionBuild = 1;  // 0 to 255
  std::string versionLabel = "STD";  // up to kMaxLabelLength characters

  // Product information structure. Length and version default by family:
  // Elmira 1024 bytes, version 2050; every other chip 512 bytes, version 700.
  std::optional<std::uint16_t> pinsLength;   // 512 or 1024
  std::optional<std::uint16_t> pinsVersion;  // the version word, any value
  std::uint16_t pinsOffset = 0x7800;         // where the pointer at 0x7FFC points
  std::uint16_t programDate = 0x126E;        // 14 March 2009
  std::uint16_t programCounter = 1;
  std::string serialNumber = "SN00000001";   // up to 16 characters, no blanks
  std::uint16_t pcbInfo = 0x07B1;            // PCB number 123, revision 1
  std::uint8_t pinsByte148 = 0x80;           // bit 7: TV output present
  std::uint8_t pinsByte160 = 0x00;
  std::uint8_t pinsByte161 = 0x01;           // bit 0: PAL
  std::uint8_t pinsByte417 = 0x03;

  // Default: present in a flash image, absent from a BIOS file.
  std::optional<McsMode> mcs;
  std::uint32_t mcsLength = 256;  // 64 or more (its first 64 bytes are summed)
  // Straps and subsystem word live in the tail block, which only a flash
  // image has; setting them for a BIOS file is refused.
  std::optional<std::uint32_t> strap0;        // default kDefaultStrap0
  std::optional<std::uint32_t> strap1;        // default kDefaultStrap1
  std::optional<std::uint32_t> subsystemWord; // default kDefaultSubsystemWord

  std::uint8_t romBlocks = 112;   // ROM length in 512-byte units
  bool zeroSignature = false;     // bytes 0 and 1 are 0 (second chip of a dual-chip board)
  Breakage breakage = Breakage::None;
  // Negative tests of the layout: the length the PINS states in its word 2
  // (default its real length), and a free layout, in which the ROM may be of
  // any length (0 included), the PINS anywhere (cut at the image's end), the
  // MCS anywhere it fits in the image and the tail block over all of them;
  // the PINS pointer is written last, and the ROM checksum only when the
  // ROM lies inside the image.
  std::optional<std::uint16_t> pinsLengthWord;
  bool freeLayout = false;
  ImageSize size = ImageSize::Flash128K;
};

struct BuildResult {
  std::vector<std::uint8_t> image;  // empty on failure
  std::string error;                // why the options were refused
  bool ok() const { return error.empty(); }
};

// Builds the image; refuses inconsistent options with a message and no image.
//
// What goes where: the ROM header, PCI data structure (at 0x80, product ID
// right after it) and the text "Tarvik <family> VGA BIOS (Rev <label>)" (at
// 0xA0) fill the first 5120 bytes, zero elsewhere; the rest of the ROM is
// reproducible pseudo-random code bytes with the PINS at its offset and the
// ROM checksum in its last byte. A 256-byte MCS whose first 64 bytes sum to
// 0 follows the ROM; the remaining bytes are 0xFF, except, in a flash image,
// the tail block: opaque bytes (all with the top bit set, so no MCS tag can
// appear there), the PINS mirror for PINS version 2050 and up, straps and
// subsystem word. PINS bytes that no option sets are pseudo-random too; its
// text fields hold the serial number, the product ID and the maker tag.
BuildResult buildImage(const ImageOptions& options);

// True for the two Elmira device IDs.
bool isElmira(std::uint16_t deviceId);

// Offsets of the family-dependent product information fields.
struct PinsFieldOffsets {
  std::size_t parfileId;
  std::size_t serialNumber;
  std::size_t pcbInfo;
};
PinsFieldOffsets pinsFieldOffsets(std::uint16_t deviceId);

// The checksum byte's position in the product information structure.
std::size_t pinsChecksumOffset(std::uint16_t pinsVersion);

// The 8-bit sum of the bytes.
std::uint8_t sum8(std::span<const std::uint8_t> bytes);

// Sets bytes[at] so that the 8-bit sum of all bytes is 0.
void fixChecksum(std::span<std::uint8_t> bytes, std::size_t at);

}  // namespace tvk::imagebuilder
