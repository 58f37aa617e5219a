/*
 * Converts a PINS byte array to and from an editable parameter text. Two constexpr field tables
 * give the offset, size and format of each line; the writer walks a table, a Fill line first and
 * header lines after. The reader splits the text into lines and words, parses numbers, and stores
 * each data or header line into the PINS copy until a line is rejected. The strap reader is
 * separate and picks only the two strap keys out of the same kind of text.
 */
#include "pins_text.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace tvk::bios {
namespace {

using enum FieldFormat;

// Builds a field table at compile time: add() writes at count and then moves count on, so adding
// more than N entries fails constant evaluation, and adding fewer is caught by the static_asserts
// below.
template <std::size_t N>
struct FieldTable {
  std::array<PinsField, N> entries{};
  std::size_t count = 0;

  constexpr void add(unsigned offset, unsigned size, FieldFormat format) {
    entries[count++] = PinsField{static_cast<std::uint16_t>(offset), static_cast<std::uint8_t>(size), format};
  }
  // Fields of one size and format, one after the other from `first` to `last`.
  constexpr void run(unsigned first, unsigned last, unsigned size, FieldFormat format) {
    for (unsigned offset = first; offset <= last; offset += size) add(offset, size, format);
  }
};

// Offsets 0 to 10 give 6 fields and the two strings 2 more; each of the four blocks gives 8, then
// 3, 62, 1, 29 and 3 fields, making 138 up to byte 510, and the last run of 48 brings the total to
// 186. Bytes 34 and 35 are not in the table.
constexpr FieldTable<kCorvalinFieldCount> makeCorvalinFields() {
  FieldTable<kCorvalinFieldCount> t;
  t.run(0, 10, 2, Hexadecimal);
  t.add(12, 16, String);
  t.add(28, 6, String);
  // Four 20-byte blocks of the same shape: a decimal dword, a hex dword, then six decimal words
  // from b+8 to b+18.
  for (unsigned b : {36u, 56u, 76u, 96u}) {
    t.add(b, 4, Decimal);
    t.add(b + 4, 4, Hexadecimal);
    t.run(b + 8, b + 18, 2, Decimal);
  }
  t.add(116, 4, Decimal);
  t.add(120, 4, Hexadecimal);
  t.add(124, 4, Decimal);
  t.run(128, 372, 4, Hexadecimal);
  t.add(376, 16, String);
  t.run(392, 504, 4, Hexadecimal);
  // The single bytes 508 to 510 end the first kCorvalinShortFieldCount entries, so a 512-byte PINS
  // never renders byte 511.
  t.run(508, 510, 1, Hexadecimal);
  t.run(512, 700, 4, Hexadecimal);
  return t;
}

// The table has gaps between some fields, such as 16 to 19 and 116 to 139, and those bytes are
// never rendered. Its last run ends with the dword at 1020, exactly at the end of a 1024-byte
// PINS; the runs give 248 entries.
constexpr FieldTable<kElmiraFieldCount> makeElmiraFields() {
  FieldTable<kElmiraFieldCount> t;
  t.add(0, 2, Hexadecimal);
  t.add(2, 2, Decimal);
  t.run(4, 10, 2, Hexadecimal);
  t.run(12, 14, 2, Decimal);
  t.add(20, 2, Hexadecimal);
  t.add(22, 16, String);
  t.add(38, 6, String);
  t.add(44, 2, Hexadecimal);
  t.add(46, 16, String);
  t.run(64, 88, 4, Hexadecimal);
  t.run(92, 106, 2, Hexadecimal);
  t.add(108, 4, Hexadecimal);
  t.add(112, 4, Hexadecimal);
  t.add(140, 4, Hexadecimal);
  t.add(144, 4, Hexadecimal);
  t.run(148, 162, 2, Hexadecimal);
  t.run(168, 174, 2, Hexadecimal);
  t.run(192, 200, 4, Hexadecimal);
  t.add(208, 4, Hexadecimal);
  t.run(224, 280, 4, Decimal);
  t.run(284, 1020, 4, Hexadecimal);
  return t;
}

constexpr auto kCorvalinFields = makeCorvalinFields();
constexpr auto kElmiraFields = makeElmiraFields();
static_assert(kCorvalinFields.count == kCorvalinFieldCount);
static_assert(kElmiraFields.count == kElmiraFieldCount);

constexpr std::size_t kShortPins = 512;
constexpr std::size_t kLongPins = 1024;
// Bit 15 of the parfile ID word is set by the reader when the text has no ":ParfileID" line.
constexpr std::uint16_t kParfileIdUnset = 0x8000;
// A PCB number of 1000 or more is shown 6000 higher, so a stored 1234 reads 7234 in the text and
// parsePcbInfo turns it back into 1234.
constexpr std::uint32_t kPcbNumberShift = 6000;
constexpr std::uint32_t kPcbNumberShiftFrom = 1000;

// ---------------------------------------------------------------- writer

// The text buffer: pieces are appended whole, and only while one byte stays
// free for the terminating zero.
class TextSink {
 public:
  // Zero-filling first means the text is terminated after every successful append, because append
  // always leaves at least one byte unused.
  explicit TextSink(std::span<char> buffer) : buffer_(buffer) { std::ranges::fill(buffer_, '\0'); }

  bool append(std::string_view piece) {
    // A piece that would fill the last free byte is refused whole. On an empty buffer every piece
    // is refused.
    if (piece.size() >= buffer_.size() - used_) return false;
    std::ranges::copy(piece, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += piece.size();
    return true;
  }

  template <typename... Args>
  bool appendf(const char* format, Args... args) {
    std::array<char, 96> piece{};
    // Formats into a 96-byte scratch array. A result of 96 characters or more, or a format error,
    // is refused instead of being appended cut short.
    const int n = std::snprintf(piece.data(), piece.size(), format, args...);
    if (n < 0 || static_cast<std::size_t>(n) >= piece.size()) return false;
    return append(std::string_view(piece.data(), static_cast<std::size_t>(n)));
  }

 private:
  std::span<char> buffer_;
  std::size_t used_ = 0;
};

// Renders one field's value and its line feed: strings in single quotes, numbers read from the
// PINS as 1, 2 or 4 bytes.
bool appendValue(TextSink& out, Bytes pins, const PinsField& field) {
  if (field.format == String) {
    const auto bytes = pins.subspan(field.offset, field.size);
    // Only the bytes before the first zero are shown, so a 6-byte field holding "AB" and zeros
    // becomes 'AB'.
    const auto end = std::ranges::find(bytes, std::uint8_t{0});
    // 24 characters hold a 16-byte string, its two quotes and the line feed.
    std::array<char, 24> line{};
    line[0] = '\'';
    const auto textEnd = std::ranges::transform(bytes.begin(), end, line.begin() + 1,
                                                [](std::uint8_t b) { return static_cast<char>(b); }).out;
    textEnd[0] = '\'';
    textEnd[1] = '\n';
    return out.append(std::string_view(line.data(), static_cast<std::size_t>(textEnd + 2 - line.begin())));
  }
  const std::uint32_t value = field.size == 1   ? pins[field.offset]
                              : field.size == 2 ? biosLoad16(pins, field.offset).value_or(0)
                                                : biosLoad32(pins, field.offset).value_or(0);
  if (field.format == Decimal) {
    // Only a 4-byte decimal is reinterpreted as signed, so 0xFFFFFFFF prints as -1. A 2-byte
    // 0xFFFF prints as 65535.
    const int shown = field.size == 4 ? static_cast<std::int32_t>(value) : static_cast<int>(value);
    return out.appendf("%d\n", shown);
  }
  const char* format = field.size == 1 ? "0x%02X\n" : field.size == 2 ? "0x%04X\n" : "0x%08X\n";
  return out.appendf(format, static_cast<unsigned>(value));
}

// ---------------------------------------------------------------- reader

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits a line into words separated by blanks and tabs.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line) {}

  // Returns an empty view once the line has no words left; the readers treat an empty key as a
  // line to skip.
  std::string_view next() {
    skipBlanks();
    const auto end = std::ranges::find_if(rest_, isBlank);
    const auto word = rest_.substr(0, static_cast<std::size_t>(end - rest_.begin()));
    rest_.remove_prefix(word.size());
    return word;
  }
  // What is left of the line, without blanks at either end.
  std::string_view rest() {
    skipBlanks();
    std::string_view r = rest_;
    while (!r.empty() && isBlank(r.back())) r.remove_suffix(1);
    return r;
  }

 private:
  void skipBlanks() {
    while (!rest_.empty() && isBlank(rest_.front())) rest_.remove_prefix(1);
  }
  std::string_view rest_;
};

// Calls `onLine` for each line: a line ends at a line feed, a carriage return
// or the end of the text; the text ends at its first zero byte.
template <typename OnLine>
void forEachLine(std::string_view text, OnLine onLine) {
  // A string_view with no zero byte is kept whole, because find returns npos.
  text = text.substr(0, text.find('\0'));
  while (!text.empty()) {
    // A "\r\n" pair yields an empty line between them, which both readers skip.
    const std::size_t end = text.find_first_of("\r\n");
    if (!onLine(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

constexpr std::int64_t kMaxNumber = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMinNumber = std::numeric_limits<std::int32_t>::min();

// Digits of `base` making up the whole word, at most kMaxNumber.
std::optional<std::int64_t> parseDigits(std::string_view word, unsigned base) {
  if (word.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : word) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    value = value * base + digit;
    // Checking after every digit keeps the int64 far from overflow: at most 4294967295 times 16
    // plus 15.
    if (value > kMaxNumber) return std::nullopt;
  }
  return value;
}

// A signed decimal number from -2^31 to 2^32 - 1.
std::optional<std::int64_t> parseDecimal(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  auto value = parseDigits(word, 10);
  if (!value) return std::nullopt;
  if (negative) *value = -*value;
  // "-2147483649" is rejected; "-1" passes and parseValue stores it as 0xFFFFFFFF.
  if (*value < kMinNumber) return std::nullopt;
  return value;
}

// "0x" or "0X" followed by hexadecimal digits, at most 0xFFFFFFFF.
std::optional<std::uint32_t> parseHex(std::string_view word) {
  if (word.size() < 2 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) return std::nullopt;
  const auto value = parseDigits(word.substr(2), 16);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// A number value of a data line: hexadecimal when the second character is x
// or X, else signed decimal; as the 32 bits to store.
std::optional<std::uint32_t> parseValue(std::string_view word) {
  // A word such as "1x5" goes to parseHex and fails there, because its first character is not '0'.
  if (word.size() >= 2 && (word[1] == 'x' || word[1] == 'X')) return parseHex(word);
  const auto value = parseDecimal(word);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// "number-revision", both decimal.
std::optional<std::uint16_t> parsePcbInfo(std::string_view word) {
  const std::size_t dash = word.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto number = parseDigits(word.substr(0, dash), 10);
  const auto revision = parseDigits(word.substr(dash + 1), 10);
  if (!number || !revision) return std::nullopt;
  auto n = static_cast<std::uint32_t>(*number);
  // "7234-03" gives n = 7234, which is reduced to 1234 (0x4D2), so the word stored is 0x4D20 | 3 =
  // 0x4D23.
  if (n >= kPcbNumberShiftFrom + kPcbNumberShift) n -= kPcbNumberShift;
  return static_cast<std::uint16_t>((n << 4) | static_cast<std::uint32_t>(*revision));
}

// Accepts the name of any of the five families, whatever family the text is being read for.
bool isFileTypeName(std::string_view name) {
  constexpr std::array<ChipFamily, 5> kFamilies = {ChipFamily::Corvalin, ChipFamily::Dorvan, ChipFamily::Brevon,
                                                   ChipFamily::Calder, ChipFamily::Elmira};
  return std::ranges::any_of(kFamilies, [&](ChipFamily f) { return biosFamilyName(f) == name; });
}

// Applies one data line (first number a, second number n, then the value);
// false rejects the text.
bool applyDataLine(MutableBytes pins, std::string_view first, Words& words) {
  const auto a = parseDecimal(first);
  const auto n = parseDecimal(words.next());
  if (!a || !n || *a < 0) return false;
  // A size of 6 or 16 always means a quoted string, matching the string field sizes of both
  // tables.
  const bool isString = *n == 6 || *n == 16;
  std::string_view text;
  std::optional<std::uint32_t> value;
  if (isString) {
    const std::string_view quoted = words.rest();
    // Only the first and last characters must be quotes, so blanks and quotes inside the text are
    // kept, and '' gives an empty string.
    if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'') return false;
    text = quoted.substr(1, quoted.size() - 2);
    if (std::cmp_greater(text.size(), *n)) return false;
  } else {
    value = parseValue(words.next());
    if (!value) return false;
  }
  // Both the value and the range are checked before any byte is written, so a rejected line leaves
  // the PINS untouched.
  if (*a + *n > static_cast<std::int64_t>(pins.size())) return false;

  const auto at = static_cast<std::size_t>(*a);
  switch (*n) {
    // Only the low 8 bits of the value are stored.
    case 1: pins[at] = static_cast<std::uint8_t>(*value); break;
    case 2: biosStore16(pins, at, static_cast<std::uint16_t>(*value)); break;
    case 4: biosStore32(pins, at, *value); break;
    case 6:
    case 16:
      std::ranges::transform(text, pins.begin() + static_cast<std::ptrdiff_t>(at),
                             [](char c) { return static_cast<std::uint8_t>(c); });
      if (at + text.size() < pins.size()) pins[at + text.size()] = 0;
      break;
    default:
      // Any other size acts as an end offset, as on the Fill line: "Fill: 0 1023 0xFF" sets bytes
      // 0 to 1022 to 0xFF.
      for (auto i = *a; i < *n; ++i) pins[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*value);
  }
  return true;
}

}  // namespace

std::span<const PinsField, kCorvalinFieldCount> biosCorvalinFields() { return kCorvalinFields.entries; }
std::span<const PinsField, kElmiraFieldCount> biosElmiraFields() { return kElmiraFields.entries; }

const PinsTextFamily& biosCorvalinText() {
  static constexpr PinsTextFamily kFamily{
      .fields = kCorvalinFields.entries,
      .parfileIdOffset = chips::kCorvalinGroupFields.parfileIdOffset,
      .pcbOffset = chips::kCorvalinGroupFields.pcbOffset,
      .elmira = false};
  return kFamily;
}

const PinsTextFamily& biosElmiraText() {
  static constexpr PinsTextFamily kFamily{
      .fields = kElmiraFields.entries,
      .parfileIdOffset = chips::kElmiraFields.parfileIdOffset,
      .pcbOffset = chips::kElmiraFields.pcbOffset,
      .elmira = true};
  return kFamily;
}

// Returns nullptr when the build does not serve the device ID. Every other chip gets the Corvalin
// table unless its layout is Elmira.
const PinsTextFamily* biosTextFamily(std::uint16_t deviceId) {
  const chips::Chip* chip = chips::findChip(deviceId);
  if (chip == nullptr) return nullptr;
  return chip->layout == chips::PinsLayout::Elmira ? &biosElmiraText() : &biosCorvalinText();
}

int biosWritePinsText(const PinsTextFamily& family, const PinsTextInput& input, std::span<char> buffer) {
  TextSink out(buffer);
  const std::size_t length = input.pins.size();
  std::size_t entries = 0;
  bool straps = true;
  // A 1024-byte PINS renders the whole table with strap lines. A 512-byte one renders only the
  // first 138 Corvalin entries without them, and Elmira has no short form.
  if (length == kLongPins) {
    entries = family.fields.size();
  } else if (length == kShortPins && !family.elmira) {
    entries = kCorvalinShortFieldCount;
    straps = false;
  } else {
    out.append(std::string(kPinsSizeErrorHeader) + "\n\n");
    return 0;
  }

  // The Fill line's second number is the last offset, which the reader takes as the end of its
  // fill range.
  if (!out.appendf("Fill:\t0\t%u\t0xFF\n\n", static_cast<unsigned>(length - 1))) return 0;
  for (const PinsField& field : family.fields.first(entries)) {
    if (!out.appendf("%d\t%d\t", field.offset, field.size) || !appendValue(out, input.pins, field)) return 0;
  }
  // The file type is named from the device ID, not from the family argument.
  const std::string name(biosFamilyName(biosChipFamily(input.deviceId)));
  if (!out.appendf("\n%s\t\t%s\n", ":FileType", name.c_str())) return 0;
  const std::uint16_t pcb = biosLoad16(input.pins, family.pcbOffset).value_or(0);
  const unsigned number = pcb >> 4;
  const unsigned shown = number < kPcbNumberShiftFrom ? number : number + kPcbNumberShift;
  // For example, a PCB word of 0x4D23 shows number 1234 + 6000 and revision 3 as "7234-03".
  if (!out.appendf("%s\t\t%u-%02u\n", ":PCBInfo", shown, pcb & 0xFu)) return 0;
  if (!out.appendf("%s\t0x%08X", ":SubSystemVendorID", static_cast<unsigned>(input.subsystemWord))) return 0;
  // Strap lines are written with a leading ';', so biosReadPinsText skips them and
  // biosReadStrapText ignores them until that ';' becomes ':'. Straping1 is written only when
  // Straping0 fitted.
  if (straps && out.appendf("\n%s\t\t0x%08X", ";Straping0", static_cast<unsigned>(input.straps[0])))
    out.appendf("\n%s\t\t0x%08X", ";Straping1", static_cast<unsigned>(input.straps[1]));
  return 1;
}

int biosReadPinsText(const PinsTextFamily& family, std::string_view text, MutableBytes pins,
                     std::uint32_t& subsystemWord) {
  bool ok = true;
  bool parfileSeen = false;
  forEachLine(text, [&](std::string_view line) {
    Words words(line);
    const std::string_view key = words.next();
    // A ';' key marks a comment line, and a blank line has an empty key; both are skipped.
    if (key.empty() || key.front() == ';') return true;
    if (key == ":ParfileID") {
      const auto value = parseHex(words.next());
      // biosStore16's result decides acceptance, just as parseHex's does.
      ok = value && biosStore16(pins, family.parfileIdOffset, static_cast<std::uint16_t>(*value));
      parfileSeen = true;
    } else if (key == ":FileType") {
      ok = isFileTypeName(words.next());
    } else if (key == ":PCBInfo") {
      const auto value = parsePcbInfo(words.next());
      ok = value && biosStore16(pins, family.pcbOffset, *value);
    } else if (key == ":SubSystemVendorID") {
      const auto value = parseHex(words.next());
      if (value) subsystemWord = *value;
      ok = value.has_value();
    } else if (key == "Fill:") {
      // "Fill:" is followed by the offset word, then the same size and value words as any data
      // line.
      ok = applyDataLine(pins, words.next(), words);
    } else if (key.front() != ':') {
      ok = applyDataLine(pins, key, words);
    }
    return ok;
  });
  if (!ok) return 0;
  // The writer never emits ":ParfileID", so reading back its own text sets bit 15, turning 0x0123
  // into 0x8123.
  if (!parfileSeen) {
    const auto parfileId = biosLoad16(pins, family.parfileIdOffset);
    if (!parfileId) return 0;
    biosStore16(pins, family.parfileIdOffset, static_cast<std::uint16_t>(*parfileId | kParfileIdUnset));
  }
  return 1;
}

int biosReadStrapText(std::string_view text, std::array<std::uint32_t, 2>& straps) {
  forEachLine(text, [&](std::string_view line) {
    Words words(line);
    const std::string_view key = words.next();
    // Strap lines may appear in any order. A later line for the same strap overwrites an earlier
    // one, and the scan never stops early.
    const int index = key == ":Straping0" ? 0 : key == ":Straping1" ? 1 : -1;
    if (index >= 0) {
      if (const auto value = parseHex(words.next())) straps[static_cast<std::size_t>(index)] = *value;
    }
    return true;
  });
  return 1;
}

}  // namespace tvk::bios
