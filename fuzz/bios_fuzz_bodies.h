// What the BIOS layer's fuzz targets do with one input. The libFuzzer entry
// points call these, and the unit tests replay the kept inputs through them.
// Besides running every decode on arbitrary bytes, each body checks the
// promises the layer makes about its own results and aborts when one fails.
#pragma once

#include <cstdint>
#include <span>

namespace tvk::biosfuzz {

// First byte: 0 to 3 patch one of four built images (Corvalin group 512 and
// 1024, Elmira, a 64 KB BIOS file) with (24-bit offset, length, bytes)
// records; any other value takes the rest of the input as the image itself,
// once as it is and once padded to the flash size.
void fuzzImage(std::span<const std::uint8_t> data);

// First byte: family and PINS length; second byte: the PINS copy's filler;
// the rest is the parameter text, read, then written back and read again.
void fuzzPinsText(std::span<const std::uint8_t> data);

// The whole input is the text given to the strap reader.
void fuzzStrapText(std::span<const std::uint8_t> data);

}  // namespace tvk::biosfuzz
