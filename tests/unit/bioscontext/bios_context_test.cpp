// The BIOS context on simulated boards: opening and decoding, the pieces it
// keeps, merging a BIOS file and programming it back so that the board's own
// data survive.
#include "bios_context.h"
#include "bios_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "image_builder.h"
#include "image_layout.h"
#include "machine.h"
#include "ops.h"
#include "process.h"

namespace tvk::bios {
namespace {

namespace fs = std::filesystem;
namespace ib = tvk::imagebuilder;
using Image = std::vector<std::uint8_t>;

// Bus 1, device 0, where boardWith places the board; the gather test's bus 2 board reads back as
// 0x200, so the bus number sits above the low byte.
constexpr PciLocation kBoard = 0x100;
// Part size, in bytes, expected of every flash part in the parameter list; the checks read the
// tail block from the last 4096 bytes, which start at 126976.
constexpr std::uint32_t kFlash = 131072;

// A failed build is recorded as a non-fatal failure, and the image is still returned, so the
// calling test carries on with whatever bytes came back.
Image build(ib::ImageOptions options) {
  ib::BuildResult r = ib::buildImage(options);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.image;
}

// Little-endian 16-bit read with no bounds check, so at + 1 must lie inside the image.
std::uint16_t word(const Image& image, std::size_t at) {
  return static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
}
// Low word first: bytes 78 56 34 12 read as 0x12345678.
std::uint32_t dword(const Image& image, std::size_t at) { return word(image, at) | std::uint32_t{word(image, at + 2)} << 16; }
// Sum modulo 256; a structure whose checksum byte has been set correctly adds up to 0 here.
std::uint8_t sum(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s = static_cast<std::uint8_t>(s + bytes[i]);
  return s;
}

// The context is allocated with malloc at a size only the library reports, so the deleter lets
// biosClose release what the context holds and then frees the block itself; biosClose may already
// have run, as in the double-close test.
struct ContextDeleter {
  void operator()(BiosContext* c) const {
    biosClose(c);
    std::free(c);
  }
};
using ContextPtr = std::unique_ptr<BiosContext, ContextDeleter>;

// The parameter is the flash part name written into machine.json, so every test runs once per
// part.
class BiosContextTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The fake system's date is what biosProgram stamps into the PINS date word that
  // UpdateFromA64KFileKeepsTheBoardsOwnData checks.
  void SetUp() override { sys_.date = {2026, 12, 15}; }
  // Unbinds the hardware table before dropping the machine, so nothing is left pointing into a
  // machine that is gone; dropping it also writes its image back to board.bin.
  void TearDown() override {
    hw::hwUnbind();
    sim::installMachine(nullptr);
  }

  // One board of the test's flash part at bus 1 holding `image`.
  void boardWith(const Image& image, std::uint16_t deviceId = config::TVK_DEVID_CORVALIN_1) {
    // Drops any machine from an earlier call, so its write-back to board.bin happens before the
    // new image is written there.
    sim::installMachine(nullptr);
    std::ofstream(dir_ / "board.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // "0x%04X" of a 16-bit ID produces six characters plus the terminator, which fits in eight.
    char id[8];
    std::snprintf(id, sizeof id, "0x%04X", deviceId);
    std::ofstream(dir_ / "machine.json") << R"({"boards": [{"bus": 1, "device": 0, "deviceId": ")" << id
                                         << R"(", "flash": ")" << GetParam() << R"(", "image": "board.bin"}]})";
    std::string error;
    // ASSERT_NE inside a void helper ends only this helper, so a load failure is reported but the
    // calling test continues without a machine.
    auto machine = sim::Machine::load(dir_ / "machine.json", error);
    ASSERT_NE(machine, nullptr) << error;
    sim::installMachine(std::move(machine));
    // Routes the BIOS layer's hardware access through the simulated machine that was just
    // installed.
    hw::hw = sim::simTable();
  }

  // Returns the context even when biosOpen fails, so tests can check which fields a failed open
  // leaves null; expected defaults to 1, the success result.
  ContextPtr open(int expected = 1) {
    ContextPtr context(static_cast<BiosContext*>(std::malloc(biosContextSize())));
    EXPECT_EQ(biosOpen(context.get(), kBoard), expected);
    return context;
  }

  // What the board's flash holds now (the machine writes its image back when
  // dropped).
  Image flash() {
    // A machine writes its image back only when dropped, so it is dropped before the file is read;
    // after this call no machine is installed, and a second flash() call reads the same file
    // again.
    sim::installMachine(nullptr);
    std::ifstream in(dir_ / "board.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Members are built in declaration order: os_ wraps sys_, and scope_ installs os_ for the test's
  // lifetime, so this order must stay.
  platform::FakeSystem sys_;
  platform::FakePlatform os_{sys_};
  platform::ScopedPlatform scope_{os_};
  test::TempDir dir_;
};

TEST_P(BiosContextTest, OpenDecodesTheBoardsBiosAndKeepsItsPieces) {
  ib::ImageOptions o;
  o.versionMajor = 2;
  o.versionMinor = 5;
  o.versionBuild = 17;
  o.versionLabel = "XT";
  o.productId = "Q71";
  o.strap0 = 0x11223344;
  o.strap1 = 0x55667788;
  o.subsystemWord = 0x00427A11;
  o.programCounter = 41;
  const Image image = build(o);
  boardWith(image);
  ContextPtr c = open();

  BiosIdentity identity;
  ASSERT_EQ(biosGetIdentity(c.get(), &identity), 1);
  EXPECT_EQ(identity.location, kBoard);
  // Version packs major << 20, minor << 10 and build: 2, 5, 17 gives 2097152 + 5120 + 17 =
  // 2102289.
  EXPECT_EQ(identity.version, (2u << 20) | (5u << 10) | 17u);
  EXPECT_STREQ(identity.versionLabel, "XT");
  EXPECT_STREQ(identity.productId, "Q71");
  ee::SerialEepromInfo info;
  ASSERT_EQ(ee::eeGetInfo(identity.eeprom, &info), 1);
  EXPECT_EQ(info.partSize, kFlash);

  EXPECT_TRUE(c->pinsValid);
  EXPECT_EQ(c->pinsOffset, 0x7800);
  EXPECT_EQ(c->pinsLength, 512);
  EXPECT_EQ(c->pinsCounterAtOpen, 41);
  // The builder's default ROM is 112 blocks of 512 bytes, which is 57344 bytes.
  EXPECT_EQ(c->romLength, 112u * 512);
  EXPECT_EQ(biosGetStrap(c.get(), 0), 0x11223344u);
  EXPECT_EQ(biosGetStrap(c.get(), 1), 0x55667788u);
  EXPECT_EQ(biosGetSubsystemWord(c.get()), 0x00427A11u);
  // The tail block held by the context is a copy of the last 4096 bytes of the flash.
  EXPECT_EQ(std::memcmp(c->tail.bytes, image.data() + kFlash - 4096, 4096), 0);

  std::vector<std::uint8_t> pins(512);
  std::uint32_t length = 7;
  // A buffer one byte short is refused, and the length, set to 7 beforehand, is cleared to 0
  // rather than left as it was.
  EXPECT_EQ(biosGetPins(c.get(), pins.data(), 511, &length), BIOS_ERR_SIZE);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(biosGetPins(c.get(), pins.data(), 512, &length), 1);
  EXPECT_EQ(length, 512u);
  EXPECT_EQ(std::memcmp(pins.data(), image.data() + 0x7800, 512), 0);

  std::vector<std::uint8_t> mcs(1024);
  // The MCS starts right at romLength and is 256 bytes long; a larger buffer is accepted and the
  // length reports 256, while 255 bytes is refused.
  ASSERT_EQ(biosGetMcs(c.get(), mcs.data(), 1024, &length), 1);
  EXPECT_EQ(length, 256u);
  EXPECT_EQ(std::memcmp(mcs.data(), image.data() + c->romLength, 256), 0);
  EXPECT_EQ(biosGetMcs(c.get(), mcs.data(), 255, &length), BIOS_ERR_SIZE);

  std::vector<std::uint8_t> raw(kFlash);
  // A raw read needs a buffer of at least the whole part.
  EXPECT_EQ(biosReadFlash(c.get(), raw.data(), kFlash - 1), BIOS_ERR_SIZE);
  ASSERT_EQ(biosReadFlash(c.get(), raw.data(), kFlash), 1);
  EXPECT_EQ(raw, image);
}

TEST_P(BiosContextTest, UpdateFromA64KFileKeepsTheBoardsOwnData) {
  ib::ImageOptions board;
  board.serialNumber = "BOARD0042";
  board.strap0 = 0xA5A5A5A5;
  board.subsystemWord = 0x12347A11;
  board.programCounter = 9;
  board.romBlocks = 100;
  const Image boardImage = build(board);
  boardWith(boardImage);

  ib::ImageOptions file;
  file.size = ib::ImageSize::BiosFile64K;
  file.versionMajor = 3;
  file.serialNumber = "FILE0001";
  file.romBlocks = 110;  // the MCS moves behind the longer ROM
  const Image fileImage = build(file);

  ContextPtr c = open();
  ASSERT_TRUE(biosCheckFileImage(fileImage.data(), static_cast<std::uint32_t>(fileImage.size()), false));
  ASSERT_TRUE(biosFileMatchesBoard(kBoard, fileImage.data(), static_cast<std::uint32_t>(fileImage.size())));
  ASSERT_EQ(biosMergeImage(c.get(), fileImage.data(), static_cast<std::uint32_t>(fileImage.size()), false), 1);
  BiosIdentity identity;
  biosGetIdentity(c.get(), &identity);
  // The board's image was built with the builder's default major, 1; a merge changes the staged
  // image, not the identity read at open.
  EXPECT_EQ(identity.version >> 20, 1u) << "the identity stays the board's until reopened";
  ASSERT_EQ(biosProgram(c.get()), 1);

  const Image programmed = flash();
  // ROM code from the file, with a valid checksum.
  const std::size_t rom = 110 * 512;
  // Everything before the PINS at 0x7800 comes from the file unchanged.
  EXPECT_EQ(std::memcmp(programmed.data(), fileImage.data(), 0x7800), 0);
  // The PINS at 0x7800 (30720) lies inside the 56320-byte ROM, so restamping it also requires the
  // ROM checksum to be fixed again.
  EXPECT_EQ(sum(programmed.data(), rom), 0);
  // The board's PINS, restamped.
  const std::uint8_t* pins = programmed.data() + 0x7800;
  // The serial number at PINS + 12 stays the board's, not the file's.
  EXPECT_EQ(std::memcmp(pins + 12, "BOARD0042", 9), 0);
  // The date word packs years since 2000 << 9, month << 5 and day, taken from the fake system's
  // date set in SetUp.
  EXPECT_EQ(word(programmed, 0x7800 + 6), ((2026 - 2000) << 9) | (12 << 5) | 15);
  // The program counter at PINS + 8 goes from the board's 9 to 10 when programmed.
  EXPECT_EQ(word(programmed, 0x7800 + 8), 10);
  EXPECT_EQ(sum(pins, 512), 0);
  // The board's MCS directly after the new ROM.
  EXPECT_EQ(std::memcmp(programmed.data() + rom, boardImage.data() + 100 * 512, 256), 0);
  // Above the file: erased, except the board's tail block, straps and subsystem word.
  for (std::size_t i = rom + 256; i < kFlash - 4096; ++i) ASSERT_EQ(programmed[i], 0xFF) << i;
  // The board's whole tail block survives, and the straps at kFlash - 16 and the subsystem word at
  // kFlash - 8 lie inside it.
  EXPECT_EQ(std::memcmp(programmed.data() + kFlash - 4096, boardImage.data() + kFlash - 4096, 4096), 0);
  EXPECT_EQ(dword(programmed, kFlash - 16), 0xA5A5A5A5u);
  EXPECT_EQ(dword(programmed, kFlash - 8), 0x12347A11u);
}

TEST_P(BiosContextTest, TakingTheFilesPinsAlsoUpdatesABoardWithAnUnrecognizablePins) {
  ib::ImageOptions board;
  board.breakage = ib::Breakage::PinsChecksum;
  boardWith(build(board));
  ContextPtr c = open();
  // A broken PINS checksum still opens, but marks the PINS invalid.
  EXPECT_FALSE(c->pinsValid);
  std::uint8_t pins[1024];
  std::uint32_t length = 3;
  EXPECT_EQ(biosGetPins(c.get(), pins, sizeof pins, &length), BIOS_ERR_BAD_PINS);
  EXPECT_EQ(length, 0u);

  ib::ImageOptions file;
  file.size = ib::ImageSize::BiosFile64K;
  file.serialNumber = "FROMFILE";
  file.pinsLength = 1024;  // longer than the board's 512
  file.programCounter = 77;
  const Image fileImage = build(file);
  const auto size = static_cast<std::uint32_t>(fileImage.size());
  // With the last argument false the board's unrecognizable PINS has to be kept, so the merge
  // fails; with true the file's PINS is taken instead.
  EXPECT_EQ(biosMergeImage(c.get(), fileImage.data(), size, false), BIOS_ERR_BAD_PINS);
  ASSERT_EQ(biosMergeImage(c.get(), fileImage.data(), size, true), 1);
  EXPECT_TRUE(c->pinsValid);
  // The context takes the file's 1024-byte length rather than the board's 512.
  EXPECT_EQ(c->pinsLength, 1024);
  ASSERT_EQ(biosProgram(c.get()), 1);
  const Image programmed = flash();
  EXPECT_EQ(std::memcmp(programmed.data() + 0x7800 + 12, "FROMFILE", 8), 0);
  // The file's counter 77 becomes 78 when programmed.
  EXPECT_EQ(word(programmed, 0x7800 + 8), 78);
  EXPECT_EQ(sum(programmed.data() + 0x7800, 1024), 0);
}

TEST_P(BiosContextTest, MergeRefusesAFileLongerThanTheFlashAndChangesNothing) {
  boardWith(build({}));
  ContextPtr c = open();
  // Snapshot of the staged image, so the refusal can be shown to leave it untouched.
  const Image before(c->image, c->image + kFlash);
  const Image tooLong(kFlash + 1, 0xEE);
  EXPECT_EQ(biosMergeImage(c.get(), tooLong.data(), kFlash + 1, false), BIOS_ERR_SIZE);
  EXPECT_EQ(Image(c->image, c->image + kFlash), before);

  // A file whose PINS pointer leads into erased bytes: taken, and found
  // unrecognizable.
  Image stray = build({.size = ib::ImageSize::BiosFile64K});
  // These two bytes form the little-endian word 0xF000, which points into the file's erased area.
  stray[0x7FFC] = 0x00;
  stray[0x7FFD] = 0xF0;
  ASSERT_EQ(biosMergeImage(c.get(), stray.data(), static_cast<std::uint32_t>(stray.size()), true), 1);
  EXPECT_FALSE(c->pinsValid);
  // The length read from erased bytes is 0xFFFF; the merge still succeeds, and the PINS is marked
  // invalid.
  EXPECT_EQ(c->pinsLength, 0xFFFF);
}

TEST_P(BiosContextTest, StrapsTailAndMirrorFollowTheirRules) {
  ib::ImageOptions o;
  o.pinsVersion = 2049;
  o.strap1 = 0x01;
  boardWith(build(o));
  ContextPtr c = open();
  // Version 2049 has no tail mirror, so mirroring does nothing and returns 0; rewriting the
  // version word at PINS + 4 to 2050 enables it.
  EXPECT_EQ(biosHasTailMirror(c.get()), 0);
  EXPECT_EQ(biosMirrorPinsToTail(c.get()), 0);
  biosPinsWrite16(c.get(), 4, 2050);
  EXPECT_EQ(biosHasTailMirror(c.get()), 1);
  for (int i = 0; i < 16; ++i) biosPinsWrite8(c.get(), 148 + i, 0xC0 + i);
  ASSERT_EQ(biosMirrorPinsToTail(c.get()), 1);
  // The mirror copies PINS bytes 148 to 163 into tail bytes 16 to 31.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c->tail.bytes[16 + i], 0xC0 + i);

  // setStrap only stages the value; getStrap reports what the image holds, which changes only once
  // biosProgram has written it.
  ASSERT_EQ(biosSetStrap(c.get(), 1, 0xBEEF), 1);
  EXPECT_EQ(biosGetStrap(c.get(), 1), 0x01u) << "the image's value until programmed";
  ASSERT_EQ(biosProgram(c.get()), 1);
  EXPECT_EQ(biosGetStrap(c.get(), 1), 0xBEEFu);

  const std::uint8_t head[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<std::uint8_t> big(4097, 0);
  // 4097 bytes is one more than the tail block holds, so the call is refused.
  EXPECT_EQ(biosSetTail(c.get(), big.data(), 4097), 0);
  EXPECT_EQ(c->tail.bytes[16], 0xC0) << "a refused tail changes nothing";
  ASSERT_EQ(biosSetTail(c.get(), head, 16), 1);
  EXPECT_EQ(c->tail.bytes[15], 16);
  // A short tail fills the given bytes and sets every remaining byte of the block to 0xFF.
  for (int i = 16; i < 4096; ++i) ASSERT_EQ(c->tail.bytes[i], 0xFF);
  std::uint32_t length = 0;
  std::int32_t offset = 0;
  ASSERT_EQ(biosGetTailLength(c.get(), &length), 1);
  ASSERT_EQ(biosGetTailOffset(c.get(), &offset), 1);
  EXPECT_EQ(length, 4096u);
  // The tail block is always the last 4096 bytes: offset 131072 - 4096 = 126976.
  EXPECT_EQ(offset, static_cast<std::int32_t>(kFlash - 4096));
}

TEST_P(BiosContextTest, PinsChecksumMovesWithTheVersionWord) {
  // Both sides of the PINS version boundary at 800, where the checksum byte changes place.
  for (std::uint16_t version : {799, 800}) {
    ib::ImageOptions o;
    o.pinsVersion = version;
    boardWith(build(o));
    ContextPtr c = open();
    std::uint8_t pins[512];
    std::uint32_t length;
    ASSERT_EQ(biosGetPins(c.get(), pins, sizeof pins, &length), 1);
    pins[100] ^= 0x5A;
    ASSERT_EQ(biosSetPins(c.get(), pins, sizeof pins), 1);
    // biosSetPins recomputes the checksum, so the stored PINS no longer matches the submitted copy
    // at exactly the checksum byte: byte 511 below version 800, byte 10 from 800 on.
    EXPECT_EQ(sum(c->pins, 512), 0);
    const std::size_t at = version < 800 ? 511 : 10;
    const std::size_t other = version < 800 ? 10 : 511;
    EXPECT_NE(c->pins[at], pins[at]) << version;
    EXPECT_EQ(c->pins[other], pins[other]) << version;
  }
}

TEST_P(BiosContextTest, MissingAndDamagedMcsAreTold) {
  std::uint8_t buffer[4096];
  std::uint32_t length = 9;
  boardWith(build({.mcs = ib::McsMode::Absent}));
  ContextPtr absent = open();
  // Absence is checked before the buffer size, so even a zero-length buffer is told NO_MCS.
  EXPECT_EQ(biosGetMcs(absent.get(), buffer, 0, &length), BIOS_ERR_NO_MCS);
  EXPECT_EQ(biosGetMcs(absent.get(), buffer, sizeof buffer, &length), BIOS_ERR_NO_MCS);
  absent.reset();
  boardWith(build({.mcs = ib::McsMode::Damaged}));
  ContextPtr damaged = open();
  length = 9;
  EXPECT_EQ(biosGetMcs(damaged.get(), buffer, sizeof buffer, &length), BIOS_ERR_BAD_MCS);
  // A damaged MCS clears the length, which was set to 9 beforehand.
  EXPECT_EQ(length, 0u);
}

TEST_P(BiosContextTest, NullContextAndDoubleClose) {
  EXPECT_EQ(biosOpen(nullptr, kBoard), BIOS_ERR_NULL_CONTEXT);
  EXPECT_EQ(biosProgram(nullptr), BIOS_ERR_NULL_CONTEXT);
  EXPECT_EQ(biosMergeImage(nullptr, nullptr, 0, true), BIOS_ERR_NULL_CONTEXT);
  std::uint32_t length = 5;
  EXPECT_EQ(biosGetPins(nullptr, nullptr, 0, &length), BIOS_ERR_NULL_CONTEXT);
  EXPECT_EQ(length, 0u);
  // setStrap reports a null context with 0 rather than BIOS_ERR_NULL_CONTEXT.
  EXPECT_EQ(biosSetStrap(nullptr, 0, 1), 0);
  boardWith(build({}));
  ContextPtr c = open();
  EXPECT_EQ(biosClose(c.get()), 1);
  // A second close still returns 1, and the image and EEPROM pointers stay null; the deleter then
  // closes a third time.
  EXPECT_EQ(biosClose(c.get()), 1);
  EXPECT_EQ(c->image, nullptr);
  EXPECT_EQ(c->eeprom, nullptr);
}

TEST_P(BiosContextTest, BoardWithoutAFlashPartCannotBeOpened) {
  boardWith(build({}));
  // Replaces the machine that boardWith installed with one whose board has no flash part; the load
  // result is not checked here.
  sim::installMachine(nullptr);
  std::ofstream(dir_ / "machine.json") << R"({"boards": [{"bus": 1, "device": 0, "deviceId": "0x0C10", "flash": "none"}]})";
  std::string error;
  sim::installMachine(sim::Machine::load(dir_ / "machine.json", error));
  // The open fails with the flash-not-found code from the EEPROM layer, and leaves both pointers
  // null.
  ContextPtr c = open(ee::EE_ERR_FLASH_NOT_FOUND);
  EXPECT_EQ(c->image, nullptr);
  EXPECT_EQ(c->eeprom, nullptr);
}


// The shared update operations of both front ends.
class RecordingReporter final : public UpdateReporter {
 public:
  // Each event is recorded as its numeric value, a colon and the detail, which is the form the
  // file-check test compares against.
  void report(UpdateEvent event, const std::string& detail) override {
    events.push_back(std::to_string(static_cast<int>(event)) + ":" + detail);
  }
  // Every progress call is kept, so a test can check the last one; only the most recent total is
  // kept.
  void progress(std::uint32_t done, std::uint32_t total) override {
    reports.push_back(done);
    lastTotal = total;
  }
  std::vector<std::string> events;
  std::vector<std::uint32_t> reports;
  std::uint32_t lastTotal = 0;
};

BiosFile fileOf(const Image& image) { return BiosFile{image}; }

TEST_P(BiosContextTest, SharedUpdateTakesTheTailOfALongFileOnlyAndProgramsWithProgress) {
  ib::ImageOptions board;
  board.strap0 = 0xA5A5A5A5;
  const Image boardImage = build(board);
  boardWith(boardImage);

  ib::ImageOptions fileOptions;
  fileOptions.strap0 = 0x11111111;
  Image longFile = build(fileOptions);  // a whole flash image as the file
  // Marks the long file's tail at offset 100, so the comparison below can tell which tail block
  // was taken.
  longFile[kFlash - 4096 + 100] = 0x5C;
  Image shortFile = longFile;
  // 65536 bytes: a 64 KB file that does not reach the tail block.
  shortFile.resize(65536);

  RecordingReporter reporter;
  for (const bool isLong : {false, true}) {
    SCOPED_TRACE(isLong ? "long file" : "64 KB file");
    ContextPtr c = open();
    BiosFile file = fileOf(isLong ? longFile : shortFile);
    ASSERT_TRUE(acceptBiosFile(kBoard, file, false, reporter));
    ASSERT_EQ(takeBiosFile(c.get(), file, false, reporter), 1);
    const Image& tailSource = isLong ? longFile : boardImage;
    // Only 4000 bytes are compared: they cover the marker at offset 100 and stop before the last
    // 96 bytes, where the straps and subsystem word stay the board's.
    EXPECT_EQ(std::memcmp(c->tail.bytes, tailSource.data() + kFlash - 4096, 4000), 0);
  }
  // Neither accepting nor taking a good file reports any event.
  EXPECT_TRUE(reporter.events.empty());

  ContextPtr c = open();
  BiosFile file = fileOf(longFile);
  ASSERT_EQ(takeBiosFile(c.get(), file, false, reporter), 1);
  ASSERT_EQ(programWithProgress(c.get(), reporter), 1);
  ASSERT_FALSE(reporter.reports.empty());
  // The last progress report reaches the part size, which is also the total.
  EXPECT_EQ(reporter.reports.back(), kFlash);
  EXPECT_EQ(reporter.lastTotal, kFlash);
  // The board keeps its straps whatever the file's tail holds.
  EXPECT_EQ(dword(flash(), kFlash - 16), 0xA5A5A5A5u);
}

// A board whose strap words and subsystem word were erased by an update cut
// short takes them from a file of the whole part (its backup); any other
// board, or a shorter file, leaves them as the board has them.
TEST_P(BiosContextTest, SharedUpdateRestoresErasedBoardWordsFromAWholePartFile) {
  constexpr std::uint32_t kErased = 0xFFFFFFFF;
  ib::ImageOptions backupOptions;
  backupOptions.strap0 = 0x12345678;
  backupOptions.strap1 = 0x9ABCDEF0;
  backupOptions.subsystemWord = 0x55AA1234;
  const Image backup = build(backupOptions);
  Image shortFile = backup;
  shortFile.resize(kFlash - 4096);
  struct Case {
    const char* name;
    std::uint32_t boardStrap0, boardStrap1, boardSubsystem;
    bool wholeFile;
    std::uint32_t strap0, strap1, subsystem;  // programmed
  };
  const Case cases[] = {
      {"erased board, whole-part file", kErased, kErased, kErased, true, 0x12345678, 0x9ABCDEF0, 0x55AA1234},
      {"erased board, shorter file", kErased, kErased, kErased, false, kErased, kErased, kErased},
      {"board with its straps", 0x0000000F, 0x00000000, 0x11112222, true, 0x0000000F, 0x00000000, 0x11112222},
      {"only the subsystem word erased", 0x0000000F, 0x00000000, kErased, true, 0x0000000F, 0x00000000, kErased},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image board = build(backupOptions);
    // Overwrites the three board words little-endian at kFlash - 16, kFlash - 12 and kFlash - 8.
    for (const auto& [offset, value] : {std::pair{kFlash - 16, c.boardStrap0}, std::pair{kFlash - 12, c.boardStrap1},
                                         std::pair{kFlash - 8, c.boardSubsystem}}) {
      for (std::size_t i = 0; i < 4; ++i) board[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    boardWith(board);
    ContextPtr context = open();
    RecordingReporter reporter;
    BiosFile file = fileOf(c.wholeFile ? backup : shortFile);
    ASSERT_EQ(takeBiosFile(context.get(), file, true, reporter), 1);
    ASSERT_EQ(programWithProgress(context.get(), reporter), 1);
    // The first flash() drops the machine, and the two later calls reread the same written-back
    // file.
    EXPECT_EQ(dword(flash(), kFlash - 16), c.strap0);
    EXPECT_EQ(dword(flash(), kFlash - 12), c.strap1);
    EXPECT_EQ(dword(flash(), kFlash - 8), c.subsystem);
  }
}

TEST_P(BiosContextTest, SharedFileChecksReportWhatIsWrong) {
  boardWith(build({}));
  RecordingReporter reporter;
  BiosFile file;
  // A missing file fails with event 0, whose detail is the path.
  EXPECT_FALSE(readBiosFile((dir_ / "absent.bin").c_str(), kFlash, file, reporter));
  ib::ImageOptions other;
  other.deviceId = config::TVK_DEVID_CALDER;
  other.size = ib::ImageSize::BiosFile64K;
  const Image otherChip = build(other);
  std::ofstream(dir_ / "other.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(otherChip.data()), static_cast<std::streamsize>(otherChip.size()));
  ASSERT_TRUE(readBiosFile((dir_ / "other.bin").c_str(), kFlash, file, reporter));
  EXPECT_EQ(file.bytes, otherChip);
  // A file built for another device ID is refused with event 2.
  EXPECT_FALSE(acceptBiosFile(kBoard, file, false, reporter));
  // The second chip's copy has no option ROM signature: refused unless the
  // signature is not tested.
  ib::ImageOptions same;
  same.size = ib::ImageSize::BiosFile64K;
  BiosFile companion = fileOf(build(same));
  // Clearing zeroes the first two bytes, which hold the option ROM signature.
  clearRomSignature(companion);
  EXPECT_EQ(companion.bytes[0], 0);
  EXPECT_EQ(companion.bytes[1], 0);
  // Refused with event 1 while the signature is tested; the accepting call adds no event.
  EXPECT_FALSE(acceptBiosFile(kBoard, companion, false, reporter));
  EXPECT_TRUE(acceptBiosFile(kBoard, companion, true, reporter));
  EXPECT_EQ(reporter.events, (std::vector<std::string>{"0:" + (dir_ / "absent.bin"), "2:", "1:"}));

  // A file longer than the flash reads as one byte longer, and the merge
  // refuses it with the image unchanged.
  Image huge(kFlash + 100, 0xEE);
  std::ofstream(dir_ / "huge.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(huge.data()), static_cast<std::streamsize>(huge.size()));
  ASSERT_TRUE(readBiosFile((dir_ / "huge.bin").c_str(), kFlash, file, reporter));
  // The reader stops one byte past the flash size, so an oversize file is still visible as too
  // long without reading it all.
  EXPECT_EQ(file.length(), kFlash + 1);
  ContextPtr c = open();
  const Image before(c->image, c->image + kFlash);
  EXPECT_EQ(takeBiosFile(c.get(), file, false, reporter), BIOS_ERR_SIZE);
  EXPECT_EQ(Image(c->image, c->image + kFlash), before);
}

TEST_P(BiosContextTest, TvStandardChangesOnlyBitZeroOfByte161) {
  ib::ImageOptions o;
  o.pinsByte161 = 0xC2;
  boardWith(build(o));
  ContextPtr c = open();
  std::vector<std::uint8_t> copy(c->pins, c->pins + c->pinsLength);
  for (const auto& [pal, expected] : {std::pair{true, 0xC3}, std::pair{false, 0xC2}}) {
    ASSERT_EQ(setTvOutputStandard(c.get(), copy, pal), 1);
    // PAL sets bit 0 (0xC2 becomes 0xC3) and the other standard clears it; each call starts from
    // the copy, not from the context's current PINS.
    EXPECT_EQ(c->pins[kTvStandardByte], expected);
    EXPECT_EQ(sum(c->pins, c->pinsLength), 0) << "checksum recomputed";
  }
  // The copy the change starts from stays as it was.
  EXPECT_EQ(copy[kTvStandardByte], 0xC2);
  // 100 bytes do not reach byte 161, so the change is refused.
  EXPECT_EQ(setTvOutputStandard(c.get(), std::span(copy).first(100), true), BIOS_ERR_SIZE);
  EXPECT_EQ(setTvOutputStandard(nullptr, copy, true), BIOS_ERR_NULL_CONTEXT);
}

TEST(BiosVersions, FileComparedWithTheBoard) {
  constexpr auto v = [](std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    // The same packing as identity.version: major << 20 | minor << 10 | build.
    return (major << 20) | (minor << 10) | build;
  };
  // In these cases a different first field, or a different first label character, gives Unrelated;
  // labels that differ only in the second character are ordered by that character; empty labels
  // fall back to the packed version.
  struct Case {
    BiosVersionInfo board, file;
    VersionOrder order;
  } cases[] = {
      {{"R40", "A3", v(1, 3, 5)}, {"R40", "A3", v(1, 3, 5)}, VersionOrder::Same},
      {{"R40", "A3", v(1, 3, 5)}, {"R20", "A3", v(9, 9, 9)}, VersionOrder::Unrelated},
      {{"R40", "A3", v(1, 3, 5)}, {"R40", "B5", v(1, 3, 5)}, VersionOrder::Unrelated},
      {{"R40", "A3", v(1, 3, 5)}, {"R40", "A5", v(1, 3, 5)}, VersionOrder::Newer},
      {{"R40", "A5", v(1, 3, 5)}, {"R40", "A3", v(1, 3, 5)}, VersionOrder::Older},
      {{"R40", "", v(2, 1, 0)}, {"R40", "", v(1, 9, 0)}, VersionOrder::Older},
      {{"R40", "", v(1, 9, 0)}, {"R40", "", v(2, 1, 0)}, VersionOrder::Newer},
      {{"R40", "", v(1, 3, 4)}, {"R40", "", v(1, 3, 5)}, VersionOrder::Newer},
      {{"R40", "X", v(1, 3, 5)}, {"R40", "X", v(1, 3, 5)}, VersionOrder::Same},
      // The second label characters compare as signed bytes.
      {{"R40", "A\x90", v(1, 3, 5)}, {"R40", "A1", v(1, 3, 5)}, VersionOrder::Newer},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compareBiosVersions(c.board, c.file), c.order) << c.board.label << " / " << c.file.label;
}

// All four parts are expected to report 131072 bytes.
INSTANTIATE_TEST_SUITE_P(Parts, BiosContextTest, ::testing::Values("AT25F1024", "SST25VF010", "PM25LV010", "SA25F010"));

}  // namespace
}  // namespace tvk::bios
