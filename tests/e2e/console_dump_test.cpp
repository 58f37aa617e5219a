// The console's backup and dump commands on simulated machines: what the
// files hold, which board they come from, and what is left when a file
// cannot be created or written completely.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "console_fixture.h"
#include "small_disk.h"

namespace tvk::e2e {
namespace {

namespace fs = std::filesystem;
using test::SmallDisk;

constexpr std::size_t kMcsAt = 112 * 512;  // directly after the builder's ROM
// 128 KB, the size the board report shows.
constexpr std::size_t kFlashSize = 131072;
// The -mcd file is the last 4096 bytes: offsets 126976 up to 131071.
constexpr std::size_t kTailSize = 4096;

std::string created(const std::string& name) {
  return "SUCCESS! The following file has been successfully created: " + name + "\n\n";
}

class ConsoleDumpTest : public ConsoleTest {};

// In these tests a completed command exits with 1, and a refused or failed one exits with 0.
TEST_P(ConsoleDumpTest, BackupHoldsTheWholeFlash) {
  install({corvalinBoard(1)});
  const RunResult r = run("-o backup.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kBanner) + kInitDatWarning + boardReport(shown(0)) + created("backup.bin") + kPrompt);
  EXPECT_EQ(readBytes("backup.bin"), original(0));
  EXPECT_EQ(image(0), original(0)) << "the board is not changed";
}

// The board on bus 1 is the second chip of a dual-chip board, which is not
// offered: the default device is the board on bus 2.
TEST_P(ConsoleDumpTest, DeviceOptionInCapitalsSwitchesToItsBoard) {
  // The bus 1 Elmira chip is a second chip (firstChip false), so the default device is the
  // Corvalin on bus 2, which is index 1.
  install({elmiraBoard(1, 0, false), corvalinBoard(2)});

  RunResult r = run("-o default.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(readBytes("default.bin"), original(1));

  // Location 100 is bus 1, device 0, which is index 0. This shows that option letters are accepted
  // in capitals.
  r = run("-DEV 100 -O A.BIN");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kBanner) + kInitDatWarning + boardReport(shown(0)) + created("A.BIN") + kPrompt);
  EXPECT_EQ(readBytes("A.BIN"), original(0));
  EXPECT_FALSE(exists("a.bin")) << "on POSIX hosts file names keep their case";
}

TEST_P(ConsoleDumpTest, ParameterFileIsTheExportedText) {
  Board b = corvalinBoard(1);
  // With a 1024-byte PINS block, the exported text starts with a fill of offsets 0 to 1023.
  b.image.pinsLength = 1024;
  install({b});
  const RunResult r = run("-d params.txt");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with(created("params.txt") + kPrompt)) << r.out;
  const std::string text = readText("params.txt");
  EXPECT_EQ(text.rfind("Fill:\t0\t1023\t0xFF\n\n0\t2\t0x412E\n", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(":SubSystemVendorID\t0x00017A11\n;Straping0\t\t0x00000001\n;Straping1\t\t0x00000000"))
      << text;
  // Two header lines, one empty line, 186 field lines, one empty line and four trailing lines make
  // 193 line feeds.
  EXPECT_EQ(count(text, "\n"), 2u + 186u + 1u + 4u) << "header, empty line, fields, empty line, four more lines";
}

TEST_P(ConsoleDumpTest, CalibrationStructureFileHoldsExactlyItsBytes) {
  install({corvalinBoard(1)});
  const RunResult r = run("-dmcs mcs.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with(created("mcs.bin") + kPrompt));
  const Bytes& flash = original(0);
  // The structure's length is a little-endian word at bytes 4 and 5 of the structure. Anything 11
  // or shorter would make the comparison meaningless.
  const std::size_t length = flash[kMcsAt + 4] | flash[kMcsAt + 5] << 8;
  ASSERT_GT(length, 11u);
  EXPECT_EQ(readBytes("mcs.bin"), Bytes(flash.begin() + kMcsAt, flash.begin() + kMcsAt + length));
}

TEST_P(ConsoleDumpTest, MissingOrDamagedCalibrationStructureLeavesNoFile) {
  struct Case {
    imagebuilder::McsMode mode;
    const char* message;
  };
  for (const Case& c : {Case{imagebuilder::McsMode::Absent,
                             "ERROR! The Medical Calibration Structure (MCS) couldn't be found.\n\n"},
                        Case{imagebuilder::McsMode::Damaged,
                             "ERROR! The Medical Calibration Structure (MCS) in the\n"
                             "       current BIOS is unrecognizable.\n\n"}}) {
    Board b = corvalinBoard(1);
    b.image.mcs = c.mode;
    install({b});
    const RunResult r = run("-dmcs mcs.bin");
    EXPECT_EQ(r.exitCode, 0);
    // Only the structure's own error is expected. No kInvalidLine follows it.
    EXPECT_EQ(r.err, c.message) << "the code's own message, and no invalid-line message";
    EXPECT_FALSE(exists("mcs.bin"));
  }
}

TEST_P(ConsoleDumpTest, TailFileIsTheLastFourKilobytesOfTheFlash) {
  install({corvalinBoard(1)});
  const RunResult r = run("-mcd tail.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with(created("tail.bin") + kPrompt));
  const Bytes& flash = original(0);
  EXPECT_EQ(readBytes("tail.bin"), Bytes(flash.begin() + (kFlashSize - kTailSize), flash.end()));
}

// A write that fails half-way leaves the earlier file as it was, and no
// temporary file behind.
TEST_P(ConsoleDumpTest, FullDiskKeepsTheEarlierFileAndShowsTheIndentedSecondLine) {
  install({corvalinBoard(1)});
  const SmallDisk disk(path("disk"), "64k");
  // The test is skipped rather than failed where a small tmpfs cannot be mounted.
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not permitted here (needs root)";
  writeText("disk/full.bin", "the earlier, good file");
  // Filling the disk makes each of the four commands run out of space part-way through writing.
  disk.fill();
  for (const char* option : {"-o", "-d", "-dmcs", "-mcd"}) {
    const RunResult r = run(std::string(option) + " disk/full.bin");
    EXPECT_EQ(r.exitCode, 0) << option;
    EXPECT_EQ(r.err,
              "ERROR! The following file couldn't be created: disk/full.bin\n"
              " There is not enough space on the disk!\n\n" +
                  std::string(kInvalidLine))
        << option;
    EXPECT_EQ(readText("disk/full.bin"), "the earlier, good file") << option;
    EXPECT_EQ(r.out.find("SUCCESS!"), std::string::npos) << option;
    std::vector<std::string> names;
    // Only the filler and the earlier file may remain, so any temporary file written beside the
    // target must have been removed.
    for (const auto& entry : fs::directory_iterator(path("disk"))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "full.bin"})) << option;
  }
}

// A target that is no regular file is refused and left alone: a device (as
// root /dev/full is writable), a link to one, a folder.
TEST_P(ConsoleDumpTest, TargetsThatAreNoRegularFilesAreRefusedAndLeftAlone) {
  install({corvalinBoard(1)});
  // full.bin is a link to a device rather than a regular file.
  fs::create_symlink("/dev/full", path("full.bin"));
  fs::create_directories(path("Folder"));
  struct Case {
    std::string name;
    std::string reason;
  };
  for (const Case& c : {Case{"/dev/full", "\"/dev/full\" is not a regular file; it was left as it was."},
                        Case{"full.bin", "\"full.bin\" is not a regular file; it was left as it was."},
                        Case{"Folder", "\"Folder\" is a folder, not a file."}}) {
    for (const char* option : {"-o", "-d", "-dmcs", "-mcd"}) {
      const RunResult r = run(std::string(option) + " " + c.name);
      const bool backup = std::string(option) == "-o";
      EXPECT_EQ(r.exitCode, 0) << option << " " << c.name;
      // Only the backup (-o) adds the invalid-line message after the reason.
      EXPECT_EQ(r.err, "ERROR! The following file couldn't be created: " + c.name + "\n\n" + c.reason + "\n\n" +
                           (backup ? kInvalidLine : ""))
          << option << " " << c.name;
    }
  }
  // The device, the link and the folder all keep their type, and the folder stays empty.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_TRUE(fs::is_symlink(path("full.bin")));
  EXPECT_TRUE(fs::is_directory(path("Folder")));
  EXPECT_TRUE(fs::is_empty(path("Folder")));
}

TEST_P(ConsoleDumpTest, FileThatCannotBeCreated) {
  install({corvalinBoard(1)});
  // The nowhere folder does not exist, so every command fails to create its file.
  const std::string reason = ": No such file or directory.\n\n";
  struct Case {
    const char* line;
    std::string err;
  };
  const Case cases[] = {
      // The backup has no message of its own: the reason follows the
      // invalid-line message.
      {"-o nowhere/b.bin", std::string(kInvalidLine) + "\"nowhere/b.bin\"" + reason},
      {"-d nowhere/p.txt", "ERROR! The following file couldn't be created: nowhere/p.txt\n\n\"nowhere/p.txt\"" + reason},
      {"-dmcs nowhere/m.bin",
       "ERROR! The following file couldn't be created: nowhere/m.bin\n\n\"nowhere/m.bin\"" + reason},
      {"-mcd nowhere/t.bin", "ERROR! The following file couldn't be created: nowhere/t.bin\n\n\"nowhere/t.bin\"" + reason},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.line);
    EXPECT_EQ(r.exitCode, 0) << c.line;
    EXPECT_EQ(r.err, c.err) << c.line;
  }
}

// An existing file is replaced whole by a successful command.
TEST_P(ConsoleDumpTest, SuccessfulCommandReplacesAnEarlierFile) {
  install({corvalinBoard(1)});
  // An earlier file of 200000 bytes is longer than the 131072-byte flash, so an exact match proves
  // it was truncated and replaced rather than overwritten in place.
  writeText("backup.bin", std::string(200000, 'x'));
  const RunResult r = run("-o backup.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(readBytes("backup.bin"), original(0));
}

TEST_P(ConsoleDumpTest, LoadingACalibrationStructureIsRefusedAfterEarlierCommands) {
  install({corvalinBoard(1)});
  // -mcs is refused on its own as well, before anything is printed after the banner.
  RunResult r = run("-mcs x.bin");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, kInvalidLine);
  EXPECT_EQ(r.out, std::string(kBanner) + kPrompt);

  writeBiosFile("new.bin", corvalinBoard(1).image);
  // The backup before -mcs still runs, while the -k update queued before it is dropped. Only one
  // invalid-line message is printed.
  r = run("-o b.bin -k new.bin -mcs x.bin");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, kInvalidLine) << "one message";
  EXPECT_EQ(readBytes("b.bin"), original(0)) << "the backup ran first";
  EXPECT_EQ(image(0), original(0)) << "the update is withdrawn";
  EXPECT_TRUE(r.out.ends_with(kPrompt));
}

TVK_ON_EVERY_FLASH_PART(ConsoleDumpTest);

}  // namespace
}  // namespace tvk::e2e
