// The console's update commands when something goes wrong, on simulated
// machines: BIOS files whose layout would put one piece of the board's data
// over another, a part that fails its verifies or never finishes its erase,
// and an empty parameter file. The exit code tells a script whether the board
// was updated, and the flash image shows what the board holds afterwards.
#include <numeric>

#include "console_fixture.h"

namespace tvk::e2e {
namespace {

constexpr std::size_t kFlashSize = 131072;
constexpr std::size_t kPinsAt = 0x7800;

constexpr const char* kNotUpdated = "ERROR! The BIOS of your Tarvik graphics hardware couldn't be updated.";
constexpr const char* kLeftUnprotected =
    "WARNING! The serial EEPROM was left unprotected. Don't restart or\n"
    "         turn off your computer; run the update again.";

std::string notUpdated() { return std::string(kNotUpdated) + "\n\n"; }

void fixSum(Bytes& bytes, std::size_t from, std::size_t length, std::size_t at) {
  bytes[at] = 0;
  const unsigned sum = std::accumulate(bytes.begin() + static_cast<long>(from),
                                       bytes.begin() + static_cast<long>(from + length), 0u);
  bytes[at] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

void putWord(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<std::uint8_t>(value);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

ImageOptions newerFile(const Board& board) {
  ImageOptions file = board.image;
  file.versionMinor = static_cast<std::uint8_t>(file.versionMinor + 1);
  file.serialNumber = "FILE-0001";
  file.size = imagebuilder::ImageSize::BiosFile64K;
  file.strap0.reset();
  file.strap1.reset();
  file.subsystemWord.reset();
  file.mcs.reset();
  file.mcsLength = 256;
  return file;
}

// The page-programmed and the byte-programmed algorithm.
class ConsoleSafetyTest : public ConsoleTest {
 protected:
  // A Corvalin-group board with a 1 KB calibration structure behind its ROM
  // of 0xE000 bytes, its PINS at 0x7800.
  Board boardWithLongMcs() {
    Board b = corvalinBoard(1);
    b.image.mcsLength = 1024;
    return b;
  }

  // Runs -k with a newer file on a Corvalin-group board with the faults.
  RunResult updateFaultyBoard(const char* faults) {
    Board b = corvalinBoard(1);
    b.faults = faults;
    install({b});
    writeImage("new.bin", newerFile(board(0)));
    return run("-k new.bin");
  }

  void writeImage(const std::string& name, const ImageOptions& options) {
    const imagebuilder::BuildResult built = imagebuilder::buildImage(options);
    ASSERT_TRUE(built.ok()) << name << ": " << built.error;
    writeBytes(name, built.image);
  }
};

TEST_P(ConsoleSafetyTest, FilesWhosePiecesWouldOverlapAreRefusedBeforeTheFlashIsTouched) {
  install({boardWithLongMcs()});
  const ImageOptions base = newerFile(board(0));
  constexpr std::uint16_t kRom = 112 * 512;  // the builder's ROM, as the board's

  struct Case {
    const char* what;
    const char* option;  // -i keeps the board's PINS, -k takes the file's
    void (*change)(ImageOptions&);
  };
  const Case cases[] = {
      {"PINS where the ROM ends: the MCS would go over it", "-i",
       [](ImageOptions& o) { o.pinsOffset = kRom; }},
      {"PINS ending on the ROM checksum byte", "-i",
       [](ImageOptions& o) { o.pinsOffset = kRom - 512; }},
      {"PINS over its own pointer", "-i", [](ImageOptions& o) { o.pinsOffset = 0x7F00; }},
      {"ROM of 63 blocks: the MCS would go over the PINS pointer", "-i",
       [](ImageOptions& o) { o.romBlocks = 63; }},
      {"ROM length 0: the MCS would go over the ROM header", "-i", [](ImageOptions& o) { o.romBlocks = 0; }},
      {"128 KB file whose ROM ends at the tail block: the MCS would go into it", "-i",
       [](ImageOptions& o) {
         o.size = imagebuilder::ImageSize::Flash128K;
         o.mcs = imagebuilder::McsMode::Absent;
         o.romBlocks = 248;
       }},
      {"128 KB file whose ROM reaches into the tail block", "-k",
       [](ImageOptions& o) {
         o.size = imagebuilder::ImageSize::Flash128K;
         o.mcs = imagebuilder::McsMode::Absent;
         o.romBlocks = 250;
       }},
      {"PINS stating a length of 0xFFFF", "-k", [](ImageOptions& o) { o.pinsLengthWord = 0xFFFF; }},
      {"PINS at 0xFFFE of a 64 KB file: its length word is padding, 0xFFFF", "-k",
       [](ImageOptions& o) { o.pinsOffset = 0xFFFE; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    ImageOptions options = base;
    options.freeLayout = true;
    c.change(options);
    const std::string name = "overlap" + std::to_string(n++) + ".bin";
    writeImage(name, options);
    const RunResult r = run(std::string(c.option) + " " + name);
    EXPECT_EQ(r.exitCode, 0) << c.what;
    EXPECT_EQ(r.err, notUpdated()) << c.what;
    EXPECT_NE(r.out.find(fileReport(options)), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_TRUE(r.out.ends_with(std::string(kProgramWarning) + kPrompt)) << c.what << ": no progress, no success";
    EXPECT_TRUE(image(0) == original(0)) << c.what << ": the flash changed";
  }

  // A PINS behind the ROM and the board's MCS overlaps nothing: such a file
  // is programmed, and the next run finds the board's PINS where it went.
  ImageOptions behind = base;
  behind.freeLayout = true;
  behind.pinsOffset = kRom + 1024;
  writeImage("behind.bin", behind);
  RunResult r = run("-i behind.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(programmingDots(46) + kProgramSuccess), std::string::npos) << r.out;
  const Bytes after = image(0);
  EXPECT_EQ(after[0x7FFC] | after[0x7FFD] << 8, kRom + 1024);
  r = run("-q");
  EXPECT_NE(r.out.find("\tSerial Number:\t" + board(0).image.serialNumber + "\n"), std::string::npos) << r.out;

  // And the usual file still updates the board.
  writeImage("new.bin", base);
  r = run("-i new.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(kProgramSuccess), std::string::npos);
  EXPECT_EQ(pinsSerial(image(0), board(0).image.deviceId), board(0).image.serialNumber);
}

TEST_P(ConsoleSafetyTest, ProgrammingThatFailsItsVerifiesEndsWithExitCodeZero) {
  const RunResult r = updateFaultyBoard(R"({"failingProgramPasses": 3})");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, notUpdated()) << "the part took its protection back; the line was valid";
  EXPECT_EQ(count(r.out, programmingDots(46)), 3u) << "three attempts";
  EXPECT_EQ(r.out.find("SUCCESS!"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(kPrompt)) << r.out;
}

TEST_P(ConsoleSafetyTest, FailedProgrammingOfTheSecondChipEndsWithExitCodeZero) {
  std::vector<Board> boards = {elmiraBoard(3, 0, true), elmiraBoard(4, 0, false)};
  boards[1].faults = R"({"failingProgramPasses": 3})";
  install(boards, dualChipBridges());
  writeImage("new.bin", newerFile(board(0)));

  const RunResult r = run("-i new.bin");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, notUpdated());
  EXPECT_EQ(count(r.out, kProgramWarning), 2u);
  EXPECT_EQ(r.out.find("SUCCESS!"), std::string::npos);
  EXPECT_FALSE(image(0) == original(0)) << "the first chip was programmed";
}

TEST_P(ConsoleSafetyTest, FailedFirstChipLeavesTheSecondAsItWasAndClaimsNoSuccess) {
  std::vector<Board> boards = {elmiraBoard(3, 0, true), elmiraBoard(4, 0, false)};
  boards[0].faults = R"({"failingProgramPasses": 3})";
  install(boards, dualChipBridges());
  writeImage("new.bin", newerFile(board(0)));

  const RunResult r = run("-i new.bin");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, notUpdated());
  EXPECT_EQ(count(r.out, kProgramWarning), 1u) << "the second chip is not programmed";
  EXPECT_EQ(r.out.find("SUCCESS!"), std::string::npos);
  EXPECT_TRUE(image(1) == original(1)) << "the second chip keeps its BIOS";
}

TEST_P(ConsoleSafetyTest, EraseThatNeverEndsSaysTheFlashWasLeftUnprotected) {
  const RunResult r = updateFaultyBoard(R"({"busyStuck": true})");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, std::string(kNotUpdated) + "\n" + kLeftUnprotected + "\n\n");
  EXPECT_EQ(r.out.find("SUCCESS!"), std::string::npos);
  EXPECT_TRUE(image(0) == original(0)) << "the stuck part erased nothing";
}

TEST_P(ConsoleSafetyTest, EmptyParameterFileOnlyMarksTheProductInformationAsSetByAFile) {
  install({corvalinBoard(1)});
  writeText("empty.txt", "");

  const RunResult r = run("-s empty.txt");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(programmingDots(46) + kProgramSuccess), std::string::npos) << r.out;

  // What programming always changes (date, counter, PINS checksum, ROM
  // checksum) and bit 15 of the ParfileID word; every other byte as before.
  Bytes expected = original(0);
  const std::size_t parfileId = kPinsAt + imagebuilder::pinsFieldOffsets(board(0).image.deviceId).parfileId;
  putWord(expected, parfileId, static_cast<std::uint16_t>(pinsWord(expected, parfileId - kPinsAt) | 0x8000));
  const Bytes after = image(0);
  ASSERT_EQ(after.size(), kFlashSize);
  EXPECT_TRUE(stampedOnTheRunsDay(pinsWord(after, 6)));
  putWord(expected, kPinsAt + 6, pinsWord(after, 6));
  putWord(expected, kPinsAt + 8, static_cast<std::uint16_t>(pinsWord(expected, 8) + 1));
  fixSum(expected, kPinsAt, 512, kPinsAt + imagebuilder::pinsChecksumOffset(pinsWord(expected, 4)));
  const std::size_t rom = expected[2] * 512u;
  fixSum(expected, 0, rom, rom - 1);
  EXPECT_TRUE(after == expected);
  EXPECT_EQ(pinsWord(after, parfileId - kPinsAt) & 0x8000, 0x8000);
}

INSTANTIATE_TEST_SUITE_P(TwoAlgorithms, ConsoleSafetyTest, ::testing::Values("AT25F1024", "SST25VF010"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace tvk::e2e
