// The image layout: version, label and product ID, ROM checksum and file
// acceptance, the PINS through its pointer with its checksum, stamp and tail
// mirror, the MCS search, and the tail block's words. Broken structures are
// hand-made byte arrays of exactly the size under test, so any read beyond
// them shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bios_test_support.h"
#include "fake_platform.h"
#include "image_layout.h"
#include "tvk_config.h"

namespace {

using namespace tvk::bios;
using namespace tvk::biostest;
using tvk::imagebuilder::ImageOptions;
namespace cfg = tvk::config;

// ------------------------------------------------------------ version

TEST(VersionDecode, CodeRevisionWordUnpacksToMajorMinorBuild) {
  // The code revision word holds the build in its high byte and the major and minor numbers in the
  // high and low nibbles of its low byte. 0x0521 therefore gives major 2, minor 1 and build 5,
  // packed as major << 20 | minor << 10 | build.
  const std::uint32_t v = biosPackVersion(0x0521);
  EXPECT_EQ(biosVersionMajor(v), 2u);
  EXPECT_EQ(biosVersionMinor(v), 1u);
  EXPECT_EQ(biosVersionBuild(v), 5u);
  EXPECT_EQ(v, (2u << 20) | (1u << 10) | 5u);
  EXPECT_EQ(biosPackVersion(0xFFFF), (15u << 20) | (15u << 10) | 255u);
}

TEST(VersionDecode, BuiltImagesOfEveryFamilyDecode) {
  for (std::uint16_t id : {cfg::TVK_DEVID_CORVALIN_1, cfg::TVK_DEVID_DORVAN, cfg::TVK_DEVID_ELMIRA_2}) {
    ImageOptions o;
    o.deviceId = id;
    o.versionMajor = 3;
    o.versionMinor = 12;
    o.versionBuild = 200;
    o.versionLabel = "B7";
    o.productId = "R60";
    const ByteVector image = build(o);
    // Starts at a nonzero value so the check shows that the decoder overwrites it.
    std::uint32_t version = 1;
    std::array<char, kIdentityLabelSize> label{};
    std::array<char, kProductIdSize> product{};
    ASSERT_EQ(biosDecodeVersion(image, version, label, product), 1);
    EXPECT_EQ(version, (3u << 20) | (12u << 10) | 200u);
    EXPECT_STREQ(label.data(), "B7");
    EXPECT_STREQ(product.data(), "R60");
  }
}

// A 6000-byte image with a PCI data structure at 0x80 (code revision 0x0521,
// product "R20") and the given text at 200.
ByteVector labelImage(std::string_view text, std::size_t size = 6000) {
  // The builder is not used here so that each case controls the exact bytes the label search sees.
  ByteVector image(size, 0);
  putWord(image, kPcirPointerOffset, 0x80);
  putText(image, 0x80, "PCIR");
  putWord(image, 0x80 + kPcirCodeRevisionOffset, 0x0521);
  putText(image, 0x80 + kPcirProductIdOffset, "R20");
  putText(image, 200, text);
  return image;
}

struct LabelCase {
  const char* name;
  ByteVector image;
  int result;
  const char* label;  // as an 8-byte context field holds it
};

TEST(VersionDecode, LabelRules) {
  // With '(' at p and the next ')' at q, the label is bytes p + 5 to q - 1.
  ByteVector atLimit = labelImage("BIOS (Rev ");
  // The only ')' sits exactly at kLabelSearchLimit, and the case expects failure, so the search
  // stops before that offset.
  atLimit[kLabelSearchLimit] = ')';
  ByteVector emptyAtP5 = labelImage("BIOS ");
  // "BIOS " lies at 200–204, '(' at 300 and ')' at 305 = p + 5, so the label is empty yet found.
  emptyAtP5[300] = '(';
  emptyAtP5[305] = ')';
  // In "BIOS (a) (Rev X)" the first '(' is at p = 205, so the label starts at 210 ("Rev X"); the
  // ')' at 207 lies before p + 5 and is passed over. A label too long for the 8-byte field keeps 7
  // characters and its NUL.
  const std::vector<LabelCase> cases = {
      {"plain", labelImage("VGA BIOS (Rev A01)"), 1, "A01"},
      {"close at p + 5 gives an empty label", emptyAtP5, 1, ""},
      {"close only at 5120 fails", atLimit, 0, ""},
      {"no open parenthesis", labelImage("BIOS Rev A01)"), 0, ""},
      {"parenthesis only before BIOS", labelImage("(Rev A01) BIOS"), 0, ""},
      {"no BIOS text", labelImage("VGA (Rev A01)"), 0, ""},
      {"an early close is skipped over", labelImage("BIOS (a) (Rev X)"), 1, "Rev X"},
      {"label longer than the field is cut", labelImage("BIOS (Rev ABCDEFGHIJKLMNOPQRS)"), 1, "ABCDEFG"},
      {"close beyond a short image", labelImage("BIOS (Rev ABC", 300), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t version = 0;
    std::array<char, kContextLabelSize> label;
    // Filling the field with 'x' lets the check below show that every byte after the label is
    // zeroed, not just its terminator.
    label.fill('x');
    std::array<char, kProductIdSize> product{};
    EXPECT_EQ(biosDecodeVersion(c.image, version, label, product), c.result);
    EXPECT_STREQ(label.data(), c.label);
    // Every byte from the label's length onwards must be NUL.
    EXPECT_TRUE(std::all_of(label.begin() + static_cast<std::ptrdiff_t>(std::char_traits<char>::length(c.label)),
                            label.end(), [](char ch) { return ch == '\0'; }));
    // A label that is not found still leaves version and product ID decoded.
    EXPECT_EQ(version, biosPackVersion(0x0521));
    EXPECT_STREQ(product.data(), "R20");
  }
}

TEST(VersionDecode, IdentityFieldHoldsFifteenCharacters) {
  const ByteVector image = labelImage("BIOS (Rev ABCDEFGHIJKLMNOPQRS)");
  std::uint32_t version = 0;
  std::array<char, kIdentityLabelSize> label{};
  // A two-byte field keeps "R" of "R20" plus its NUL, and the 16-byte identity field keeps 15
  // label characters.
  std::array<char, 2> product{};  // room for one character
  ASSERT_EQ(biosDecodeVersion(image, version, label, product), 1);
  EXPECT_STREQ(label.data(), "ABCDEFGHIJKLMNO");
  EXPECT_STREQ(product.data(), "R");
}

TEST(VersionDecode, MissingPciDataStructureLeavesEverythingEmpty) {
  ByteVector wrongTag = labelImage("BIOS (Rev A01)");
  // 0x83 is the fourth byte of the "PCIR" tag.
  wrongTag[0x83] = 'X';
  ByteVector pointerPastEnd = labelImage("BIOS (Rev A01)");
  // A pointer beyond the 6000-byte image.
  putWord(pointerPastEnd, kPcirPointerOffset, 0xFFF0);
  // "PCIR" fits, but the product ID three bytes after it does not.
  ByteVector cutStructure = labelImage("BIOS (Rev A01)");
  putWord(cutStructure, kPcirPointerOffset, 5900);
  putText(cutStructure, 5900, "PCIR");
  // The image ends two bytes into the product ID field.
  cutStructure.resize(5900 + kPcirProductIdOffset + 2);
  // The image ends on the pointer's low byte, so the pointer word cannot be read.
  const ByteVector noPointer(kPcirPointerOffset + 1, 0);
  for (const ByteVector* image : std::array<const ByteVector*, 4>{&wrongTag, &pointerPastEnd, &cutStructure, &noPointer}) {
    // A nonzero version and 'x'-filled fields show that a failure resets every output to zero or
    // empty.
    std::uint32_t version = 7;
    std::array<char, kContextLabelSize> label;
    label.fill('x');
    std::array<char, kProductIdSize> product;
    product.fill('x');
    EXPECT_EQ(biosDecodeVersion(*image, version, label, product), 0);
    EXPECT_EQ(version, 0u);
    EXPECT_STREQ(label.data(), "");
    EXPECT_STREQ(product.data(), "");
  }
}

// ------------------------------------------------------------ ROM

TEST(RomChecksum, FixMakesTheRomSumZeroThroughItsLastByte) {
  ImageOptions o;
  o.breakage = tvk::imagebuilder::Breakage::RomChecksum;
  ByteVector image = build(o);
  const ByteVector before = image;
  // The ROM length comes from the header, and the fix may change only the ROM's last byte.
  const std::size_t last = biosRomLength(image) - 1;
  EXPECT_FALSE(biosRomChecksumValid(image));
  ASSERT_EQ(biosFixRomChecksum(image), 1);
  EXPECT_TRUE(biosRomChecksumValid(image));
  expectOnlyByteChanged(before, image, last);
}

TEST(RomChecksum, RomOfLengthZeroOrLongerThanTheImageIsLeftAlone) {
  ByteVector empty(1024, 0x11);
  // The length byte counts 512-byte blocks; 0 means an empty ROM, and 3 means 1536 bytes, more
  // than the 1024-byte image.
  empty[kRomLengthOffset] = 0;
  ByteVector tooLong(1024, 0x11);
  tooLong[kRomLengthOffset] = 3;  // 1536 bytes
  for (ByteVector* image : {&empty, &tooLong}) {
    const ByteVector before = *image;
    EXPECT_EQ(biosFixRomChecksum(*image), 0);
    EXPECT_EQ(*image, before);
  }
  EXPECT_FALSE(biosRomChecksumValid(tooLong));
  // A two-byte image is too short to hold the length byte and reports length 0.
  EXPECT_EQ(biosRomLength(ByteVector(2, 0x55)), 0u);
}

ImageOptions biosFile() {
  ImageOptions o;
  o.size = tvk::imagebuilder::ImageSize::BiosFile64K;
  return o;
}

TEST(FileAcceptance, EachConditionRejects) {
  struct Case {
    const char* name;
    std::function<void(ByteVector&)> damage;
    bool accepted;
    bool acceptedSkippingSignature;
  };
  // The skip flag waives only the signature and the ROM checksum; every other damaged field still
  // rejects. Offsets 50, 0x80 and 0x7800 follow the builder's 64 KB file layout for the maker tag,
  // the PCI data structure and the PINS.
  const std::vector<Case> cases = {
      {"intact", [](ByteVector&) {}, true, true},
      {"signature", [](ByteVector& b) { b[1] = 0xAB; }, false, true},
      {"ROM checksum", [](ByteVector& b) { b[100] ^= 1; }, false, true},
      {"ROM length 0 skips the sum", [](ByteVector& b) { b[2] = 0; }, true, true},
      {"maker tag", [](ByteVector& b) { b[50] = 'C'; }, false, false},
      {"PCIR tag", [](ByteVector& b) { b[0x80 + 3] = 'X'; }, false, false},
      {"vendor ID", [](ByteVector& b) { b[0x80 + kPcirVendorOffset] ^= 1; }, false, false},
      {"PINS signature", [](ByteVector& b) { b[0x7800 + 1] = 0x42; }, false, false},
      {"PINS pointer past the end", [](ByteVector& b) { putWord(b, kPinsPointerOffset, 0xFFFF); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVector image = build(biosFile());
    c.damage(image);
    EXPECT_EQ(biosCheckFileImage(image, false), c.accepted);
    EXPECT_EQ(biosCheckFileImage(image, true), c.acceptedSkippingSignature);
  }
}

TEST(FileAcceptance, CompanionImageWithZeroedSignatureNeedsTheSkipFlag) {
  ImageOptions o = biosFile();
  o.zeroSignature = true;
  const ByteVector image = build(o);
  EXPECT_FALSE(biosCheckFileImage(image, false));
  EXPECT_TRUE(biosCheckFileImage(image, true));
}

TEST(FileAcceptance, FileTooShortForATestedByteFails) {
  const ByteVector whole = build(biosFile());
  // Skipping the signature and ROM sum, the last byte tested is the PINS
  // pointer's high byte at 0x7FFD (the PINS itself lies lower).
  for (std::size_t length : {0x0, 0x1, 0x2, 0x3, 0x19, 0x1A, 0x32, 0x33, 0x83, 0x84, 0x85, 0x86, 0x7FFC, 0x7FFD, 0x7FFE}) {
    const ByteVector cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    // Only a cut of 0x7FFE bytes, exactly kPinsPointerOffset + 2, passes with the skip flag: a
    // shorter cut loses a tested byte.
    ASSERT_EQ(biosCheckFileImage(cut, true), length == kPinsPointerOffset + 2) << length;
    // The ROM runs to 57344, so no cut this short passes its sum.
    ASSERT_FALSE(biosCheckFileImage(cut, false)) << length;
  }
}

TEST(FileAcceptance, DeviceIdOfTheFile) {
  ImageOptions o = biosFile();
  o.deviceId = cfg::TVK_DEVID_BREVON;
  const ByteVector image = build(o);
  EXPECT_EQ(biosImageDeviceId(image), cfg::TVK_DEVID_BREVON);
  // The cut ends one byte into the device ID word, so no ID is read.
  EXPECT_EQ(biosImageDeviceId(ByteVector(image.begin(), image.begin() + 0x80 + kPcirDeviceOffset + 1)),
            std::nullopt);
}

// ------------------------------------------------------------ PINS

TEST(PinsLocation, PointerAndLengthMustKeepThePinsInsideTheImage) {
  struct Case {
    const char* name;
    std::size_t imageSize;
    std::uint16_t pointer;
    std::uint16_t length;
    bool inImage;
  };
  // The pins end at pointer + length: 0xFC00 + 1024 reaches 0x10000 exactly. Pointer 0xFFFF in a
  // 64 KB file leaves its length word outside, and 0x7800 + 0xFFFF only fits the 128 KB image.
  const std::vector<Case> cases = {
      {"ordinary", 0x10000, 0x7800, 512, true},
      {"ends at the last byte", 0x10000, 0xFC00, 1024, true},
      {"one byte beyond", 0x10000, 0xFC01, 1024, false},
      {"length word beyond", 0x10000, 0xFFFF, 0, false},
      {"pointer 0xFFFF inside a flash image", 0x20000, 0xFFFF, 1024, true},
      {"huge length", 0x20000, 0x7800, 0xFFFF, true},
      {"huge length in a 64 KB file", 0x10000, 0x7800, 0xFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVector image(c.imageSize, 0);
    putWord(image, kPinsPointerOffset, c.pointer);
    // The length word sits at pointer + 2, so it is written only when both of its bytes lie inside
    // the image.
    if (std::size_t{c.pointer} + 4 <= image.size()) putWord(image, c.pointer + 2u, c.length);
    const PinsLocation at = biosLocatePins(image);
    EXPECT_EQ(at.offset, c.pointer);
    EXPECT_EQ(at.inImage, c.inImage);
    EXPECT_EQ(biosPinsBytes(image, at).size(), c.inImage ? c.length : 0u);
  }
  // An image ending on the pointer's low byte gives no PINS and length 0.
  const PinsLocation none = biosLocatePins(ByteVector(kPinsPointerOffset + 1, 0));
  EXPECT_FALSE(none.inImage);
  EXPECT_EQ(none.length, 0u);
}

TEST(PinsChecksum, PositionFollowsTheVersionWord) {
  for (std::uint16_t v : {0, 1, 799}) EXPECT_EQ(biosPinsChecksumPosition(v), 511u) << v;
  for (std::uint16_t v : {800, 2050, 0xFFFF}) EXPECT_EQ(biosPinsChecksumPosition(v), 10u) << v;
}

TEST(PinsChecksum, BuiltPinsAreValidAndRepairedAtTheRightByte) {
  struct Case {
    std::uint16_t deviceId, length, version;
    std::size_t checksumAt;
  };
  // Versions below 800 keep the checksum at byte 511; from 800 on it is at byte 10.
  for (const Case c : {Case{cfg::TVK_DEVID_CORVALIN_1, 512, 700, 511}, Case{cfg::TVK_DEVID_CALDER, 1024, 799, 511},
                       Case{cfg::TVK_DEVID_DORVAN, 512, 800, 10}, Case{cfg::TVK_DEVID_ELMIRA_1, 1024, 2050, 10}}) {
    SCOPED_TRACE(c.version);
    ByteVector pins = pinsOf(build(optionsFor(c.deviceId, c.length, c.version)));
    ASSERT_EQ(pins.size(), c.length);
    EXPECT_TRUE(biosCheckPins(pins));
    pins[300] ^= 0x5A;
    EXPECT_FALSE(biosCheckPins(pins));
    const ByteVector changed = pins;
    ASSERT_EQ(biosSetPinsChecksum(pins), 1);
    EXPECT_TRUE(biosCheckPins(pins));
    EXPECT_EQ(biosSum8(pins), 0);
    // The repair must touch only the checksum byte that matches the version.
    expectOnlyByteChanged(changed, pins, c.checksumAt);
  }
}

TEST(PinsChecksum, SignatureIsRequired) {
  ByteVector pins = pinsOf(build(ImageOptions{}));
  // A damaged signature still gets a sum of 0 from the repair, but the check rejects it.
  pins[0] = 0x2F;
  biosSetPinsChecksum(pins);
  EXPECT_EQ(biosSum8(pins), 0);
  EXPECT_FALSE(biosCheckPins(pins));
}

// A PINS of `length` bytes with signature and version word, summing to 0 when
// it holds its checksum byte.
ByteVector shortPins(std::size_t length, std::uint16_t version) {
  // Filler 0x21 keeps the bytes nonzero, so the checksum byte has real work to do.
  ByteVector pins(length, 0x21);
  if (length >= 2) putWord(pins, 0, kPinsSignature);
  if (length >= 6) putWord(pins, kPinsVersionOffset, version);
  const std::size_t at = biosPinsChecksumPosition(version);
  // When the checksum position lies beyond the buffer, the pins stay without a checksum.
  if (at < length) {
    pins[at] = 0;
    pins[at] = static_cast<std::uint8_t>(0x100 - biosSum8(pins));
  }
  return pins;
}

TEST(PinsChecksum, PinsShorterThanItsChecksumPositionIsUnrecognizable) {
  // biosStampPins takes today's date from the installed platform, so a fake must be in place.
  tvk::platform::FakeSystem system;
  tvk::platform::FakePlatform fake(system);
  tvk::platform::ScopedPlatform installed(fake);
  struct Case {
    std::size_t length;
    std::uint16_t version;
    bool usable;
  };
  // Lengths below 6 cannot hold the version word. At 10 bytes a version-800 pins has no byte 10,
  // and at 511 bytes a version-700 pins has no byte 511, so one more byte makes each usable.
  for (const Case c : {Case{0, 0, false}, Case{1, 0, false}, Case{5, 0, false}, Case{10, 800, false},
                       Case{11, 800, true}, Case{511, 700, false}, Case{512, 700, true}}) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes, version " << c.version);
    ByteVector pins = shortPins(c.length, c.version);
    EXPECT_EQ(biosCheckPins(pins), c.usable);
    ByteVector fixed = pins;
    EXPECT_EQ(biosSetPinsChecksum(fixed), c.usable ? 1 : 0);
    ByteVector stamped = pins;
    EXPECT_EQ(biosStampPins(stamped, 3), c.usable ? 1 : 0);
    // Unusable pins must come back from both calls byte for byte unchanged.
    if (!c.usable) {
      EXPECT_EQ(fixed, pins);
      EXPECT_EQ(stamped, pins);
    }
  }
}

TEST(ProgrammingStamp, DateWordPacksYearMonthDay) {
  struct Case {
    tvk::platform::LocalDate date;
    std::uint16_t packed;
  };
  // The year offset from 2000 goes in bits 9–15, the month in bits 5–8 and the day in bits 0–4.
  // 2009-03-14 gives 9 << 9 | 3 << 5 | 14 = 0x126E, and 2128 wraps to year 0, giving 0x0021.
  for (const Case c : {Case{{2009, 3, 14}, 0x126E}, Case{{2000, 1, 1}, 0x0021}, Case{{2127, 12, 31}, 0xFF9F},
                       Case{{2128, 1, 1}, 0x0021}}) {
    EXPECT_EQ(biosPackDate(c.date), c.packed) << c.date.year;
  }
}

TEST(ProgrammingStamp, StampsTodayAndTheNextCounterWithAValidChecksum) {
  tvk::platform::FakeSystem system;
  system.date = {2009, 3, 14};
  tvk::platform::FakePlatform fake(system);
  tvk::platform::ScopedPlatform installed(fake);
  for (std::uint16_t version : {700, 2050}) {
    ByteVector pins = pinsOf(build(optionsFor(cfg::TVK_DEVID_CORVALIN_1, 1024, version)));
    // The stamp stores the given counter plus one, so 41 becomes 42, and 0xFFFF wraps to 0.
    ASSERT_EQ(biosStampPins(pins, 41), 1);
    EXPECT_EQ(word(pins, kPinsDateOffset), 0x126E);
    EXPECT_EQ(word(pins, kPinsCounterOffset), 42);
    EXPECT_TRUE(biosCheckPins(pins));
    ASSERT_EQ(biosStampPins(pins, 0xFFFF), 1);
    EXPECT_EQ(word(pins, kPinsCounterOffset), 0);
  }
}

TEST(TailMirror, CopiesPinsBytes148To163FromVersion2050On) {
  for (std::uint16_t version : {2049, 2050}) {
    const ByteVector pins = pinsOf(build(optionsFor(cfg::TVK_DEVID_CORVALIN_1, 1024, version)));
    ByteVector tail(kTailSize, 0xEE);
    const bool mirrors = version == 2050;
    EXPECT_EQ(biosPinsHasTailMirror(pins), mirrors);
    EXPECT_EQ(biosCopyPinsMirror(pins, tail), mirrors ? 1 : 0);
    for (std::size_t t = 0; t < tail.size(); ++t) {
      const bool mirrored = mirrors && t >= 16 && t < 32;
      // Tail bytes 16–31 take pins bytes 148–163; every other tail byte keeps its 0xEE filler.
      ASSERT_EQ(tail[t], mirrored ? pins[148 + t - 16] : 0xEE) << t;
    }
  }
}

TEST(TailMirror, BuffersTooShortForTheMirrorAreLeftAlone) {
  // Version 2050 asks for the mirror, but a 163-byte pins lacks byte 163.
  const ByteVector pins = shortPins(163, 2050);
  ByteVector tail(kTailSize, 0xEE);
  EXPECT_TRUE(biosPinsHasTailMirror(pins));
  EXPECT_EQ(biosCopyPinsMirror(pins, tail), 0);
  EXPECT_EQ(tail, ByteVector(kTailSize, 0xEE));
  ByteVector shortTail(31, 0xEE);
  // A 31-byte tail lacks tail byte 31.
  EXPECT_EQ(biosCopyPinsMirror(shortPins(164, 2050), shortTail), 0);
  EXPECT_EQ(shortTail, ByteVector(31, 0xEE));
  // Five bytes hold no version word, so there is no mirror.
  EXPECT_FALSE(biosPinsHasTailMirror(ByteVector(5, 0xFF)));
}

// ------------------------------------------------------------ MCS

TEST(McsSearch, BuiltImagesHaveTheirStructureAfterTheRom) {
  struct Case {
    ImageOptions options;
    McsState state;
  };
  ImageOptions damaged;
  damaged.mcs = tvk::imagebuilder::McsMode::Damaged;
  ImageOptions absent;
  absent.mcs = tvk::imagebuilder::McsMode::Absent;
  for (const Case& c : {Case{ImageOptions{}, McsState::Valid}, Case{damaged, McsState::Damaged},
                        Case{absent, McsState::Absent}, Case{biosFile(), McsState::Absent}}) {
    const ByteVector image = build(c.options);
    const McsLocation mcs = biosFindMcs(image, biosRomLength(image));
    EXPECT_EQ(mcs.state, c.state);
    if (c.state == McsState::Absent) {
      EXPECT_TRUE(biosMcsBytes(image, mcs).empty());
      continue;
    }
    // The structure starts exactly at the ROM's end and spans 256 bytes.
    EXPECT_EQ(mcs.offset, biosRomLength(image));
    EXPECT_EQ(mcs.length, 256u);
    EXPECT_EQ(biosCheckMcs(biosMcsBytes(image, mcs)), c.state == McsState::Valid);
  }
}

TEST(McsSearch, LyingLengthsAndCoveredLengths) {
  constexpr std::size_t kImage = 4096;
  constexpr std::size_t kAt = 1000;
  struct Case {
    const char* name;
    std::uint32_t length;
    std::uint8_t covered;
    bool fixSum;
    McsState state;
    std::size_t carried;
  };
  // The tag words spell "MCS " little-endian, and the 32-bit length follows at +4. A length below
  // 11 bytes or one running past the image is damaged and carries length 0. A covered length
  // larger than the structure is damaged but keeps its length of 20.
  const std::vector<Case> cases = {
      {"covered length 0 is valid whatever the bytes", 11, 0, false, McsState::Valid, 11},
      {"covered bytes summing to 0", 20, 20, true, McsState::Valid, 20},
      {"covered bytes not summing to 0", 20, 20, false, McsState::Damaged, 20},
      {"covered length beyond the structure", 20, 30, true, McsState::Damaged, 20},
      {"shorter than 11 bytes", 10, 0, false, McsState::Damaged, 0},
      {"length 0", 0, 0, false, McsState::Damaged, 0},
      {"reaches exactly to the end", kImage - kAt, 0, false, McsState::Valid, kImage - kAt},
      {"one byte beyond the end", kImage - kAt + 1, 0, false, McsState::Damaged, 0},
      {"length 0xFFFFFFFF", 0xFFFFFFFF, 0, false, McsState::Damaged, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVector image(kImage, 0x77);
    putWord(image, kAt, 0x434D);
    putWord(image, kAt + 2, 0x2053);
    putWord(image, kAt + 4, static_cast<std::uint16_t>(c.length));
    putWord(image, kAt + 6, static_cast<std::uint16_t>(c.length >> 16));
    image[kAt + kMcsCoveredLengthOffset] = c.covered;
    if (c.fixSum) {
      // The byte at +12 is zeroed first and then set, so the first `covered` bytes sum to 0.
      image[kAt + 12] = 0;
      image[kAt + 12] = static_cast<std::uint8_t>(0x100 - biosSum8(std::span(image).subspan(kAt, c.covered)));
    }
    // The search starts at 512, before the structure at 1000.
    const McsLocation mcs = biosFindMcs(image, 512);
    EXPECT_EQ(mcs.state, c.state);
    EXPECT_EQ(mcs.offset, kAt);
    EXPECT_EQ(mcs.length, c.carried);
    EXPECT_EQ(biosMcsBytes(image, mcs).size(), c.carried);
  }
}

TEST(McsSearch, SearchStartsAtTheRomEndAndNeedsTheWholeTag) {
  ByteVector image(4096, 0);
  putText(image, 100, "MCS ");
  // A tag before the start offset is not seen; starting at 100 finds it, and its zero length makes
  // it damaged.
  EXPECT_EQ(biosFindMcs(image, 512).state, McsState::Absent);
  EXPECT_EQ(biosFindMcs(image, 100).state, McsState::Damaged);
  // A tag in the last four bytes has no length field.
  putText(image, 4092, "MCS ");
  const McsLocation last = biosFindMcs(image, 512);
  EXPECT_EQ(last.state, McsState::Damaged);
  EXPECT_EQ(last.offset, 4092u);
  EXPECT_EQ(last.length, 0u);
  // Dropping the last byte leaves only "MCS" with no full tag, so nothing is found.
  EXPECT_EQ(biosFindMcs(ByteVector(image.begin(), image.end() - 1), 512).state, McsState::Absent);
  // A start beyond the image finds nothing.
  EXPECT_EQ(biosFindMcs(image, 100000).state, McsState::Absent);
  // Ten bytes are below the 11-byte minimum.
  EXPECT_FALSE(biosCheckMcs(ByteVector(10, 0)));
}

// ------------------------------------------------------------ tail block

TEST(TailBlock, RegionsOfTheFlash) {
  const auto flash = biosImageRegions(131072);
  ASSERT_TRUE(flash);
  // The tail block is the last 4096 bytes, with the straps at 16 and the subsystem word at 8 bytes
  // before the end.
  EXPECT_EQ(flash->tailOffset, 131072u - 4096);
  EXPECT_EQ(flash->strapOffset, 131072u - 16);
  EXPECT_EQ(flash->subsystemOffset, 131072u - 8);
  const auto smallest = biosImageRegions(4096);
  ASSERT_TRUE(smallest);
  EXPECT_EQ(smallest->tailOffset, 0u);
  // An image smaller than one tail block has no regions.
  EXPECT_FALSE(biosImageRegions(4095));
}

TEST(TailBlock, StrapsAndSubsystemWordAsTheImageHoldsThem) {
  ImageOptions o;
  o.strap0 = 0x11223344;
  o.strap1 = 0xA5A55A5A;
  o.subsystemWord = 0x2C417A11;
  const ByteVector image = build(o);
  EXPECT_EQ(biosImageStrap(image, 0), 0x11223344u);
  EXPECT_EQ(biosImageStrap(image, 1), 0xA5A55A5Au);
  // Only straps 0 and 1 exist.
  EXPECT_EQ(biosImageStrap(image, 2), std::nullopt);
  EXPECT_EQ(biosImageSubsystemWord(image), 0x2C417A11u);
  // A 100-byte image is too small to hold a tail block.
  EXPECT_EQ(biosImageStrap(ByteVector(100, 0), 0), std::nullopt);
  EXPECT_EQ(biosImageSubsystemWord(ByteVector(100, 0)), std::nullopt);
}

// ------------------------------------------------------------ program layout

// Layouts around the board's usual one (128 KB part, ROM of 0xE000 bytes,
// 512-byte PINS at 0x7800, 256-byte MCS after the ROM), each moved to or
// just past one border of the layout rules.
TEST(ProgramLayoutCheck, RefusesEveryPieceOverAnotherAndAcceptsWhatRealImagesDo) {
  // F is the part size, T the start of the tail block and R the ROM length. The ROM checksum byte
  // is R - 1 and the PINS pointer occupies 0x7FFC–0x7FFD.
  constexpr std::size_t F = 131072, T = F - 4096, R = 0xE000;
  struct Case {
    const char* what;
    ProgramLayout layout;
    LayoutFault fault;
  };
  // Fields are part size, ROM length, PINS offset, PINS length and MCS length. The MCS follows the
  // ROM, so 0x7C00 + 0x3FC ends right at the pointer while 0x7E00 + 0x1FD covers its first byte. A
  // PINS starting at R overlaps the MCS there, and a 0x8000 part puts the pointer inside its own
  // tail block.
  const Case cases[] = {
      {"usual image", {F, R, 0x7800, 512, 256}, LayoutFault::None},
      {"PINS right before the ROM checksum byte", {F, R, R - 1 - 512, 512, 256}, LayoutFault::None},
      {"PINS right after the pointer", {F, R, 0x7FFE, 1024, 256}, LayoutFault::None},
      {"PINS ending right at the pointer", {F, R, 0x7FFC - 512, 512, 256}, LayoutFault::None},
      {"PINS behind the ROM and its MCS", {F, R, R + 256, 1024, 256}, LayoutFault::None},
      {"PINS ending right at the tail block", {F, R, T - 1024, 1024, 256}, LayoutFault::None},
      {"no MCS, ROM up to the tail block", {F, T, 0x7800, 512, 0}, LayoutFault::None},
      {"MCS ending right at the tail block", {F, T - 512, 0x7800, 512, 512}, LayoutFault::None},
      {"ROM of length 0 without MCS", {F, 0, 0x7800, 512, 0}, LayoutFault::None},
      {"no PINS copy", {F, R, 0xFFFF, 0, 256}, LayoutFault::None},
      {"short ROM, MCS ending right at the pointer", {F, 0x7C00, 0x7000, 512, 0x3FC}, LayoutFault::None},
      {"ROM one block into the tail block", {F, T + 512, 0x7800, 512, 0}, LayoutFault::RomOverTail},
      {"ROM longer than the part", {F, 255 * 512 + F, 0x7800, 512, 0}, LayoutFault::RomOverTail},
      {"PINS past the part's end", {F, R, F - 256, 512, 256}, LayoutFault::PinsOutsidePart},
      {"PINS one byte into the tail block", {F, R, T - 1023, 1024, 256}, LayoutFault::PinsOverTail},
      {"PINS over the strap block", {F, R, F - 16, 16, 256}, LayoutFault::PinsOverTail},
      {"PINS ending on the ROM checksum byte", {F, R, R - 512, 512, 256}, LayoutFault::PinsOverRomChecksum},
      {"PINS starting on the ROM checksum byte", {F, R, R - 1, 512, 0}, LayoutFault::PinsOverRomChecksum},
      {"PINS of length 0xFFFF from inside the ROM", {F, R, 0x7800, 0xFFFF, 256}, LayoutFault::PinsOverRomChecksum},
      {"PINS over the pointer's last byte", {F, R, 0x7FFD, 512, 256}, LayoutFault::PinsOverPointer},
      {"PINS reaching the pointer's first byte", {F, R, 0x7FFD - 512, 512, 256}, LayoutFault::PinsOverPointer},
      {"PINS right at the ROM's end", {F, R, R, 512, 256}, LayoutFault::McsOverPins},
      {"PINS inside the MCS", {F, R, R + 255, 512, 256}, LayoutFault::McsOverPins},
      {"ROM length 0 with an MCS", {F, 0, 0x7800, 512, 256}, LayoutFault::McsWithoutRom},
      {"MCS past the part's end", {F, T, 0x7800, 512, F}, LayoutFault::McsOutsidePart},
      {"MCS one byte into the tail block", {F, T - 512, 0x7800, 512, 513}, LayoutFault::McsOverTail},
      {"MCS right at the tail block", {F, T, 0x7800, 512, 256}, LayoutFault::McsOverTail},
      {"short ROM, MCS over the pointer", {F, 0x7E00, 0x7000, 512, 0x1FD}, LayoutFault::McsOverPointer},
      {"part without room for the pointer", {0x8000, 0x4000, 0x1000, 512, 0}, LayoutFault::PointerOutsideData},
      {"part smaller than a tail block", {2048, 0, 0, 0, 0}, LayoutFault::PointerOutsideData},
  };
  // Each case expects exactly one fault, which shows which rule the checker reports when a layout
  // breaks it.
  for (const Case& c : cases) EXPECT_EQ(biosCheckProgramLayout(c.layout), c.fault) << c.what;
}

// ------------------------------------------------------------ families

TEST(Families, DeviceIdsNameTheirFamily) {
  struct Case {
    std::uint16_t id;
    ChipFamily family;
    const char* name;
    bool corvalinGroup;
  };
  // Elmira alone lies outside the Corvalin group, and an unknown ID gives ChipFamily::None with an
  // empty name.
  for (const Case c : {Case{cfg::TVK_DEVID_CORVALIN_1, ChipFamily::Corvalin, "Corvalin", true},
                       Case{cfg::TVK_DEVID_CORVALIN_2, ChipFamily::Corvalin, "Corvalin", true},
                       Case{cfg::TVK_DEVID_DORVAN, ChipFamily::Dorvan, "Dorvan", true},
                       Case{cfg::TVK_DEVID_BREVON, ChipFamily::Brevon, "Brevon", true},
                       Case{cfg::TVK_DEVID_CALDER, ChipFamily::Calder, "Calder", true},
                       Case{cfg::TVK_DEVID_ELMIRA_1, ChipFamily::Elmira, "Elmira", false},
                       Case{cfg::TVK_DEVID_ELMIRA_2, ChipFamily::Elmira, "Elmira", false},
                       Case{0x1234, ChipFamily::None, "", false}}) {
    EXPECT_EQ(biosChipFamily(c.id), c.family) << c.id;
    EXPECT_EQ(biosFamilyName(c.family), c.name);
    EXPECT_EQ(biosIsCorvalinGroup(c.family), c.corvalinGroup) << c.id;
  }
}

}  // namespace
