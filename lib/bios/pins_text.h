// The parameter file: a text rendering of a board's product information
// structure (PINS) with its PCB information, subsystem word and strap words.
// The writer renders a PINS through its family's field table; the reader
// applies an edited or supplied text to a PINS copy; the strap reader picks
// the activated strap lines out of a text.
//
// The functions work on plain inputs (the PINS bytes, the device ID, the
// subsystem and strap words, a text buffer), so the family handlers of the
// BIOS context are thin calls of these. No read or write leaves the PINS
// span or the text buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "image_layout.h"

namespace tvk::bios {

enum class FieldFormat : std::uint8_t { Decimal = 0, Hexadecimal = 1, String = 2 };

// One line of the field table: a PINS field and how the text shows it.
struct PinsField {
  std::uint16_t offset;
  std::uint8_t size;
  FieldFormat format;
};

inline constexpr std::size_t kCorvalinFieldCount = 186;
inline constexpr std::size_t kCorvalinShortFieldCount = 138;  // a 512-byte PINS
inline constexpr std::size_t kElmiraFieldCount = 248;

// The field tables, in increasing offset order, without overlaps.
std::span<const PinsField, kCorvalinFieldCount> biosCorvalinFields();
std::span<const PinsField, kElmiraFieldCount> biosElmiraFields();

// What a family's writer and reader need besides its field table.
struct PinsTextFamily {
  std::span<const PinsField> fields;   // the whole table
  std::uint16_t parfileIdOffset;       // PINS word set by ":ParfileID"
  std::uint16_t pcbOffset;             // PINS word shown as ":PCBInfo"
  bool elmira;                         // only a 1024-byte PINS is supported
};
const PinsTextFamily& biosCorvalinText();
const PinsTextFamily& biosElmiraText();
// The text family for a device ID; nullptr for a device ID without a family
// in this build.
const PinsTextFamily* biosTextFamily(std::uint16_t deviceId);

// Everything the writer renders.
struct PinsTextInput {
  Bytes pins;                             // the PINS copy
  std::uint16_t deviceId = 0;             // names the ":FileType"
  std::uint32_t subsystemWord = 0;        // the context's subsystem word
  std::array<std::uint32_t, 2> straps{};  // strap 0 and 1 as the image holds them
};

// The error header written for a PINS length the family does not support.
inline constexpr std::string_view kPinsSizeErrorHeader = "Fill: ERROR in PINs size : should be 1023 or 511";

// Writes the parameter text into `buffer`, which is zero-filled first and
// always keeps a terminating zero. Returns 1 when the text is complete up to
// and including the ":SubSystemVendorID" line (strap lines that do not fit
// are left out), 0 when the PINS length is not supported (only the error
// header is written) or the buffer is too short (the text ends after the
// last piece that fit).
int biosWritePinsText(const PinsTextFamily& family, const PinsTextInput& input, std::span<char> buffer);

// Applies the parameter text to the PINS copy and the subsystem word. Returns
// 1 when accepted, 0 when rejected; lines before the rejected one stay
// applied. The checksum is left to the caller.
int biosReadPinsText(const PinsTextFamily& family, std::string_view text, MutableBytes pins,
                     std::uint32_t& subsystemWord);

// Stores the values of the ":Straping0" and ":Straping1" lines of the text in
// straps[0] and straps[1]; every other line, and a strap line whose value
// does not read as 0x-prefixed hexadecimal, is ignored. Returns 1.
int biosReadStrapText(std::string_view text, std::array<std::uint32_t, 2>& straps);

}  // namespace tvk::bios
