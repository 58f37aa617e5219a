// Images and PINS copies for the BIOS layer's tests, built with the image
// builder so that they follow the board's layout without repeating it here.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "image_builder.h"
#include "image_layout.h"

namespace tvk::biostest {

using ByteVector = std::vector<std::uint8_t>;

inline ByteVector build(const imagebuilder::ImageOptions& options) {
  auto result = imagebuilder::buildImage(options);
  EXPECT_TRUE(result.ok()) << result.error;
  return std::move(result.image);
}

inline imagebuilder::ImageOptions optionsFor(std::uint16_t deviceId, std::uint16_t pinsLength,
                                             std::uint16_t pinsVersion) {
  imagebuilder::ImageOptions o;
  o.deviceId = deviceId;
  o.pinsLength = pinsLength;
  o.pinsVersion = pinsVersion;
  return o;
}

// The PINS of a built image, as its own copy.
inline ByteVector pinsOf(const ByteVector& image) {
  const auto location = bios::biosLocatePins(image);
  EXPECT_TRUE(location.inImage);
  const auto bytes = bios::biosPinsBytes(image, location);
  return {bytes.begin(), bytes.end()};
}

inline std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline void putWord(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void putText(std::span<std::uint8_t> bytes, std::size_t at, std::string_view text) {
  for (char c : text) bytes[at++] = static_cast<std::uint8_t>(c);
}

// Every byte but the one at `at` is as before.
inline void expectOnlyByteChanged(const ByteVector& before, const ByteVector& after, std::size_t at) {
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i != at) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

}  // namespace tvk::biostest
