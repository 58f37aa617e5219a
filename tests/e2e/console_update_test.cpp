// The console's commands that change boards, on simulated machines: BIOS
// files with the file's or the board's product information, both chips of a
// dual-chip board, parameter files (also for another board in the machine)
// and the TV output standard. Each run is checked by the image bytes the
// simulated flash parts hold afterwards.
#include <algorithm>
#include <numeric>

#include "console_fixture.h"

namespace tvk::e2e {
namespace {

// Each simulated flash part holds 131072 bytes, and every image compared here is expected to be
// exactly that size.
constexpr std::size_t kFlashSize = 131072;
// The last 4096 bytes of the flash form the board's tail block, which BIOS programming must carry
// over byte for byte.
constexpr std::size_t kTailSize = 4096;
// The product information structure sits at this offset inside the ROM image; the length, date,
// counter and checksum are read relative to it.
constexpr std::size_t kPinsAt = 0x7800;

// Printed for unsigned, badly summed or too short BIOS files; the refusal cases append
// kInvalidLine after it.
constexpr const char* kInvalidBiosFile = "ERROR! An invalid Tarvik BIOS file has been encountered.\n\n";
// Printed when the board's own structure fails its checks; unlike the invalid-file message, it is
// not followed by kInvalidLine.
constexpr const char* kBadPins =
    "ERROR! The product information structure in the\n       current BIOS is unrecognizable.\n\n";

// Adds the bytes of [from, from + length) in an unsigned accumulator and keeps the low 8 bits, so
// a range whose bytes sum to a multiple of 256 gives 0. For example, 0x80 and 0x80 add to 0x100,
// which truncates to 0.
std::uint8_t sum8(const Bytes& bytes, std::size_t from, std::size_t length) {
  return static_cast<std::uint8_t>(
      std::accumulate(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + length), 0u));
}

// Reads the structure's length as a little-endian word at offsets 2 and 3. Bytes 0x00 and 0x02
// give 512, and at() throws if the image is too short.
std::size_t pinsLengthOf(const Bytes& image) { return image.at(kPinsAt + 2) | image.at(kPinsAt + 3) << 8; }

// The image a board holds after a BIOS file was merged and programmed: the
// file's ROM with a fresh checksum, the product information of the file or
// of the board (restamped), and everything behind the ROM from the board:
// its calibration structure, 0xFF up to the tail block, and its tail block.
void expectProgrammedFrom(const Bytes& after, const Bytes& file, const Bytes& before, bool takeFilePins) {
  // In a void helper, a fatal assertion returns from the helper only, so a wrong size stops the
  // checks below from indexing past the end.
  ASSERT_EQ(after.size(), kFlashSize);
  // Byte 2 of the file gives the ROM length in 512-byte blocks; 0x40 would give 32768. The file's
  // length is used for both images.
  const std::size_t romLength = file.at(2) * 512u;
  // Chooses whose product information the programmed image must match: the file's when it was
  // merged in, otherwise the board's.
  const Bytes& pinsSource = takeFilePins ? file : before;
  const std::size_t pinsLength = pinsLengthOf(pinsSource);
  const std::uint16_t pinsVersion = pinsWord(pinsSource, 4);
  // The checksum's position depends on the structure's version, so it is looked up in order to
  // skip that byte in the comparison below.
  const std::size_t checksumAt = imagebuilder::pinsChecksumOffset(pinsVersion);

  std::size_t romDifferences = 0;
  // The scan starts at 2 so the two signature bytes are not compared, and it stops before the
  // ROM's last byte, which programming rewrites to balance the checksum. The structure's range is
  // left out because it is checked separately below.
  for (std::size_t i = 2; i + 1 < romLength; ++i)
    if ((i < kPinsAt || i >= kPinsAt + pinsLength) && after[i] != file[i]) ++romDifferences;
  EXPECT_EQ(romDifferences, 0u) << "the ROM is the file's";
  // After a merge the whole ROM must still sum to zero, which is what the rewritten last byte
  // ensures.
  EXPECT_EQ(sum8(after, 0, romLength), 0) << "ROM checksum";

  std::size_t pinsDifferences = 0;
  for (std::size_t i = 0; i < pinsLength; ++i) {
    // Bytes 6–9 hold the programming date and counter and the checksum byte is recomputed, so
    // these are checked on their own instead of compared.
    if ((i >= 6 && i < 10) || i == checksumAt) continue;  // date, counter, checksum
    if (after[kPinsAt + i] != pinsSource[kPinsAt + i]) ++pinsDifferences;
  }
  EXPECT_EQ(pinsDifferences, 0u) << (takeFilePins ? "the file's PINS" : "the board's PINS");
  // The counter is one more than it was in the source image, so each programming is counted once.
  EXPECT_EQ(pinsWord(after, 8), pinsWord(pinsSource, 8) + 1) << "counter";
  EXPECT_TRUE(stampedOnTheRunsDay(pinsWord(after, 6))) << "date " << pinsWord(after, 6);
  EXPECT_EQ(sum8(after, kPinsAt, pinsLength), 0) << "PINS checksum";

  // The calibration structure starts right after the ROM, and its length is the little-endian word
  // at its offsets 4 and 5. The length is read from the board's old image because the structure
  // must survive programming unchanged.
  const std::size_t mcsLength = before.at(romLength + 4) | before.at(romLength + 5) << 8;
  EXPECT_TRUE(std::equal(after.begin() + static_cast<long>(romLength),
                         after.begin() + static_cast<long>(romLength + mcsLength),
                         before.begin() + static_cast<long>(romLength)))
      << "the board's calibration structure";
  // Everything between the end of the calibration structure and the tail block must be erased to
  // 0xFF.
  EXPECT_TRUE(std::all_of(after.begin() + static_cast<long>(romLength + mcsLength),
                          after.end() - static_cast<long>(kTailSize), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(after.end() - static_cast<long>(kTailSize), after.end(),
                         before.end() - static_cast<long>(kTailSize)))
      << "the board's tail block";
}

// The signed images checked here start with 0x55 0xAA, and images programmed without a signature
// start with 0 0.
bool startsWith(const Bytes& image, std::uint8_t first, std::uint8_t second) {
  return image.at(0) == first && image.at(1) == second;
}

// Instantiated once for every simulated flash part by the macro at the end of the namespace.
class ConsoleUpdateTest : public ConsoleTest {};

TEST_P(ConsoleUpdateTest, UpdateTakesTheFilesProductInformationAndKeepsTheBoardsData) {
  install({corvalinBoard(1)});
  const ImageOptions options = newerBiosFile(board(0));
  const Bytes file = writeBiosFile("new.bin", options);

  RunResult r = run("-k new.bin");
  // Successful runs end with exit code 1, and the refusals below end with 0.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  Shown programmed = shown(0);
  programmed.serial = "FILE-0001";  // the merged product information; the version is the board's until it restarts
  // The init.dat warning comes with the first board report, at programming.
  EXPECT_EQ(r.out, std::string(kBanner) + fileReport(options) + kInitDatWarning + boardReport(programmed) +
                       kProgramWarning + programmingDots(46) + kProgramSuccess + kPrompt);
  const Bytes after = image(0);
  // The merged image must carry the file's product information, because `-k` takes it from the
  // file.
  expectProgrammedFrom(after, file, original(0), true);
  EXPECT_TRUE(startsWith(after, 0x55, 0xAA));

  // A second run reads the programmed flash back, so the reported version comes from the file.
  r = run("-q");
  EXPECT_NE(r.out.find("\tGraphics BIOS:\tVersion: 1.3 - 0 STD\n"), std::string::npos) << r.out;
}

TEST_P(ConsoleUpdateTest, BackupRunsBeforeTheUpdateAndAFailingBackupStopsIt) {
  install({corvalinBoard(1)});
  const Bytes file = writeBiosFile("new.bin", newerBiosFile(board(0)));

  // The backup's folder does not exist, so the backup fails before any merge and the flash keeps
  // its original bytes.
  RunResult r = run("-o nowhere/backup.bin -k new.bin");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, std::string(kInvalidLine) + "\"nowhere/backup.bin\": No such file or directory.\n\n");
  EXPECT_EQ(r.out.find("Tarvik BIOS file information"), std::string::npos) << "no merge";
  EXPECT_EQ(image(0), original(0));

  r = run("-o backup.bin -k new.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  // The backup is written before the file is reported, so it holds the flash as it was before
  // programming.
  EXPECT_LT(r.out.find("successfully created: backup.bin"), r.out.find("Tarvik BIOS file information"));
  EXPECT_EQ(readBytes("backup.bin"), original(0));
  expectProgrammedFrom(image(0), file, original(0), true);

  // A backup after the merge still reads the flash, not the merged image.
  const Bytes programmed = image(0);
  // With `-o` placed after `-k`, the backup still equals the flash as this run found it, not the
  // image this run programs.
  r = run("-k new.bin -o again.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(readBytes("again.bin"), programmed);
}

TEST_P(ConsoleUpdateTest, RefusedBiosFilesProgramNothing) {
  install({corvalinBoard(1)});
  // The trailing underscore is there because `unsigned` is a keyword.
  ImageOptions unsigned_ = newerBiosFile(board(0));
  unsigned_.zeroSignature = true;
  writeBiosFile("unsigned.bin", unsigned_);
  ImageOptions badChecksum = newerBiosFile(board(0));
  badChecksum.breakage = imagebuilder::Breakage::RomChecksum;
  writeBiosFile("badsum.bin", badChecksum);
  ImageOptions otherChip = newerBiosFile(board(0));
  otherChip.deviceId = config::TVK_DEVID_DORVAN;
  writeBiosFile("dorvan.bin", otherChip);
  writeText("short.bin", "not a BIOS");

  struct Case {
    const char* line;
    std::string err;
    int exitCode;
  };
  // Each refusal is expected with its exact error text and exit code 0, whether it comes from `-k`
  // or `-i`.
  const Case cases[] = {
      {"-k missing.bin", "ERROR! The following file couldn't be opened: missing.bin\n\n", 0},
      {"-k unsigned.bin", kInvalidBiosFile + std::string(kInvalidLine), 0},
      {"-i badsum.bin", kInvalidBiosFile + std::string(kInvalidLine), 0},
      {"-k short.bin", kInvalidBiosFile + std::string(kInvalidLine), 0},
      {"-k dorvan.bin",
       "ERROR! The selected BIOS file doesn't match your Tarvik graphics hardware.\n\n" + std::string(kInvalidLine),
       0},
  };
  // The cases run one after another on the same installed board; because none of them may program,
  // a single comparison afterwards covers them all.
  for (const Case& c : cases) {
    const RunResult r = run(c.line);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.line;
    EXPECT_EQ(r.err, c.err) << c.line;
    // The file report never appears, so every refusal happens before the file's information is
    // printed.
    EXPECT_EQ(r.out.find("Tarvik BIOS file information"), std::string::npos) << c.line;
  }
  EXPECT_EQ(image(0), original(0));
}

// With `-fake`, the signed, unsigned and badly summed files are all programmed, and the option
// works in any position on the line.
TEST_P(ConsoleUpdateTest, FakeProgramsTheImageWithoutItsSignature) {
  install({corvalinBoard(1)});
  ImageOptions options = newerBiosFile(board(0));
  const Bytes good = writeBiosFile("new.bin", options);
  options.zeroSignature = true;
  writeBiosFile("unsigned.bin", options);
  options.zeroSignature = false;
  options.breakage = imagebuilder::Breakage::RomChecksum;
  writeBiosFile("badsum.bin", options);

  // Each line programs the board again; only the state after each run is checked, not the board's
  // state before it.
  for (const char* line : {"-k new.bin -fake", "-fake -k unsigned.bin", "-k badsum.bin -fake"}) {
    const RunResult r = run(line);
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_EQ(r.err, "") << line;
    EXPECT_EQ(count(r.out, kProgramSuccess), 1u) << line;
    const Bytes after = image(0);
    // The programmed image starts with 0 0 even when the file was signed.
    EXPECT_TRUE(startsWith(after, 0, 0)) << line;
    // All three files share one ROM length, so the good file's block count sets the range over
    // which the ROM must sum to zero.
    EXPECT_EQ(sum8(after, 0, good.at(2) * 512u), 0) << line;
  }
}

TEST_P(ConsoleUpdateTest, UnrecognizableProductInformationOnlyTheFilesCanReplace) {
  Board b = corvalinBoard(1);
  // A broken structure checksum makes the board's product information unreadable.
  b.image.breakage = imagebuilder::Breakage::PinsChecksum;
  install({b});
  const Bytes file = writeBiosFile("new.bin", newerBiosFile(board(0)));

  RunResult r = run("-q");
  EXPECT_EQ(r.exitCode, 1);
  Shown unknown = shown(0);
  unknown.serial = "Unknown";
  // An unreadable structure is reported with the serial number "Unknown".
  EXPECT_TRUE(r.out.ends_with(boardReport(unknown))) << r.out;

  // `-i` keeps the board's product information, so it cannot work on an unreadable structure; it
  // refuses, and the flash stays unchanged.
  r = run("-i new.bin");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.err.ends_with(kBadPins)) << r.err;
  EXPECT_EQ(r.err.find(kInvalidLine), std::string::npos);
  EXPECT_EQ(image(0), original(0));

  // `-k` takes the file's product information instead, so it programs without an error, and the
  // file's serial number replaces the broken one.
  r = run("-k new.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.find("ERROR!"), std::string::npos) << r.err;
  EXPECT_EQ(count(r.out, kProgramSuccess), 1u);
  EXPECT_EQ(pinsSerial(image(0), board(0).image.deviceId), "FILE-0001");
}

TEST_P(ConsoleUpdateTest, InstallProgramsBothChipsOfADualChipBoard) {
  // Two Elmira boards joined by the dual-chip bridges; only the first is built with the third
  // argument true.
  install({elmiraBoard(3, 0, true), elmiraBoard(4, 0, false)}, dualChipBridges());
  const ImageOptions options = newerBiosFile(board(0));
  const Bytes file = writeBiosFile("new.bin", options);

  const RunResult r = run("-i new.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  // Both chips get their own file report, warning and progress dots, but success is printed only
  // once.
  EXPECT_EQ(count(r.out, fileReport(options)), 2u);
  EXPECT_EQ(count(r.out, kProgramWarning), 2u);
  EXPECT_EQ(count(r.out, programmingDots(46)), 2u);
  EXPECT_EQ(count(r.out, kProgramSuccess), 1u);
  EXPECT_GT(r.out.find(kProgramSuccess), r.out.rfind(kProgramWarning)) << "after the second chip";
  // The second chip's report is followed directly by its programming warning.
  EXPECT_NE(r.out.find(boardReport(shown(1)) + kProgramWarning), std::string::npos) << r.out;

  const Bytes first = image(0);
  const Bytes second = image(1);
  // `-i` keeps each chip's own product information, so each image is checked against its own
  // original and keeps its own serial number.
  expectProgrammedFrom(first, file, original(0), false);
  expectProgrammedFrom(second, file, original(1), false);
  EXPECT_TRUE(startsWith(first, 0x55, 0xAA));
  EXPECT_TRUE(startsWith(second, 0, 0)) << "the companion's image has no signature";
  EXPECT_EQ(pinsSerial(first, board(0).image.deviceId), "EL-3A");
  EXPECT_EQ(pinsSerial(second, board(1).image.deviceId), "EL-4B");
}

TEST_P(ConsoleUpdateTest, InstallOnAChipWithoutTheDualChipStrapProgramsOnlyIt) {
  install({elmiraBoard(3, 0, true), elmiraBoard(4, 0, false)}, dualChipBridges());
  const Bytes file = writeBiosFile("new.bin", newerBiosFile(board(0)));
  // Selecting the board at "400" programs only that chip, and its image gets the signature; the
  // first chip is left untouched.
  const RunResult r = run("-dev 400 -i new.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count(r.out, kProgramWarning), 1u);
  EXPECT_EQ(image(0), original(0));
  expectProgrammedFrom(image(1), file, original(1), false);
  EXPECT_TRUE(startsWith(image(1), 0x55, 0xAA));
}

class ConsoleParameterTest : public ConsoleUpdateTest {
 protected:
  // Writes `name` with the parameter text of board `i` at `device`, its
  // serial number replaced.
  void exportEdited(const std::string& device, std::size_t i, const std::string& name, const std::string& serial) {
    // Dumps the selected board's parameters with `-d`; the run must succeed before the text is
    // edited.
    const RunResult r = run("-dev " + device + " -d " + name);
    ASSERT_EQ(r.exitCode, 1) << r.err;
    std::string text = readText(name);
    // The serial number appears in the text in single quotes; only its first occurrence is
    // replaced.
    const std::string old = "'" + pinsSerial(image(i), board(i).image.deviceId) + "'";
    const std::size_t at = text.find(old);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, old.size(), "'" + serial + "'");
    writeText(name, text);
  }
};

TEST_P(ConsoleParameterTest, FileWrittenForAnotherBoardIsAppliedToThatBoard) {
  install({corvalinBoard(1, 1), corvalinBoard(2, 2)});
  // The text is dumped from the second board, so the file names the second board.
  exportEdited("200", 1, "b.txt", "CV-2-EDITED");

  // The later dump works on the board the file was written for.
  const RunResult r = run("-s b.txt -d after.txt");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  // The dump in the same run reads the board the file was applied to, so it shows the edited
  // serial number.
  EXPECT_NE(readText("after.txt").find("'CV-2-EDITED'"), std::string::npos);
  Shown second = shown(1);
  second.serial = "CV-2-EDITED";
  EXPECT_NE(r.out.find(boardReport(second) + kProgramWarning), std::string::npos) << r.out;
  EXPECT_EQ(image(0), original(0));
  EXPECT_EQ(pinsSerial(image(1), board(1).image.deviceId), "CV-2-EDITED");
}

TEST_P(ConsoleParameterTest, ForceImportsAFileOfAnotherSubsystemIntoTheSelectedBoard) {
  install({corvalinBoard(1, 1), corvalinBoard(2, 2)});
  exportEdited("200", 1, "b.txt", "FORCED");

  // With no `-dev`, `-force` writes the second board's file into the default board, the first one,
  // and leaves the second board alone.
  const RunResult r = run("-s b.txt -force");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  const Bytes first = image(0);
  EXPECT_EQ(pinsSerial(first, board(0).image.deviceId), "FORCED");
  // The subsystem ID lies 8 bytes from the end of the flash; its byte at offset 2 takes the value
  // 2 from the second board's file.
  const std::size_t subsystemAt = kFlashSize - 8;
  EXPECT_EQ(first[subsystemAt + 2], 2) << "the file's subsystem ID";
  EXPECT_EQ(image(1), original(1));
}

TEST_P(ConsoleParameterTest, TwoFilesProgramBothChipsAndActivatedStrapLinesChangeStraps) {
  install({elmiraBoard(3, 0, true), elmiraBoard(4, 0, false)}, dualChipBridges());
  for (const char* line : {"-s a.txt b.txt -force", "-force -s a.txt b.txt"}) {
    // `line[1]` is 's' for the first order and 'f' for the second, so the two passes write
    // different serial numbers ("1" and "2").
    const std::string suffix = line[1] == 's' ? "1" : "2";
    // Dumping again in the second pass reads serial numbers programmed by the first pass;
    // exportEdited looks up the current one from the image.
    exportEdited("300", 0, "a.txt", "EL-A-" + suffix);
    exportEdited("400", 1, "b.txt", "EL-B-" + suffix);
    std::string b = readText("b.txt");
    // The strap line starts commented out with ';'; changing that to ':' turns it into an
    // activated line.
    const std::size_t strap = b.find(";Straping1\t\t");
    ASSERT_NE(strap, std::string::npos) << b;
    b.replace(strap, 1, ":");  // an activated strap line
    // ";Straping1" and two tabs take 12 characters, so the 10-character value "0x0000ABCD" starts
    // at strap + 12.
    b.replace(strap + 12, 10, "0x0000ABCD");
    writeText("b.txt", b);

    const RunResult r = run(line);
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_EQ(r.err, "") << line;
    EXPECT_EQ(count(r.out, kProgramWarning), 2u) << line;
    EXPECT_EQ(count(r.out, kProgramSuccess), 1u) << line;
    const Bytes first = image(0);
    const Bytes second = image(1);
    EXPECT_EQ(pinsSerial(first, board(0).image.deviceId), "EL-A-" + suffix) << line;
    EXPECT_EQ(pinsSerial(second, board(1).image.deviceId), "EL-B-" + suffix) << line;
    // Strap 1 is read as a little-endian word 12 bytes from the end of the flash; only the second
    // board's file activated it, so the first board's stays 0.
    const std::size_t strap1At = kFlashSize - 12;
    EXPECT_EQ(second[strap1At] | second[strap1At + 1] << 8, 0xABCD) << line;
    EXPECT_EQ(first[strap1At] | first[strap1At + 1] << 8, 0) << line;
  }
}

TEST_P(ConsoleParameterTest, FilesThatFitNoBoardProgramNothing) {
  install({corvalinBoard(1, 1)});
  exportEdited("100", 0, "a.txt", "CV-1-EDITED");
  std::string other = readText("a.txt");
  // ':' plus "SubSystemVendorID", a tab and "0x" take 21 characters, so the four replaced digits
  // change 0x0001 to 0x0009.
  const std::size_t subsystem = other.find(":SubSystemVendorID\t0x0001");
  ASSERT_NE(subsystem, std::string::npos);
  other.replace(subsystem + 21, 4, "0009");
  writeText("other.txt", other);

  struct Case {
    const char* line;
    std::string err;
  };
  const Case cases[] = {
      {"-s a.txt a.txt", kInvalidLine},  // a second file, but no companion
      {"-s other.txt",
       "ERROR! An invalid product information structure file has been encountered.\n\n" + std::string(kInvalidLine)},
      {"-s missing.txt", "ERROR! The following file couldn't be opened: missing.txt\n\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.line);
    EXPECT_EQ(r.exitCode, 0) << c.line;
    EXPECT_EQ(r.err, c.err) << c.line;
    EXPECT_EQ(r.out.find(kProgramWarning), std::string::npos) << c.line;
  }
  EXPECT_EQ(image(0), original(0));
}

TEST_P(ConsoleUpdateTest, TvStandardIsProgrammedEvenWhenUnchanged) {
  struct Case {
    const char* line;
    std::uint8_t before;
    std::uint8_t after;
  };
  // Byte 161 of the structure goes to 0x41 for PAL and 0x40 for NTSC. The first case already holds
  // 0x41, yet it is still programmed.
  for (const Case& c : {Case{"-tvout pal", 0x41, 0x41}, Case{"-tvout ntsc", 0x41, 0x40},
                        Case{"-tvout pal", 0x40, 0x41}}) {
    Board b = corvalinBoard(1);
    // Each case installs a fresh board, so the counter comparison below is against that board's
    // own original.
    b.image.pinsByte161 = c.before;
    install({b});
    const RunResult r = run(c.line);
    EXPECT_EQ(r.exitCode, 1) << c.line;
    EXPECT_EQ(r.err, "") << c.line;
    EXPECT_NE(r.out.find(kProgramWarning + programmingDots(46) + kProgramSuccess), std::string::npos) << c.line;
    const Bytes after = image(0);
    EXPECT_EQ(pinsByte(after, 161), c.after) << c.line;
    EXPECT_EQ(pinsWord(after, 8), pinsWord(original(0), 8) + 1) << c.line;
    // The checksum here covers a fixed 512-byte structure instead of the length stored in the
    // image.
    EXPECT_EQ(sum8(after, kPinsAt, 512), 0) << c.line;
  }
}

// Runs every test of both suites once for each simulated flash part.
TVK_ON_EVERY_FLASH_PART(ConsoleUpdateTest);
TVK_ON_EVERY_FLASH_PART(ConsoleParameterTest);

}  // namespace
}  // namespace tvk::e2e
