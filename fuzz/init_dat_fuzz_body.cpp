/*
 * Fuzz body for init.dat lookups. It picks a key from byte 0 and looks it up in the rest of the
 * input with initDatName. When a name comes back, it checks the name's length, that it holds no
 * line feed and that it appears in the text.
 */
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "discovery.h"
#include "input_fuzz_bodies.h"

namespace tvk::inputfuzz {
namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

constexpr std::array<std::string_view, 4> kKeys = {"0C10.00017A11", "0E40.2C417A11", "", ";"};

}  // namespace

void fuzzInitDat(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  // Byte 0 modulo 4 picks one of the fixed keys.
  std::string_view key = kKeys[data[0] % kKeys.size()];
  // When byte 0 is 0x80 or more, the key is the text's first word instead, so the key surely
  // occurs in the text. For example, "0C10.00017A11 card" gives the key "0C10.00017A11".
  if (data[0] >= 0x80) key = text.substr(0, text.find_first_of(" \t\r\n"));
  const auto name = bios::initDatName(text, key);
  if (!name) return;
  require(name->size() < 129, "a name comes from one line of at most 128 characters");
  require(name->find('\n') == std::string::npos, "a name holds no line feed");
  // The name must be a substring of the input, not text that the reader made up.
  require(text.find(*name) != std::string_view::npos, "a name is a piece of the text");
}

}  // namespace tvk::inputfuzz
