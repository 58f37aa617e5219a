/*
 * Fuzz bodies for the BIOS image layer. fuzzImage builds or takes an image and runs decodeAll on
 * it. fuzzPinsText reads parameter text into a PINS buffer and hands it to exerciseText.
 * fuzzStrapText feeds raw text to the strap reader. decodeAll calls the image decoders and,
 * through exerciseText, writes the found PINS as text for both families and reads it back. Each
 * check is a require call that prints the broken promise and aborts, so the fuzzer or the replay
 * test sees a crash.
 */
#include "bios_fuzz_bodies.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "image_builder.h"
#include "image_layout.h"
#include "pins_text.h"
#include "tvk_config.h"

namespace tvk::biosfuzz {
namespace {

using namespace tvk::bios;
using ByteVector = std::vector<std::uint8_t>;

// The size that raw inputs are cut or padded to in fuzzImage's second pass (128 KB).
constexpr std::size_t kFlashSize = 131072;
constexpr std::size_t kTextBufferSize = 16384;

// Prints which promise failed before aborting, so a crash found by the fuzzer names the broken
// rule in its log.
void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

std::string_view asText(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Builds the four images once, on the first call, and keeps them for the life of the process.
// Callers copy the returned image before patching it, so the shared copy stays as built. Index 1
// is the 1024-byte PINS image, 2 is the Elmira device and 3 is the 64 KB file.
const ByteVector& baseImage(unsigned which) {
  static const std::array<ByteVector, 4> images = [] {
    using namespace tvk::imagebuilder;
    std::array<ImageOptions, 4> options{};
    options[1].pinsLength = 1024;
    options[1].pinsVersion = 900;
    options[2].deviceId = config::TVK_DEVID_ELMIRA_1;
    options[3].size = ImageSize::BiosFile64K;
    std::array<ByteVector, 4> built;
    for (std::size_t i = 0; i < built.size(); ++i) built[i] = buildImage(options[i]).image;
    return built;
  }();
  return images[which];
}

// Writes the PINS as text for both families, into a roomy buffer and into a
// short one, and reads each complete text back into a copy.
void exerciseText(ByteVector pins, std::uint16_t deviceId, std::size_t shortBuffer) {
  // Both families' tables are tried on the same PINS whatever the device, so each writer also
  // meets layouts that are not its own.
  for (const PinsTextFamily* family : {&biosCorvalinText(), &biosElmiraText()}) {
    const PinsTextInput input{.pins = pins, .deviceId = deviceId, .subsystemWord = 0x12345678, .straps = {1, 2}};
    std::vector<char> buffer(kTextBufferSize);
    const int written = biosWritePinsText(*family, input, buffer);
    // The roomy buffer must end in a zero even when the write fails, or building the string_view
    // below could run past it.
    require(buffer.back() == '\0', "the writer keeps a terminating zero");
    std::vector<char> cut(shortBuffer);
    const int writtenCut = biosWritePinsText(*family, input, cut);
    // If the short buffer took a complete text, the roomy one must have done so too.
    require(writtenCut == 0 || written == 1, "a shorter buffer never completes more");
    // Only a complete text is read back, because a failed write gives no promise about the
    // buffer's contents.
    if (written != 1) continue;
    const std::string_view text(buffer.data());
    ByteVector copy = pins;
    std::uint32_t subsystem = 0;
    // Reads into a copy, so the next family starts from the same PINS bytes.
    if (biosReadPinsText(*family, text, copy, subsystem) == 1)
      require(subsystem == 0x12345678, "the subsystem word reads back");
  }
}

// Runs every decode on the image; the image is changed at the end (its ROM
// checksum fixed).
void decodeAll(ByteVector& image) {
  std::uint32_t version = 0;
  std::array<char, kContextLabelSize> label{};
  std::array<char, kIdentityLabelSize> longLabel{};
  std::array<char, kProductIdSize> product{};
  biosDecodeVersion(image, version, label, product);
  require(label.back() == '\0' && product.back() == '\0', "decoded texts are terminated");
  // The second decode uses the longer identity label and no product buffer, so the empty-span path
  // is run as well.
  biosDecodeVersion(image, version, longLabel, std::span<char>());
  require(longLabel.back() == '\0', "the identity label is terminated");

  const std::size_t romLength = biosRomLength(image);
  // If the full check accepts the image, then skipping the signature must accept it too.
  if (biosCheckFileImage(image, false)) require(biosCheckFileImage(image, true), "skipping checks never rejects");
  const std::uint16_t deviceId = biosImageDeviceId(image).value_or(0);

  const PinsLocation location = biosLocatePins(image);
  const Bytes pinsBytes = biosPinsBytes(image, location);
  require(pinsBytes.size() == (location.inImage ? location.length : 0u), "PINS bytes match their location");
  const ByteVector pins(pinsBytes.begin(), pinsBytes.end());
  biosCheckPins(pins);
  ByteVector fixedPins = pins;
  // The checksum is fixed on a copy, because decodeAll keeps using the original bytes. The PINS
  // check is only required when the copy starts with the signature.
  if (biosSetPinsChecksum(fixedPins) == 1) {
    require(biosSum8(fixedPins) == 0, "a fixed PINS sums to 0");
    if (biosLoad16(fixedPins, 0) == kPinsSignature) require(biosCheckPins(fixedPins), "a fixed PINS checks");
  }
  ByteVector stamped = pins;
  // The counter read from the PINS falls back to 0 when the PINS is too short to hold it.
  if (biosStampPins(stamped, biosLoad16(pins, kPinsCounterOffset).value_or(0)) == 1)
    require(biosSum8(stamped) == 0, "a stamped PINS sums to 0");
  // Regions exist only for image sizes that the layout knows. The mirror is copied into a
  // throwaway copy of the tail, and such an image must yield both straps and the subsystem word.
  if (const auto regions = biosImageRegions(image.size())) {
    ByteVector tail(image.begin() + static_cast<std::ptrdiff_t>(regions->tailOffset), image.end());
    biosCopyPinsMirror(pins, tail);
    require(biosImageStrap(image, 0) && biosImageStrap(image, 1) && biosImageSubsystemWord(image),
            "a flash image has straps and a subsystem word");
  }
  // Byte 3 sets the short buffer in units of 16. For example, 0x20 gives 512 bytes, and an image
  // of 3 bytes or fewer gives an empty buffer.
  exerciseText(pins, deviceId, image.size() > 3 ? image[3] * 16u : 0u);

  const McsLocation mcs = biosFindMcs(image, romLength);
  const Bytes mcsBytes = biosMcsBytes(image, mcs);
  require(mcsBytes.size() == mcs.length, "MCS bytes match their location");
  if (mcs.state == McsState::Valid) require(biosCheckMcs(mcsBytes), "a valid MCS checks");
  if (mcs.state == McsState::Absent) require(mcs.length == 0, "an absent MCS has no bytes");

  // Done last, because fixing the checksum changes the image that the checks above read.
  if (biosFixRomChecksum(image) == 1) require(biosRomChecksumValid(image), "a fixed ROM sums to 0");
}

}  // namespace

void fuzzImage(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  const unsigned mode = data[0];
  auto rest = data.subspan(1);
  if (mode < 4) {
    ByteVector image = baseImage(mode);
    while (rest.size() >= 4) {
      // The 24-bit big-endian offset wraps modulo the image size. For example, on a 65536-byte
      // image the bytes 01 00 10 give 65552 % 65536 = 16.
      const std::size_t at = ((std::size_t{rest[0]} << 16) | (std::size_t{rest[1]} << 8) | rest[2]) % image.size();
      // The length byte is clamped twice: to the bytes left in the input and to the room left in
      // the image from that offset. A record is never written past either end.
      const std::size_t n = std::min({std::size_t{rest[3]}, rest.size() - 4, image.size() - at});
      std::copy_n(rest.begin() + 4, n, image.begin() + static_cast<std::ptrdiff_t>(at));
      // Always advances by at least the 4 header bytes, so the loop ends even when n is 0.
      rest = rest.subspan(4 + n);
    }
    decodeAll(image);
    return;
  }
  ByteVector image(rest.begin(), rest.end());
  decodeAll(image);
  // Second pass: the same bytes cut or padded with 0xFF to exactly 128 KB, so the decoders that
  // need a flash-sized image are reached too.
  image.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(rest.size(), kFlashSize)));
  image.resize(kFlashSize, 0xFF);
  decodeAll(image);
}

void fuzzPinsText(std::span<const std::uint8_t> data) {
  if (data.size() < 2) return;
  // The PINS length is picked from this table by bits 1 and up of byte 0, modulo 8. For example,
  // byte 0x0B picks Elmira (bit 0) and index 5, which is 1024 bytes.
  constexpr std::array<std::size_t, 8> kLengths = {0, 11, 12, 36, 512, 1024, 600, 1023};
  const PinsTextFamily& family = (data[0] & 1) ? biosElmiraText() : biosCorvalinText();
  ByteVector pins(kLengths[(data[0] >> 1) % kLengths.size()], data[1]);
  std::uint32_t subsystem = 0;
  biosReadPinsText(family, asText(data.subspan(2)), pins, subsystem);
  // Byte 1 sets both the filler of the PINS and the short buffer length: 0x40 gives 512 bytes.
  exerciseText(pins, family.elmira ? config::TVK_DEVID_ELMIRA_1 : config::TVK_DEVID_CORVALIN_1, data[1] * 8u);
}

void fuzzStrapText(std::span<const std::uint8_t> data) {
  std::array<std::uint32_t, 2> straps{};
  // The strap reader must return 1 for any text, since biosImportStraps ignores its result.
  require(biosReadStrapText(asText(data), straps) == 1, "the strap reader never fails");
}

}  // namespace tvk::biosfuzz
