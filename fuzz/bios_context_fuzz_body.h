// What the BIOS context fuzz target does with one input: it puts an image on
// one board of the virtual machine, opens a BIOS context on it, runs every
// getter and setter, a parameter text round trip and both kinds of merge
// with a second image as the BIOS file, and on rare inputs programs the
// board. The libFuzzer entry point calls it, and a unit test replays the kept
// inputs through it. A broken promise of the context layer aborts.
#pragma once

#include <cstdint>
#include <span>

namespace tvk::biosfuzz {

// Input layout:
//   byte 0  bits 0-1 chip (Corvalin, Dorvan with a 1024-byte PINS, Elmira,
//           Calder), bits 2-3 flash part, bit 4 board image
//           taken raw from the input, bits 5-6 file kind (0 a built 64 KB
//           file, 1 a built flash image, 2 a built 64 KB file resized to a
//           length read from the input, 3 raw bytes), bit 7 merge with the
//           file's PINS first
//   byte 1  kProgramMarker programs the board after the merges
//   byte 2  options of the built file: bit 0 a 1024-byte PINS, bit 1 a
//           shorter ROM, bit 2 no MCS, bit 3 another chip's file
//   byte 3  length of the short export buffer, in units of 16 bytes
//   bytes 4-5  length of the board section (little-endian); the file
//           section is the rest
// A built image is patched with (24-bit offset, length, bytes) records from
// its section; a raw one is its section, cut or padded with 0xFF to the
// flash size (the file only cut to the flash size plus one byte).
inline constexpr std::uint8_t kProgramMarker = 0xA7;

void fuzzBiosContext(std::span<const std::uint8_t> data);

}  // namespace tvk::biosfuzz
