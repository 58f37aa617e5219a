// What the fuzz targets of the other outside inputs do with one input: the
// console's command line, the device name file init.dat and the simulator's
// machine file. The libFuzzer entry points call these, and the unit tests of
// each layer replay the kept inputs through them. Each body checks the
// promises its reader makes about its results and aborts when one fails.
#pragma once

#include <cstdint>
#include <span>

namespace tvk::inputfuzz {

// Bytes 0-3: the default board's location (little-endian), whose top bit
// says whether there is a default board; the rest, up to a zero byte, is the
// command line, which gets the default device and is parsed.
void fuzzCommandLine(std::span<const std::uint8_t> data);

// Byte 0 picks the key looked up (one of a few, or the first word of the
// text); the rest is the text of init.dat.
void fuzzInitDat(std::span<const std::uint8_t> data);

// The whole input is the machine file's text; its folder holds one valid
// 128 KB image, "board.bin". A machine that parses is built.
void fuzzMachineFile(std::span<const std::uint8_t> data);

}  // namespace tvk::inputfuzz
