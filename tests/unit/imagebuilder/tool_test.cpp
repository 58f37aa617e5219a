// The tvkimage command line: files it writes, options it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_reader.h"
#include "tool.h"
#include "tool_fixture.h"
#include "tvk_config.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace tvk::imagetest;
using tvk::imagetool::kExitFailure;
using tvk::imagetool::kExitOk;
using tvk::imagetool::kExitUsage;

TEST_F(Tool, BuildWritesFlashImageWithTheGivenFields) {
  const std::string file = path("board.bin");
  ASSERT_EQ(run({"build", "--device-id", "0x0E41", "--product-id", "R60", "--bios-version",
                 "2.1.5", "--label=B02", "--serial", "EL-77", "--pcb", "1000-3", "--date",
                 "2009-03-14", "--counter", "41", "--pins148", "0x80", "--pins160", "0x70",
                 "--pins161", "0x40", "--pins417", "17", "--strap0", "0xCAFEF00D", "--strap1",
                 "7", "--subsystem", "0x2C217A11", "-o", file}),
            kExitOk)
      << err_.str();
  const Bytes img = read(file);
  ASSERT_EQ(img.size(), 131072u);
  const std::size_t p = le16(img, 0x18);
  EXPECT_EQ(le16(img, p + 6), 0x0E41);
  // --bios-version 2.1.5 packs as 0x0521: build 5 in the high byte, major 2 in bits 4 to 7, minor
  // 1 in bits 0 to 3.
  EXPECT_EQ(le16(img, p + 0x12), 0x0521);
  EXPECT_EQ(text(img, p + 24, 3), "R60");
  EXPECT_EQ(decodeLabel(img), std::optional<std::string>("B02"));

  const std::size_t pins = le16(img, 0x7FFC);
  EXPECT_EQ(le16(img, pins + 2), 1024) << "Elmira default";
  EXPECT_EQ(le16(img, pins + 6), 0x126E);
  EXPECT_EQ(le16(img, pins + 8), 41);
  // For this device the serial sits at PINS offset 22 and the PCB word at 44, as in the
  // ElmiraDefaults layout case.
  EXPECT_EQ(text(img, pins + 22, 16), "EL-77");
  // "1000-3" packs as 1000 << 4 | 3. A board number of 4096 would no longer fit the 16-bit word,
  // which is why "4096-0" is refused below.
  EXPECT_EQ(le16(img, pins + 44), (1000 << 4) | 3);
  EXPECT_EQ(img[pins + 160], 0x70);
  EXPECT_EQ(img[pins + 161], 0x40);
  EXPECT_EQ(img[pins + 417], 17);
  // The strap and subsystem values land in the tail words at size-16, size-12 and size-8.
  EXPECT_EQ(le32(img, 131072 - 16), 0xCAFEF00Du);
  EXPECT_EQ(le32(img, 131072 - 12), 7u);
  EXPECT_EQ(le32(img, 131072 - 8), 0x2C217A11u);
  EXPECT_EQ(byteSum(img, 0, img[2] * 512u), 0);
}

TEST_F(Tool, BuildReplacesAnExistingFileWholly) {
  const std::string file = path("bios.bin");
  ASSERT_EQ(run({"build", "-o", file}), kExitOk) << err_.str();
  EXPECT_EQ(fs::file_size(file), 131072u);
  // The second build writes a 64 KB image over the 131072-byte file, and the file must shrink to
  // 65536 bytes with nothing of the old one left.
  ASSERT_EQ(run({"build", "--size", "64k", "--pins-length", "1024", "--output", file}), kExitOk)
      << err_.str();
  const Bytes img = read(file);
  ASSERT_EQ(img.size(), 65536u);
  EXPECT_EQ(le16(img, le16(img, 0x7FFC) + 2), 1024);
  // Only bios.bin may remain in the folder after the two builds.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST_F(Tool, BrokenChecksumsReachTheFile) {
  ASSERT_EQ(run({"build", "--break", "rom-checksum", "-o", path("rom.bin")}), kExitOk);
  ASSERT_EQ(run({"build", "--break", "pins-checksum", "-o", path("pins.bin")}), kExitOk);
  const Bytes rom = read(path("rom.bin"));
  const Bytes pins = read(path("pins.bin"));
  EXPECT_NE(byteSum(rom, 0, rom[2] * 512u), 0);
  // Sums 512 bytes from the PINS pointer of the default build.
  EXPECT_NE(byteSum(pins, le16(pins, 0x7FFC), 512), 0);
}

TEST_F(Tool, RefusedOptionsExitTwoAndLeaveTheFileAlone) {
  const std::string file = path("keep.bin");
  // Sentinel text that shows no refused run opened the output file.
  std::ofstream(file) << "untouched";
  const std::vector<std::vector<std::string>> refused = {
      {"build"},                                       // no output
      {"build", "--frobnicate", "-o", file},           // unknown option
      {"build", "-o"},                                 // missing value
      {"build", "stray", "-o", file},                  // positional argument
      {"build", "--pins-length", "700", "-o", file},   // refused by the layout
      {"build", "--pins-length", "0x10000", "-o", file},
      {"build", "--device-id", "12ab", "-o", file},
      {"build", "--bios-version", "16.0.0", "-o", file},
      {"build", "--bios-version", "1.0", "-o", file},
      {"build", "--bios-version", "1.0.0.0", "-o", file},
      {"build", "--date", "1999-12-31", "-o", file},
      {"build", "--pcb", "4096-0", "-o", file},
      {"build", "--mcs", "maybe", "-o", file},
      {"build", "--size", "96k", "-o", file},
      {"build", "--break", "everything", "-o", file},
      {"build", "--zero-signature=yes", "-o", file},
      {"build", "--size", "64k", "--subsystem", "1", "-o", file},
      {"build", "--serial", "01234567890123456", "-o", file},
      {"build", "--pins417", "256", "-o", file},
      {"mangle", "-o", file},
      {},
  };
  // Each refused argument list must exit with the usage code and print the usage line to the error
  // stream. The joined line names the case in a failure.
  for (const auto& args : refused) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(run(args), kExitUsage) << line;
    EXPECT_NE(err_.str().find("usage: tvkimage"), std::string::npos) << line;
  }
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
}

TEST_F(Tool, UnwritableOutputFailsWithoutLeavingFiles) {
  const std::string file = (dir_ / "missing" / "out.bin").string();
  // The output folder doesn't exist, so writing fails. The tool must exit with the failure code,
  // say why, and leave dir_ empty.
  EXPECT_EQ(run({"build", "-o", file}), kExitFailure);
  EXPECT_FALSE(err_.str().empty());
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Tool, HelpGoesToStandardOutput) {
  EXPECT_EQ(run({"help"}), kExitOk);
  EXPECT_NE(out_.str().find("build"), std::string::npos);
  EXPECT_EQ(run({"build", "--help"}), kExitOk);
  EXPECT_NE(out_.str().find("--pins-version"), std::string::npos);
  // Both help requests must write to the output stream and leave the error stream empty.
  EXPECT_TRUE(err_.str().empty());
}

TEST(ToolNumbers, DecimalAndHexWithinRange) {
  using tvk::imagetool::parseNumber;
  // parseNumber takes decimal or 0x/0X hex up to the given maximum. It returns nullopt for empty
  // text, a bare prefix, a sign, a blank, stray characters, or a value above the maximum, such as
  // "4096" against 4095.
  EXPECT_EQ(parseNumber("4095", 4095), std::optional<std::uint64_t>(4095));
  EXPECT_EQ(parseNumber("0x0c10", 0xFFFF), std::optional<std::uint64_t>(0x0C10));
  EXPECT_EQ(parseNumber("0XFF", 0xFF), std::optional<std::uint64_t>(0xFF));
  for (const char* bad : {"", "0x", "-1", "+1", "12ab", "0x1g", " 1", "4096"})
    EXPECT_EQ(parseNumber(bad, 4095), std::nullopt) << bad;
}

#if !defined(_WIN32)
// The program itself: its exit code and streams as a script sees them.
TEST_F(Tool, ProgramExitsTwoOnABadOption) {
  // Runs the built binary through the shell, sending its two streams to separate files.
  const std::string command = std::string(TVKIMAGE_PATH) + " build --nonsense > " +
                              path("out.txt") + " 2> " + path("err.txt");
  const int status = std::system(command.c_str());
  // Checks for a normal exit first, because WEXITSTATUS has meaning only then.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // A bad option must print nothing to standard output and something to standard error.
  EXPECT_EQ(fs::file_size(path("out.txt")), 0u);
  EXPECT_GT(fs::file_size(path("err.txt")), 0u);
}
#endif

}  // namespace
