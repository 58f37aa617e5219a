// Minimal readers of a BIOS image for the tests, written from the layout
// rules alone so they check the builder instead of repeating it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvk::imagetest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

inline std::uint32_t le32(const Bytes& b, std::size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

// The 8-bit sum of `length` bytes from `at`.
inline int byteSum(const Bytes& b, std::size_t at, std::size_t length) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += b.at(at + i);
  return static_cast<int>(sum % 256);
}

// The text of a zero-padded field, up to its first zero byte.
inline std::string text(const Bytes& b, std::size_t at, std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size && b.at(at + i) != 0; ++i) s += static_cast<char>(b.at(at + i));
  return s;
}

// The version label: after the first "BIOS" below 5120, the first '(';
// skip it and four characters; the label runs to the next ')', which must lie
// below 5120. nullopt when the decode fails.
inline std::optional<std::string> decodeLabel(const Bytes& b) {
  constexpr std::size_t kLimit = 5120;
  const std::string_view head(reinterpret_cast<const char*>(b.data()), kLimit);
  const std::size_t bios = head.find("BIOS");
  if (bios == std::string_view::npos) return std::nullopt;
  const std::size_t open = head.find('(', bios);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = head.find(')', open + 5);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(head.substr(open + 5, close - open - 5));
}

// Offset of the first "MCS " tag at or after `from`.
inline std::optional<std::size_t> findMcs(const Bytes& b, std::size_t from) {
  for (std::size_t i = from; i + 4 <= b.size(); ++i)
    if (b[i] == 'M' && b[i + 1] == 'C' && b[i + 2] == 'S' && b[i + 3] == ' ') return i;
  return std::nullopt;
}

}  // namespace tvk::imagetest
