// Checks built images against the board's image layout. Every expectation is
// computed here from the raw bytes, never with the builder's own helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_builder.h"
#include "image_reader.h"
#include "tvk_config.h"

namespace {

using namespace tvk::imagebuilder;
using namespace tvk::imagetest;
namespace cfg = tvk::config;

// One row of the layout table: the options handed to the builder, then what the tests expect from
// the raw bytes. That is the image size, the PINS length and version words, the PINS-relative
// offset that a PINS checksum breakage may alter, the PINS-relative offsets of the serial and PCB
// fields, and whether an "MCS " block must follow the ROM.
struct LayoutCase {
  const char* name;
  ImageOptions options;
  std::size_t size;
  std::uint16_t pinsLength;
  std::uint16_t pinsVersion;
  // Offset inside the PINS, not the image, of the only byte that Breakage::PinsChecksum may
  // change; the table uses 511 for some versions and 10 for others.
  std::size_t pinsChecksumAt;
  std::size_t serialAt;
  std::size_t pcbAt;
  // When false, findMcs must find no "MCS " tag anywhere from the ROM end to the image end.
  bool mcs;
};

// gtest uses this overload to print a failing parameter, so a failure shows the case name instead
// of a byte dump of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Base options that every case and test copies and then changes in a few fields, so a difference
// in the result comes from those fields. Fields not set here, such as romBlocks, pinsOffset,
// programDate and programCounter, keep the ImageOptions defaults, and the tests read them back
// from the options instead of writing numbers in.
ImageOptions corvalin512() {
  ImageOptions o;
  o.deviceId = cfg::TVK_DEVID_CORVALIN_2;
  o.productId = "R40";
  o.versionMajor = 2;
  o.versionMinor = 1;
  o.versionBuild = 5;
  o.versionLabel = "A01";
  o.serialNumber = "C2-0000042";
  o.pcbInfo = 0x3E83;
  o.pinsByte148 = 0x81;
  o.pinsByte160 = 0x50;
  o.pinsByte161 = 0x41;
  o.pinsByte417 = 0x11;
  o.strap0 = 0x11223344;
  o.strap1 = 0xA5A55A5A;
  o.subsystemWord = 0x2C417A11;
  return o;
}

std::vector<LayoutCase> layoutCases() {
  std::vector<LayoutCase> cases;
  // With PINS length 512 and version 700, the checksum byte is expected at the last PINS byte,
  // 511, with the serial at 12 and the PCB word at 34.
  cases.push_back({"Corvalin512", corvalin512(), 131072, 512, 700, 511, 12, 34, true});

  // Same length 1024 as the next case but version 800: here the checksum byte is expected at PINS
  // offset 10, against 511 for version 799, so the position follows the version and not the
  // length.
  ImageOptions c1024 = corvalin512();
  c1024.deviceId = cfg::TVK_DEVID_CALDER;
  c1024.pinsLength = 1024;
  c1024.pinsVersion = 800;
  cases.push_back({"Calder1024Version800", c1024, 131072, 1024, 800, 10, 12, 34, true});

  ImageOptions c799 = c1024;
  c799.pinsVersion = 799;
  // 64 blocks make a 32768-byte ROM, and the PINS moves to 0x1400; the inside-the-ROM check then
  // needs 0x1400 + 1024 = 6144 <= 32767, which holds.
  c799.romBlocks = 64;
  c799.pinsOffset = 0x1400;
  cases.push_back({"Version799SmallRom", c799, 131072, 1024, 799, 511, 12, 34, true});

  ImageOptions elmira = corvalin512();
  elmira.deviceId = cfg::TVK_DEVID_ELMIRA_1;
  // With pinsLength reset, the length comes from the device. The case expects 1024, version 2050,
  // the checksum at 10, and the serial and PCB fields moved to 22 and 44. A version of at least
  // 2050 also turns on the tail-mirror check in McsAfterRomAndTailBlock.
  elmira.pinsLength.reset();
  cases.push_back({"ElmiraDefaults", elmira, 131072, 1024, 2050, 10, 22, 44, true});

  ImageOptions file = corvalin512();
  file.deviceId = cfg::TVK_DEVID_DORVAN;
  file.size = ImageSize::BiosFile64K;
  // All three tail words must go: the refusal table shows that a 64 KB file with strap0 still set
  // is refused.
  file.strap0.reset();
  file.strap1.reset();
  file.subsystemWord.reset();
  // 128 blocks of 512 bytes fill the whole 65536-byte file with ROM, and no MCS is asked for.
  file.romBlocks = 128;
  cases.push_back({"DorvanBiosFile", file, 65536, 512, 700, 511, 12, 34, false});

  ImageOptions fileMcs = file;
  // 100 blocks, 51200 bytes, leave room for the MCS that Present asks for. A 128-block ROM with an
  // MCS in a file is refused in RefusesInconsistentOptions.
  fileMcs.romBlocks = 100;
  fileMcs.mcs = McsMode::Present;
  cases.push_back({"BiosFileWithMcs", fileMcs, 65536, 512, 700, 511, 12, 34, true});
  return cases;
}

// Holds no state; each test builds its own image from GetParam().
class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, RomHeaderPciDataAndVersionText) {
  const LayoutCase& c = GetParam();
  const BuildResult built = buildImage(c.options);
  ASSERT_TRUE(built.ok()) << built.error;
  const Bytes& img = built.image;
  ASSERT_EQ(img.size(), c.size);

  EXPECT_EQ(img[0], 0x55);
  EXPECT_EQ(img[1], 0xAA);
  EXPECT_EQ(img[2], c.options.romBlocks);
  // Byte 2 counts 512-byte blocks, so 64 blocks mean a 32768-byte ROM.
  const std::size_t romLength = img[2] * 512u;
  // All ROM bytes, the checksum byte included, must sum to 0 modulo 256.
  EXPECT_EQ(byteSum(img, 0, romLength), 0) << "ROM checksum";
  EXPECT_EQ(text(img, 45, 6), "TARVIK");

  // The 16-bit word at 0x18 points to the PCI data structure. Its 27 bytes read here must lie
  // below 5120, the same bound decodeLabel scans.
  const std::size_t p = le16(img, 0x18);
  ASSERT_LT(p + 27, std::size_t{5120});
  EXPECT_EQ(text(img, p, 4), "PCIR");
  EXPECT_EQ(le16(img, p + 4), cfg::TVK_PCI_VENDOR_ID);
  EXPECT_EQ(le16(img, p + 6), c.options.deviceId);
  // The revision word packs the major version into bits 4 to 7, the minor into bits 0 to 3 and the
  // build into the high byte: 2.1.5 gives 0x0521, as tool_test also checks.
  const std::uint16_t r = le16(img, p + 0x12);
  EXPECT_EQ(r & 0xF0, c.options.versionMajor << 4);
  EXPECT_EQ(r & 0x0F, c.options.versionMinor);
  EXPECT_EQ(r >> 8, c.options.versionBuild);
  EXPECT_EQ(text(img, p + 24, 3), c.options.productId);

  EXPECT_EQ(decodeLabel(img), std::optional<std::string>(c.options.versionLabel));
}

TEST_P(Layout, PinsAtPointerWithChecksumAtVersionPosition) {
  const LayoutCase& c = GetParam();
  const Bytes img = buildImage(c.options).image;
  // The PINS pointer is the little-endian word at 0x7FFC, and it must equal the requested offset.
  const std::size_t at = le16(img, 0x7FFC);
  EXPECT_EQ(at, c.options.pinsOffset);
  // The PINS end, taken as exclusive, may reach at most romLength - 1, so the PINS never covers
  // the final ROM byte.
  ASSERT_LE(at + c.pinsLength, img[2] * 512u - 1) << "PINS inside the ROM";

  EXPECT_EQ(img[at], 0x2E);
  EXPECT_EQ(img[at + 1], 0x41);
  EXPECT_EQ(le16(img, at + 2), c.pinsLength);
  EXPECT_EQ(le16(img, at + 4), c.pinsVersion);
  EXPECT_EQ(le16(img, at + 6), c.options.programDate);
  EXPECT_EQ(le16(img, at + 8), c.options.programCounter);
  // The whole PINS, its checksum byte included, must sum to 0 modulo 256.
  EXPECT_EQ(byteSum(img, at, c.pinsLength), 0) << "PINS checksum";
  EXPECT_EQ(text(img, at + c.serialAt, 16), c.options.serialNumber);
  // The serial is zero-terminated right after its text: "C2-0000042" has 10 characters, so the
  // byte at serialAt + 10 must be 0.
  EXPECT_EQ(img[at + c.serialAt + c.options.serialNumber.size()], 0);
  EXPECT_EQ(le16(img, at + c.pcbAt), c.options.pcbInfo);
  EXPECT_EQ(img[at + 148], c.options.pinsByte148);
  EXPECT_EQ(img[at + 160], c.options.pinsByte160);
  EXPECT_EQ(img[at + 161], c.options.pinsByte161);
  EXPECT_EQ(img[at + 417], c.options.pinsByte417);

  // Breaking the PINS checksum must touch the checksum byte of the version's
  // position and nothing else of the PINS; the ROM stays consistent.
  ImageOptions broken = c.options;
  broken.breakage = Breakage::PinsChecksum;
  const Bytes bad = buildImage(broken).image;
  std::vector<std::size_t> changed;
  // Compares only the PINS range against the good build. A change elsewhere, such as the ROM
  // checksum byte, is allowed.
  for (std::size_t i = 0; i < c.pinsLength; ++i)
    if (bad[at + i] != img[at + i]) changed.push_back(i);
  // Exactly one PINS byte may differ, at the case's position: 10 for version 800 and 511 for
  // version 799, both at length 1024.
  EXPECT_EQ(changed, std::vector<std::size_t>{c.pinsChecksumAt});
  EXPECT_NE(byteSum(bad, at, c.pinsLength), 0);
  // The ROM sum is still 0, so the builder must rebalance the ROM checksum after spoiling the PINS
  // byte.
  EXPECT_EQ(byteSum(bad, 0, bad[2] * 512u), 0);
}

TEST_P(Layout, McsAfterRomAndTailBlock) {
  const LayoutCase& c = GetParam();
  const Bytes img = buildImage(c.options).image;
  const std::size_t romLength = img[2] * 512u;
  // Scanning starts at the ROM end, so "MCS " text inside the ROM is not counted.
  const std::optional<std::size_t> mcs = findMcs(img, romLength);
  if (!c.mcs) {
    EXPECT_EQ(mcs, std::nullopt);
  } else {
    ASSERT_EQ(mcs, std::optional<std::size_t>(romLength)) << "MCS directly after the ROM";
    // The MCS block's 32-bit length sits at +4 and its one-byte covered count at +10.
    const std::size_t length = le32(img, *mcs + 4);
    const std::size_t covered = img[*mcs + 10];
    // At least 11 bytes, so the covered-count byte at offset 10 lies inside the block.
    EXPECT_GE(length, 11u);
    // In a 131072-byte image the last 4096 bytes are the tail block, which the MCS must not reach;
    // in a 64 KB file it may run to the end.
    EXPECT_LE(*mcs + length, c.size - (c.size == 131072 ? 4096 : 0));
    // A covered count of 0 would sum no bytes and pass the checksum trivially.
    EXPECT_GT(covered, 0u);
    EXPECT_LE(covered, length);
    EXPECT_EQ(byteSum(img, *mcs, covered), 0) << "MCS checksum";
  }
  // Only the full 131072-byte flash image has the tail block.
  if (c.size != 131072) return;
  const std::size_t tail = c.size - 4096;
  // Tail words sit at size-16, size-12 and size-8. A reset option means the builder writes its
  // default, hence value_or with the k defaults.
  EXPECT_EQ(le32(img, c.size - 16), c.options.strap0.value_or(kDefaultStrap0));
  EXPECT_EQ(le32(img, c.size - 12), c.options.strap1.value_or(kDefaultStrap1));
  EXPECT_EQ(le32(img, c.size - 8), c.options.subsystemWord.value_or(kDefaultSubsystemWord));
  // From PINS version 2050 on (only ElmiraDefaults here), PINS bytes 148 to 163 must also appear,
  // in the same order, at tail + 16.
  if (c.pinsVersion >= 2050) {
    const std::size_t pins = le16(img, 0x7FFC);
    EXPECT_TRUE(std::equal(img.begin() + pins + 148, img.begin() + pins + 164,
                           img.begin() + tail + 16))
        << "tail mirror of PINS bytes 148 to 163";
  }
}

// The name generator uses each case's name, so the instances read like
// Images/Layout.McsAfterRomAndTailBlock/ElmiraDefaults.
INSTANTIATE_TEST_SUITE_P(Images, Layout, ::testing::ValuesIn(layoutCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Image, BuildsAreReproducibleAndVersionsDiffer) {
  const ImageOptions o = corvalin512();
  // Two builds from equal options must be byte-identical, so the image depends only on the
  // options, and a changed build number must change bytes.
  EXPECT_EQ(buildImage(o).image, buildImage(o).image);
  ImageOptions newer = o;
  newer.versionBuild = 6;
  EXPECT_NE(buildImage(o).image, buildImage(newer).image);
}

TEST(Image, DamagedVariantsAreReallyDamaged) {
  const ImageOptions good = corvalin512();
  // The Corvalin512 base leaves romBlocks at its default, so romLength follows that default.
  const std::size_t romLength = good.romBlocks * 512u;

  ImageOptions rom = good;
  rom.breakage = Breakage::RomChecksum;
  const Bytes badRom = buildImage(rom).image;
  EXPECT_NE(byteSum(badRom, 0, romLength), 0);
  const std::size_t pins = le16(badRom, 0x7FFC);
  // The Corvalin512 PINS is 512 bytes long, and its sum must stay 0, so only the ROM checksum was
  // spoiled.
  EXPECT_EQ(byteSum(badRom, pins, 512), 0) << "only the ROM checksum is broken";

  ImageOptions mcs = good;
  mcs.mcs = McsMode::Damaged;
  const Bytes badMcs = buildImage(mcs).image;
  // A damaged MCS still has to sit directly at the ROM end, so the checksum test below reads the
  // right block.
  ASSERT_EQ(findMcs(badMcs, romLength), std::optional<std::size_t>(romLength));
  const std::size_t covered = badMcs[romLength + 10];
  ASSERT_NE(covered, 0u) << "a covered length of 0 would make any MCS valid";
  EXPECT_NE(byteSum(badMcs, romLength, covered), 0);
  // Spoiling the MCS must leave the ROM checksum at 0.
  EXPECT_EQ(byteSum(badMcs, 0, romLength), 0);

  ImageOptions none = good;
  none.mcs = McsMode::Absent;
  EXPECT_EQ(findMcs(buildImage(none).image, romLength), std::nullopt);
}

TEST(Image, SecondChipImageHasZeroSignatureAndValidChecksum) {
  ImageOptions o = corvalin512();
  o.zeroSignature = true;
  const Bytes img = buildImage(o).image;
  // The two signature bytes are zero, yet the ROM still sums to 0, so the checksum byte must make
  // up for the missing signature.
  EXPECT_EQ(img[0], 0);
  EXPECT_EQ(img[1], 0);
  EXPECT_EQ(byteSum(img, 0, img[2] * 512u), 0);
}

TEST(Image, LabelBounds) {
  ImageOptions o = corvalin512();
  o.versionLabel = "";
  // An empty label and one of exactly kMaxLabelLength characters must both decode back unchanged;
  // one more character is refused below.
  EXPECT_EQ(decodeLabel(buildImage(o).image), std::optional<std::string>(""))
      << "an empty label still decodes";
  o.versionLabel = std::string(kMaxLabelLength, 'L');
  EXPECT_EQ(decodeLabel(buildImage(o).image), std::optional<std::string>(o.versionLabel));
}

TEST(Image, RefusesInconsistentOptions) {
  // Each entry names itself for the failure message and applies one change to a fresh copy of
  // Corvalin512.
  struct Refusal {
    const char* what;
    void (*change)(ImageOptions&);
  };
  const Refusal refusals[] = {
      {"short product ID", [](ImageOptions& o) { o.productId = "R2"; }},
      {"major 16", [](ImageOptions& o) { o.versionMajor = 16; }},
      {"minor 16", [](ImageOptions& o) { o.versionMinor = 16; }},
      {"label too long",
       [](ImageOptions& o) { o.versionLabel = std::string(kMaxLabelLength + 1, 'L'); }},
      {"label with parenthesis", [](ImageOptions& o) { o.versionLabel = "A)1"; }},
      {"PINS length 700", [](ImageOptions& o) { o.pinsLength = 700; }},
      {"serial of 17", [](ImageOptions& o) { o.serialNumber = std::string(17, '1'); }},
      {"serial with blank", [](ImageOptions& o) { o.serialNumber = "SN 1"; }},
      {"strap in BIOS file",
       [](ImageOptions& o) {
         o.size = ImageSize::BiosFile64K;
         // Only strap0 stays set; a 64 KB BIOS file has no tail block, and any tail word left in
         // it is refused.
         o.strap1.reset();
         o.subsystemWord.reset();
       }},
      {"ROM below PINS pointer", [](ImageOptions& o) { o.romBlocks = 63; }},
      {"ROM and MCS into tail", [](ImageOptions& o) { o.romBlocks = 248; }},
      {"64 KB ROM and MCS in a file",
       [](ImageOptions& o) {
         // Starts from plain ImageOptions, not Corvalin512. The 128 blocks then fill all 65536
         // bytes, leaving no room for the MCS.
         o = ImageOptions{};
         o.size = ImageSize::BiosFile64K;
         o.romBlocks = 128;
         o.mcs = McsMode::Present;
       }},
      {"PINS over pointer", [](ImageOptions& o) { o.pinsOffset = 0x7F00; }},
      {"PINS in version text", [](ImageOptions& o) { o.pinsOffset = 0x1000; }},
      {"PINS over ROM checksum", [](ImageOptions& o) { o.pinsOffset = 0xDE00; }},
      {"MCS of 63 bytes", [](ImageOptions& o) { o.mcsLength = 63; }},
      {"free layout, MCS past the image",
       [](ImageOptions& o) {
         // Even a free layout refuses an MCS past the image: 255 * 512 = 130560, plus 2048 gives
         // 132608, above 131072.
         o.freeLayout = true;
         o.romBlocks = 255;
         o.mcsLength = 2048;
       }},
  };
  // Each refusal must both report failure and return no image bytes, so a caller can't write a
  // half-built image.
  for (const Refusal& r : refusals) {
    ImageOptions o = corvalin512();
    r.change(o);
    const BuildResult built = buildImage(o);
    EXPECT_FALSE(built.ok()) << r.what;
    EXPECT_TRUE(built.image.empty()) << r.what;
  }
  // The limits themselves are accepted.
  ImageOptions edge = corvalin512();
  // 247 blocks end the ROM at 126464, which leaves 512 bytes for the MCS before the tail at
  // 126976; the PINS at 0xDE00 is accepted with this larger ROM.
  edge.romBlocks = 247;
  edge.pinsOffset = 0xDE00;
  EXPECT_TRUE(buildImage(edge).ok()) << buildImage(edge).error;
  edge.mcs = McsMode::Absent;
  // Without an MCS, 248 blocks end the ROM at 126976 = 131072 - 4096, exactly where the tail
  // starts. With an MCS, the same 248 blocks are refused above.
  edge.romBlocks = 248;
  EXPECT_TRUE(buildImage(edge).ok()) << buildImage(edge).error;
}

// Negative tests of the layout get what they ask for, pieces over pieces,
// with the pointer and (for a ROM inside the image) the ROM checksum intact.
TEST(Image, FreeLayoutPlacesThePiecesWhereTheOptionsSay) {
  // Zero ROM blocks and a PINS at 0xFFFE: only the PINS's first two bytes fit into the 64 KB file.
  ImageOptions o;
  o.freeLayout = true;
  o.size = ImageSize::BiosFile64K;
  o.pinsOffset = 0xFFFE;  // only the signature fits
  o.romBlocks = 0;
  BuildResult built = buildImage(o);
  ASSERT_TRUE(built.ok()) << built.error;
  std::vector<std::uint8_t> image = built.image;
  ASSERT_EQ(image.size(), kBiosFileSize);
  EXPECT_EQ(image[2], 0);
  EXPECT_EQ(image[0xFFFE], 0x2E);
  EXPECT_EQ(image[0xFFFF], 0x41);
  // The pointer at 0x7FFC is still written, even though no ROM covers it.
  EXPECT_EQ(image[0x7FFC] | image[0x7FFD] << 8, 0xFFFE);

  o = corvalin512();
  o.freeLayout = true;
  o.pinsOffset = 0x7F00;  // over its own pointer
  // The length word is stored as given, 0xFFFF, not as the real PINS length.
  o.pinsLengthWord = 0xFFFF;
  built = buildImage(o);
  ASSERT_TRUE(built.ok()) << built.error;
  image = built.image;
  // A PINS starting at 0x7F00 overlaps 0x7FFC, yet the pointer must read 0x7F00, so the pointer is
  // written over the PINS bytes.
  EXPECT_EQ(image[0x7FFC] | image[0x7FFD] << 8, 0x7F00);
  EXPECT_EQ(image[0x7F02] | image[0x7F03] << 8, 0xFFFF);
  // The first 112 blocks, 57344 bytes, must still sum to 0.
  EXPECT_EQ(sum8(std::span(image).first(112 * 512)), 0);

  o = corvalin512();
  o.freeLayout = true;
  o.romBlocks = 63;  // the pointer lies behind the ROM, inside the MCS
  o.mcsLength = 1024;
  built = buildImage(o);
  ASSERT_TRUE(built.ok()) << built.error;
  image = built.image;
  // 63 blocks end the ROM at 0x7E00 (32256). The 1024-byte MCS then runs to 0x8200 and covers the
  // pointer at 0x7FFC, which must still read 0x7800.
  const std::size_t rom = 63 * 512;
  EXPECT_EQ(sum8(std::span(image).first(rom)), 0);
  EXPECT_EQ(image[rom + 4] | image[rom + 5] << 8, 1024);
  EXPECT_EQ(image[0x7FFC] | image[0x7FFD] << 8, 0x7800);
  // The first byte past the MCS end at 0x8200 must be 0xFF.
  EXPECT_EQ(image[rom + 1024], 0xFF) << "nothing after the MCS";
}

}  // namespace
