// The parameter file: the two field tables against their rules, the writer's
// exact text and its behaviour in short buffers, the reader's grammar with
// its rejections, the round trip writer -> reader, and the strap reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bios_test_support.h"
#include "image_layout.h"
#include "pins_text.h"
#include "tvk_config.h"

namespace {

using namespace tvk::bios;
using namespace tvk::biostest;
namespace cfg = tvk::config;

// ------------------------------------------------------------ field tables

void expectTableRules(std::span<const PinsField> table, std::size_t pinsLength) {
  // Checks every entry in order. A string field is 6 or 16 bytes, a numeric field is 1, 2 or 4
  // bytes in decimal or hexadecimal, and each field ends within pinsLength. Each entry starts at
  // or after the end of the one before it, so gaps are allowed but overlap and reordering are not.
  for (std::size_t i = 0; i < table.size(); ++i) {
    const PinsField& f = table[i];
    // Tags every failure below with the entry index and its offset, so a bad row can be found in
    // the table.
    SCOPED_TRACE(::testing::Message() << "entry " << i << " at " << f.offset);
    if (f.format == FieldFormat::String) {
      EXPECT_TRUE(f.size == 6 || f.size == 16);
    } else {
      EXPECT_TRUE(f.size == 1 || f.size == 2 || f.size == 4);
      EXPECT_TRUE(f.format == FieldFormat::Decimal || f.format == FieldFormat::Hexadecimal);
    }
    // The bound is inclusive of the last byte. For example, Elmira's entry at 1020 with size 4
    // ends exactly at 1024.
    EXPECT_LE(f.offset + f.size, pinsLength);
    if (i > 0) {
      EXPECT_GE(f.offset, table[i - 1].offset + table[i - 1].size) << "overlaps or goes backwards";
    }
  }
}

// Besides the counts, this fixes kCorvalinShortFieldCount at the 512-byte boundary. Every entry
// before it ends within 512, and the entry at that index starts at 512 or later.
TEST(FieldTables, CountsOrderSizesAndBounds) {
  const auto corvalin = biosCorvalinFields();
  const auto elmira = biosElmiraFields();
  EXPECT_EQ(corvalin.size(), 186u);
  EXPECT_EQ(elmira.size(), 248u);
  expectTableRules(corvalin, 1024);
  expectTableRules(elmira, 1024);
  // A 512-byte PINS uses exactly the entries that lie below 512.
  expectTableRules(corvalin.first(kCorvalinShortFieldCount), 512);
  EXPECT_GE(corvalin[kCorvalinShortFieldCount].offset, 512);
}

// Spot-checks entries where the tables change field size or format. A gap such as Corvalin's
// 34..35, between the 6-byte string at 28 and the dword at 36, is where knownPins puts the PCB
// word.
TEST(FieldTables, EntriesAtTheTableRowBoundaries) {
  struct Anchor {
    std::size_t entry;
    PinsField field;
  };
  using enum FieldFormat;
  const std::vector<Anchor> corvalin = {
      {5, {10, 2, Hexadecimal}},   {6, {12, 16, String}},      {7, {28, 6, String}},
      {8, {36, 4, Decimal}},       {9, {40, 4, Hexadecimal}},  {15, {54, 2, Decimal}},
      {32, {96, 4, Decimal}},      {39, {114, 2, Decimal}},    {42, {124, 4, Decimal}},
      {43, {128, 4, Hexadecimal}}, {104, {372, 4, Hexadecimal}}, {105, {376, 16, String}},
      {134, {504, 4, Hexadecimal}}, {137, {510, 1, Hexadecimal}}, {185, {700, 4, Hexadecimal}}};
  const std::vector<Anchor> elmira = {
      {1, {2, 2, Decimal}},         {7, {14, 2, Decimal}},       {8, {20, 2, Hexadecimal}},
      {9, {22, 16, String}},        {10, {38, 6, String}},       {12, {46, 16, String}},
      {19, {88, 4, Hexadecimal}},   {27, {106, 2, Hexadecimal}}, {29, {112, 4, Hexadecimal}},
      {30, {140, 4, Hexadecimal}},  {39, {162, 2, Hexadecimal}}, {43, {174, 2, Hexadecimal}},
      {47, {208, 4, Hexadecimal}},  {48, {224, 4, Decimal}},     {62, {280, 4, Decimal}},
      {63, {284, 4, Hexadecimal}},  {247, {1020, 4, Hexadecimal}}};
  // Pairs each table with its anchor list, so one loop compares offset, size and format for both
  // families.
  for (const auto& [table, anchors] : {std::pair{std::span<const PinsField>(biosCorvalinFields()), corvalin},
                                       std::pair{std::span<const PinsField>(biosElmiraFields()), elmira}}) {
    for (const Anchor& a : anchors) {
      const PinsField& f = table[a.entry];
      EXPECT_EQ(f.offset, a.field.offset) << "entry " << a.entry;
      EXPECT_EQ(f.size, a.field.size) << "entry " << a.entry;
      EXPECT_EQ(f.format, a.field.format) << "entry " << a.entry;
    }
  }
}

// ------------------------------------------------------------ writer

std::string writeText(const PinsTextFamily& family, const PinsTextInput& input, int* result = nullptr,
                      std::size_t bufferSize = 65536) {
  std::vector<char> buffer(bufferSize, 'G');
  const int r = biosWritePinsText(family, input, buffer);
  if (result) *result = r;
  return std::string(buffer.data(), static_cast<std::size_t>(std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin()));
}

// A 512-byte PINS with known fields and zeros elsewhere.
ByteVector knownPins() {
  ByteVector pins(512, 0);
  // The signature comes out as the first field line's value (0x412E in the expected text below).
  putWord(pins, 0, kPinsSignature);
  // The length 512 reads back as 0x0200 and 700 as 0x02BC. Two-byte hex values are padded to four
  // digits.
  putWord(pins, 2, 512);
  putWord(pins, 4, 700);
  putWord(pins, 6, 0x126E);
  putWord(pins, 8, 7);
  putText(pins, 12, "SN1");
  putText(pins, 28, "R20");
  putWord(pins, 34, 0x07B1);  // PCB 123, revision 1
  // Together with the next line this makes the 4-byte decimal field at 36 all ones, which is
  // written signed as -1.
  putWord(pins, 36, 0xFFFF);
  putWord(pins, 38, 0xFFFF);  // dword -1
  // The 2-byte decimal field at 44 is written unsigned as 65535, unlike the 4-byte field above.
  putWord(pins, 44, 65535);
  // The two little-endian words form the dword 0xDEADBEEF at 128.
  putWord(pins, 128, 0xBEEF);
  putWord(pins, 130, 0xDEAD);
  putText(pins, 376, "ABCDEFGHIJKLMNOP");  // fills its field
  // Offset 508 is a 1-byte hexadecimal field, written as 0x0A.
  pins[508] = 0x0A;
  return pins;
}

// Straps {1, 2} are given, yet a 512-byte PINS gets no strap lines.
TEST(Writer, ExactTextOfASmallCorvalinGroupPins) {
  const ByteVector pins = knownPins();
  int result = 0;
  const std::string text =
      writeText(biosCorvalinText(), {.pins = pins, .deviceId = cfg::TVK_DEVID_DORVAN, .subsystemWord = 0x00017A11,
                                     .straps = {1, 2}},
                &result);
  // 1 means the whole text fit in the buffer.
  EXPECT_EQ(result, 1);
  // The Fill line names the last offset, 511, not the length. A blank line follows, then one
  // "offset size value" line per field. Strings are quoted and not padded.
  const std::string head =
      "Fill:\t0\t511\t0xFF\n\n"
      "0\t2\t0x412E\n"
      "2\t2\t0x0200\n"
      "4\t2\t0x02BC\n"
      "6\t2\t0x126E\n"
      "8\t2\t0x0007\n"
      "10\t2\t0x0000\n"
      "12\t16\t'SN1'\n"
      "28\t6\t'R20'\n"
      "36\t4\t-1\n"
      "40\t4\t0x00000000\n"
      "44\t2\t65535\n"
      "46\t2\t0\n";
  // The trailer follows a blank line. The file type comes from the device id, and the PCB word
  // 0x07B1 splits into 0x7B = 123 and revision 1, shown as "01". The subsystem line has no
  // trailing newline.
  const std::string tail =
      "504\t4\t0x00000000\n"
      "508\t1\t0x0A\n"
      "509\t1\t0x00\n"
      "510\t1\t0x00\n"
      "\n"
      ":FileType\t\tDorvan\n"
      ":PCBInfo\t\t123-01\n"
      ":SubSystemVendorID\t0x00017A11";
  EXPECT_EQ(text.substr(0, head.size()), head);
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // Field lines from the middle of the table, including a string that fills its whole 16 bytes.
  for (const char* line : {"\n128\t4\t0xDEADBEEF\n", "\n376\t16\t'ABCDEFGHIJKLMNOP'\n", "\n392\t4\t0x00000000\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // Two newlines for the Fill line and the blank line, 138 field lines, one blank line, and one
  // each after :FileType and :PCBInfo.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 138 + 1 + 2);
}

// A 1024-byte PINS adds two strap lines after the subsystem line. They start with ';', so the
// parameter reader does not act on them.
TEST(Writer, LongPinsEndsWithTheStrapLines) {
  struct Case {
    const PinsTextFamily& family;
    std::uint16_t deviceId;
    const char* fileType;
  };
  for (const Case c : {Case{biosCorvalinText(), cfg::TVK_DEVID_CORVALIN_2, "Corvalin"},
                       Case{biosElmiraText(), cfg::TVK_DEVID_ELMIRA_1, "Elmira"}}) {
    ByteVector pins = pinsOf(build(optionsFor(c.deviceId, 1024, 2050)));
    // The PCB word sits at the family's own pcbOffset. (1000 << 4) | 3 is shown as 7000-03.
    putWord(pins, c.family.pcbOffset, (1000 << 4) | 3);
    int result = 0;
    const std::string text = writeText(
        c.family, {.pins = pins, .deviceId = c.deviceId, .subsystemWord = 0x2C417A11, .straps = {0x11223344, 0xA5A55A5A}},
        &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text.substr(0, 20), "Fill:\t0\t1023\t0xFF\n\n0");
    const std::string tail = std::string("\n:FileType\t\t") + c.fileType +
                             "\n:PCBInfo\t\t7000-03\n:SubSystemVendorID\t0x2C417A11"
                             "\n;Straping0\t\t0x11223344\n;Straping1\t\t0xA5A55A5A";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Four more newlines than the 512 case: one after each trailer line and after ;Straping0, but
    // none after ;Straping1.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              static_cast<std::ptrdiff_t>(2 + c.family.fields.size() + 1 + 4));
  }
}

TEST(Writer, PcbNumbersFrom1000OnAreShownPlus6000) {
  struct Case {
    std::uint16_t word;
    const char* shown;
  };
  // Worked cases. 999 is shown unchanged. 1000 becomes 7000. 0xFFF0 gives 4095 + 6000 = 10095 with
  // revision 00. The revision is always two digits.
  for (const Case c : {Case{(999 << 4) | 15, ":PCBInfo\t\t999-15\n"}, Case{(1000 << 4) | 3, ":PCBInfo\t\t7000-03\n"},
                       Case{0xFFF0, ":PCBInfo\t\t10095-00\n"}, Case{0, ":PCBInfo\t\t0-00\n"}}) {
    ByteVector pins = knownPins();
    putWord(pins, 34, c.word);
    // The Corvalin text family is used here with the Calder device id.
    const std::string text = writeText(biosCorvalinText(), {.pins = pins, .deviceId = cfg::TVK_DEVID_CALDER});
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.shown;
  }
}

TEST(Writer, UnsupportedPinsLengthWritesOnlyTheErrorHeader) {
  struct Case {
    const PinsTextFamily& family;
    std::size_t length;
  };
  // Corvalin accepts only 512 and 1024 bytes, and Elmira only 1024. Every other length, including
  // 0 and 1023, gets just the error header.
  for (const Case c : {Case{biosCorvalinText(), 600}, Case{biosCorvalinText(), 0}, Case{biosCorvalinText(), 1023},
                       Case{biosElmiraText(), 512}, Case{biosElmiraText(), 1000}}) {
    const ByteVector pins(c.length, 0x41);
    // Preset to 1 so that the 0 afterwards shows the writer reported failure.
    int result = 1;
    EXPECT_EQ(writeText(c.family, {.pins = pins, .deviceId = cfg::TVK_DEVID_ELMIRA_1}, &result),
              "Fill: ERROR in PINs size : should be 1023 or 511\n\n")
        << c.length;
    EXPECT_EQ(result, 0);
  }
}

TEST(Writer, ShortBufferCutsAfterTheLastPieceThatFits) {
  // Fixtures of this kind (built with optionsFor from bios_test_support.h) give a 1024-byte PINS,
  // so the full text ends with two strap lines.
  const ByteVector pins = pinsOf(build(optionsFor(cfg::TVK_DEVID_CORVALIN_1, 1024, 900)));
  const PinsTextInput input{.pins = pins, .deviceId = cfg::TVK_DEVID_CORVALIN_1, .straps = {5, 6}};
  const std::string full = writeText(biosCorvalinText(), input);
  // The length of the text through the subsystem line, which is the minimum output that still
  // counts as success.
  const std::size_t complete = full.find(";Straping0") - 1;  // the text up to the subsystem line
  // The length of the text through the ;Straping0 line.
  const std::size_t firstStrap = full.find("\n;Straping1");
  // Tries every buffer size from 0 to one past the full length.
  for (std::size_t size = 0; size <= full.size() + 1; ++size) {
    std::vector<char> buffer(size + 8, 'G');
    const int result = biosWritePinsText(biosCorvalinText(), input, std::span(buffer).first(size));
    const auto end = std::find(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size), '\0');
    const std::string text(buffer.data(), static_cast<std::size_t>(end - buffer.begin()));
    ASSERT_TRUE(std::all_of(buffer.end() - 8, buffer.end(), [](char c) { return c == 'G'; })) << size;
    // The text must leave room for its zero terminator. For size 0 the bound becomes 1, so an
    // empty result passes.
    ASSERT_LT(text.size(), std::max<std::size_t>(size, 1)) << "no terminating zero in " << size;
    ASSERT_EQ(full.compare(0, text.size(), text), 0) << size;
    // Every byte of the span after the text must be zero.
    ASSERT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(text.size()),
                            buffer.begin() + static_cast<std::ptrdiff_t>(size), [](char c) { return c == '\0'; }));
    // Success needs room for the text through the subsystem line plus its terminator. Size ==
    // complete still fails.
    ASSERT_EQ(result, size > complete ? 1 : 0) << size;
    // Strap lines appear whole or not at all.
    if (size > complete) {
      // Above complete, the cut falls only at strap-line boundaries. For example, size ==
      // full.size() has no room for the last terminator and yields firstStrap.
      const std::size_t expectedLength = size > full.size() ? full.size() : size > firstStrap ? firstStrap : complete;
      ASSERT_EQ(text.size(), expectedLength) << size;
    }
  }
}

// ------------------------------------------------------------ reader

struct ReadResult {
  int result;
  ByteVector pins;
  std::uint32_t subsystem;
};

ReadResult readText(std::string_view text, ByteVector pins, const PinsTextFamily& family = biosCorvalinText()) {
  // A sentinel that shows whether the reader wrote the subsystem word.
  std::uint32_t subsystem = 0x5555AAAA;
  const int result = biosReadPinsText(family, text, pins, subsystem);
  // The PINS is taken by value, changed in place by the reader and moved back out.
  return {result, std::move(pins), subsystem};
}

// What importing the unchanged export of `pins` must leave: bytes no field
// line and no ":PCBInfo" line covers become 0xFF (the header line reaches all
// but the last byte),
// strings shorter than their field are followed by a zero byte and 0xFF, and
// bit 15 of the ParfileID word is set.
ByteVector expectedAfterRoundTrip(const ByteVector& pins, const PinsTextFamily& family, std::size_t entries) {
  ByteVector expected = pins;
  // Marks the bytes that a field line or the PCB line rewrites.
  std::vector<bool> covered(pins.size(), false);
  for (const PinsField& f : family.fields.first(entries))
    std::fill_n(covered.begin() + f.offset, f.size, true);
  std::fill_n(covered.begin() + family.pcbOffset, 2, true);
  // The reader's Fill end is exclusive, so the exported "Fill 0 511" covers bytes 0..510 and
  // leaves the last byte alone.
  for (std::size_t i = 0; i + 1 < pins.size(); ++i)
    if (!covered[i]) expected[i] = 0xFF;
  // A short string is written followed by one zero, and the 0xFF from Fill remains after it. For
  // example, 'SN1' at 12 gives bytes 12..14 as text, 15 as zero and 16..27 as 0xFF.
  for (const PinsField& f : family.fields.first(entries)) {
    if (f.format != FieldFormat::String) continue;
    const auto field = std::span(expected).subspan(f.offset, f.size);
    const auto end = std::find(field.begin(), field.end(), 0);
    if (end != field.end()) std::fill(end + 1, field.end(), 0xFF);
  }
  // Sets bit 15 of the little-endian word by setting the high bit of its second byte. The reader
  // does this when no :ParfileID line is seen.
  expected[family.parfileIdOffset + 1u] |= 0x80;
  return expected;
}

TEST(RoundTrip, ExportThenImportChangesOnlyWhatTheFormatDrops) {
  struct Case {
    const char* name;
    std::uint16_t deviceId;
    std::uint16_t length;
    std::uint16_t version;
    std::size_t entries;
    bool lastByteKept;  // no field line covers it
  };
  // 138 is the short Corvalin table for 512 bytes. The Corvalin tables end before the last byte
  // (510 + 1 = 511, 700 + 4 < 1024), while Elmira's last field at 1020 covers 1023.
  for (const Case c : {Case{"Corvalin 512", cfg::TVK_DEVID_CORVALIN_1, 512, 700, 138, true},
                       Case{"Brevon 1024", cfg::TVK_DEVID_BREVON, 1024, 900, 186, true},
                       Case{"Elmira 1024", cfg::TVK_DEVID_ELMIRA_2, 1024, 2050, 248, false}}) {
    SCOPED_TRACE(c.name);
    const ByteVector pins = pinsOf(build(optionsFor(c.deviceId, c.length, c.version)));
    const PinsTextFamily& family = *biosTextFamily(c.deviceId);
    int written = 0;
    const std::string text = writeText(family, {.pins = pins, .deviceId = c.deviceId, .subsystemWord = 0x12345678},
                                       &written);
    ASSERT_EQ(written, 1);
    const ReadResult read = readText(text, pins, family);
    ASSERT_EQ(read.result, 1);
    EXPECT_EQ(read.subsystem, 0x12345678u);
    const ByteVector expected = expectedAfterRoundTrip(pins, family, c.entries);
    for (std::size_t i = 0; i < pins.size(); ++i) ASSERT_EQ(read.pins[i], expected[i]) << "byte " << i;
    // Read into another PINS, only a last byte that no line reaches differs.
    const ReadResult fresh = readText(text, ByteVector(c.length, 0x3C), family);
    ASSERT_EQ(fresh.result, 1);
    EXPECT_EQ(fresh.pins.back(), c.lastByteKept ? 0x3C : expected.back());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end() - 1, fresh.pins.begin()));
  }
}

TEST(RoundTrip, PcbInformationReadsBack) {
  struct Case {
    const char* text;
    std::uint16_t number;
    std::uint16_t revision;
  };
  for (const Case c : {Case{":PCBInfo\t\t7000-03", 1000, 3}, Case{":PCBInfo\t\t999-15", 999, 15},
                       Case{":PCBInfo\t\t10095-00", 4095, 0}, Case{":PCBInfo 6999-1", 6999 & 0xFFF, 1}}) {
    for (const PinsTextFamily* family : {&biosCorvalinText(), &biosElmiraText()}) {
      const ReadResult read = readText(c.text, ByteVector(1024, 0), *family);
      ASSERT_EQ(read.result, 1) << c.text;
      const std::uint16_t w = word(read.pins, family->pcbOffset);
      EXPECT_EQ(w, static_cast<std::uint16_t>((c.number << 4) | c.revision)) << c.text;
    }
  }
}

TEST(Reader, ParfileIdLineOrBit15) {
  // ParfileID sits at offset 10 for Corvalin and 20 for Elmira.
  EXPECT_EQ(word(readText(":ParfileID\t0x1234", ByteVector(512, 0)).pins, 10), 0x1234);
  EXPECT_EQ(word(readText(":ParfileID\t0x1234", ByteVector(1024, 0), biosElmiraText()).pins, 20), 0x1234);
  // Empty text still succeeds. Its only effect is bit 15 of the ParfileID word: 0x11 at byte 11
  // becomes 0x91. The subsystem word is left unchanged.
  const ReadResult empty = readText("", ByteVector(512, 0x11));
  EXPECT_EQ(empty.result, 1);
  ByteVector expected(512, 0x11);
  expected[11] = 0x91;
  EXPECT_EQ(empty.pins, expected);
  EXPECT_EQ(empty.subsystem, 0x5555AAAAu);
  EXPECT_EQ(word(readText("; no ParfileID here", ByteVector(1024, 0), biosElmiraText()).pins, 20), 0x8000);
}

TEST(Reader, DataLinesStoreByTheirSize) {
  struct Case {
    const char* text;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  // Values are stored little-endian. -1 and 4294967295 give the same bytes and leave the next byte
  // alone. 300 in one byte stores 44. The 0X prefix and hex digits ignore case, and a leading '+'
  // and trailing words are accepted. Fill ends are exclusive. A size-3 line fills from its offset
  // up to 3. A short string is followed by a zero.
  const std::vector<Case> cases = {
      {"508\t4\t0x01020304", 508, {4, 3, 2, 1}},
      {"100\t4\t-1", 100, {0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {"100\t4\t4294967295", 100, {0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {"100\t4\t-2147483648", 100, {0, 0, 0, 0x80}},
      {"100\t2\t0X12aB", 100, {0xAB, 0x12, 0}},
      {"100\t1\t300", 100, {44, 0}},
      {"100\t2\t+7 and more words", 100, {7, 0, 0}},
      {"Fill:\t100\t104\t0xAB", 99, {0, 0xAB, 0xAB, 0xAB, 0xAB, 0}},
      {"0\t3\t0x55", 0, {0x55, 0x55, 0x55, 0}},
      {"100\t3\t0x55", 99, {0, 0, 0, 0, 0, 0}},  // fills up to offset 3: nothing
      {"12\t16\t''", 12, {0, 0}},
      {"12\t16\t'A B'", 12, {'A', ' ', 'B', 0, 0}},
      {"28\t6\t'R60X'", 28, {'R', '6', '0', 'X', 0, 0}},
      {"  \t 100\t4\t0x1", 100, {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Every case reads into a zeroed 512-byte PINS and then compares bytes starting at `at`.
    const ReadResult read = readText(c.text, ByteVector(512, 0));
    ASSERT_EQ(read.result, 1) << c.text;
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), read.pins.begin() + static_cast<std::ptrdiff_t>(c.at)))
        << c.text;
  }
}

TEST(Reader, StringFillingTheLastFieldOfThePinsStaysInside) {
  // A string that fills the field at 1008 of a 1024-byte PINS writes no zero past the end, and
  // byte 1007 is untouched.
  const ReadResult read = readText("1008\t16\t'ABCDEFGHIJKLMNOP'", ByteVector(1024, 0x33));
  ASSERT_EQ(read.result, 1);
  EXPECT_EQ(std::string(read.pins.begin() + 1008, read.pins.end()), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(read.pins[1007], 0x33);
  // A full field elsewhere puts its zero into the next byte.
  const ReadResult inner = readText("12\t16\t'ABCDEFGHIJKLMNOP'", ByteVector(512, 0x33));
  EXPECT_EQ(inner.pins[28], 0);
}

TEST(Reader, LinesThatDoNotParseOrDoNotFitRejectTheText) {
  const std::vector<std::string> bad = {
      "510\t4\t0x1",            // 510 + 4 > 512
      "Fill:\t0\t513\t0xFF",    // 0 + 513 > 512
      "-4\t4\t0x1",             // negative offset
      "4294967295\t4\t1",       // far beyond
      ":FileType\t\tQuellar",   // unknown family
      ":FileType",              // no family at all
      ":FileType\t\tcorvalin",  // names are exact
      "12\t16\tSN1",            // string without quotes
      "12\t16\t'SN1",           // without its closing quote
      "12\t16\t'",              // a lone quote
      "12\t16\t'ABCDEFGHIJKLMNOPQ'",  // 17 characters for 16
      "28\t6\t'ABCDEFG'",       // 7 characters for 6
      "100\t4\t0xZZ",
      "100\t4\t0x",
      "100\t4\t12abc",
      "100\t4\t1x5",
      "100\t4",
      "100",
      "abc\t4\t1",
      "100\tfour\t1",
      "100\t4\t0x100000000",
      "100\t4\t4294967296",
      "100\t4\t-2147483649",
      ":ParfileID\t1234",
      ":ParfileID",
      ":PCBInfo\t\t123",
      ":PCBInfo\t\t12-x",
      ":PCBInfo\t\t-12-3",
      ":SubSystemVendorID\t12345678",
      ":SubSystemVendorID",
  };
  for (const std::string& line : bad) {
    // The bad line sits between two good lines and before a subsystem line, which shows exactly
    // where reading stops.
    const std::string text = "100\t4\t0x11111111\n" + line + "\n200\t4\t0x22222222\n:SubSystemVendorID 0x1";
    const ReadResult read = readText(text, ByteVector(512, 0));
    EXPECT_EQ(read.result, 0) << line;
    // Lines before the rejected one stay applied, nothing after it runs, bit 15 is not set and the
    // subsystem word keeps its sentinel.
    EXPECT_EQ(word(read.pins, 100), 0x1111) << "lines before the rejected one stay applied: " << line;
    EXPECT_EQ(word(read.pins, 200), 0) << "nothing after the rejected line: " << line;
    EXPECT_EQ(read.pins[11], 0) << "no ParfileID bit on rejection: " << line;
    EXPECT_EQ(read.subsystem, 0x5555AAAAu) << line;
  }
}

TEST(Reader, LinesThatNeverReject) {
  // Blank lines, CR line ends, ';' comments, unknown ':' keys and every family name are accepted.
  // Elmira is accepted even when reading with the Corvalin family. Only byte 11 changes, to 0x80.
  for (const char* text : {"", "\n\n\r\n", "   \t  ", "; comment 510 4 0x1", ";", ":Straping0\t\t0x5",
                           ":Unknown\twhat ever", ":", ":FileType\t\tCorvalin", ":FileType\t\tDorvan",
                           ":FileType\t\tBrevon", ":FileType\t\tCalder", ":FileType\t\tElmira"}) {
    const ReadResult read = readText(text, ByteVector(512, 0));
    EXPECT_EQ(read.result, 1) << text;
    ByteVector expected(512, 0);
    expected[11] = 0x80;
    EXPECT_EQ(read.pins, expected) << text;
  }
}

TEST(Reader, SubsystemWordLine) {
  EXPECT_EQ(readText(":SubSystemVendorID\t0x2C417A11", ByteVector(512, 0)).subsystem, 0x2C417A11u);
}

TEST(Reader, CarriageReturnLineFeedReadsAsLineFeed) {
  const std::string lf = "Fill:\t0\t511\t0xFF\n\n100\t4\t0x01020304\n12\t16\t'SN9'\n:PCBInfo\t\t7001-02\n"
                         ":SubSystemVendorID\t0x00017A11\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const ReadResult a = readText(lf, ByteVector(512, 0));
  const ReadResult b = readText(crlf, ByteVector(512, 0));
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(a.pins, b.pins);
  EXPECT_EQ(a.subsystem, b.subsystem);
  // A lone CR also ends a line, so the second data line is applied.
  EXPECT_EQ(readText(std::string("100\t4\t0x1\r200\t4\t0x2"), ByteVector(512, 0)).pins[200], 2);
}

TEST(Reader, TextEndsAtItsLengthOrItsFirstZeroByte) {
  // The explicit length of 35 keeps the embedded zero in the string. Reading stops at that zero,
  // so the rejecting text after it is never parsed.
  const std::string text("100\t4\t0x1\0garbage that would reject", 35);
  const ReadResult read = readText(text, ByteVector(512, 0));
  EXPECT_EQ(read.result, 1);
  EXPECT_EQ(read.pins[100], 1);
  // The length counts: the rest of a longer buffer is not read.
  EXPECT_EQ(readText(std::string_view("100\t4\t0x2 junk\nxyz", 14), ByteVector(512, 0)).result, 1);
}

TEST(Reader, PinsTooShortForTheFamilyWordsRejects) {
  // An 11-byte PINS cannot hold the ParfileID word at 10..11. Even empty text rejects, since the
  // reader sets bit 15 in byte 11.
  EXPECT_EQ(readText("", ByteVector(11, 0)).result, 0);
  EXPECT_EQ(readText(":ParfileID 0x1", ByteVector(11, 0)).result, 0);
  // The PCB word at 34..35 needs 36 bytes, so 35 rejects and 36 succeeds.
  EXPECT_EQ(readText(":PCBInfo 1-1\n:ParfileID 0x1", ByteVector(35, 0)).result, 0);
  EXPECT_EQ(readText(":PCBInfo 1-1\n:ParfileID 0x1", ByteVector(36, 0)).result, 1);
}

// ------------------------------------------------------------ straps

TEST(StrapReader, OnlyActivatedStrapLinesChangeTheStraps) {
  // Only ":Straping0" or ":Straping1" followed by a 0x value within 32 bits changes a strap. Other
  // lines, including malformed strap lines, are skipped without failing. Leading whitespace is
  // allowed, order does not matter and the later line wins.
  struct Case {
    const char* text;
    std::uint32_t strap0, strap1;
  };
  const std::vector<Case> cases = {
      {":Straping0\t\t0x12345678\n:Straping1\t\t0x9ABCDEF0", 0x12345678, 0x9ABCDEF0},
      {";Straping0\t\t0x12345678\n;Straping1\t\t0x9ABCDEF0", 1, 2},
      {":Straping1 0x5\r\n:Straping0 0x6\r\n", 6, 5},
      {":Straping0\t\t12345678", 1, 2},
      {":Straping0", 1, 2},
      {":Straping0x\t0x7", 1, 2},
      {":Straping0\t0x100000000", 1, 2},
      {"  :Straping1\t0x0", 1, 0},
      {"100\t4\t0x1\n:Straping1 0xA\n:Straping1 0xB", 1, 0xB},
  };
  for (const auto& c : cases) {
    std::array<std::uint32_t, 2> straps{1, 2};
    // In each case the strap reader returns 1.
    EXPECT_EQ(biosReadStrapText(c.text, straps), 1) << c.text;
    EXPECT_EQ(straps[0], c.strap0) << c.text;
    EXPECT_EQ(straps[1], c.strap1) << c.text;
  }
}

TEST(StrapReader, ExportedStrapLinesApplyOnceActivated) {
  const ByteVector pins = pinsOf(build(optionsFor(cfg::TVK_DEVID_ELMIRA_1, 1024, 2050)));
  std::string text = writeText(biosElmiraText(), {.pins = pins, .deviceId = cfg::TVK_DEVID_ELMIRA_1,
                                                  .straps = {0xCAFE0001, 0xCAFE0002}});
  std::array<std::uint32_t, 2> straps{7, 8};
  // Exported strap lines start with ';', so they leave the straps at 7 and 8.
  biosReadStrapText(text, straps);
  EXPECT_EQ(straps, (std::array<std::uint32_t, 2>{7, 8}));
  // Turns each ';Straping' into ':Straping' so the strap reader applies it.
  for (std::size_t at = text.find(";Straping"); at != std::string::npos; at = text.find(";Straping", at))
    text[at] = ':';
  biosReadStrapText(text, straps);
  EXPECT_EQ(straps, (std::array<std::uint32_t, 2>{0xCAFE0001, 0xCAFE0002}));
  // The activated text still reads as a parameter file: ':' keys are ignored.
  EXPECT_EQ(readText(text, pins, biosElmiraText()).result, 1);
}

}  // namespace
