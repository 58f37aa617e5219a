// Which boards the console finds and starts on: excluded subsystems, no
// supported board at all, and a board that cannot be opened before one that
// can.
#include "console_fixture.h"

namespace tvk::e2e {
namespace {

// The exact text on standard error when no usable board is found, including its indented second
// line and the blank line after it.
constexpr const char* kNoHardware =
    "ERROR! No Tarvik graphics hardware supported by this\n"
    "       software was detected in your system.\n\n";

// A supported chip whose subsystem ID has the upper byte 0x90.
Board excludedBoard(unsigned bus) {
  Board b = corvalinBoard(bus);
  // The subsystem ID 0x90AB goes in the upper half and the vendor ID in the lower half, the same
  // layout corvalinBoard uses.
  b.image.subsystemWord = 0x90AB0000u | config::TVK_PCI_VENDOR_ID;
  return b;
}

class ConsoleDiscoveryTest : public ConsoleTest {};

TEST_P(ConsoleDiscoveryTest, WithoutASupportedBoardTheContextDoesNotOpen) {
  // Two machines: one with no boards at all, and one whose only board is excluded. Both must fail
  // the same way.
  for (const std::vector<Board>& boards : {std::vector<Board>{}, std::vector<Board>{excludedBoard(1)}}) {
    // A single bridge on bus 0 leads to bus 1, so an excluded board on bus 1 can still be reached
    // and must be skipped because of its subsystem.
    install(boards, {{0, 1, 1, 1}});
    const RunResult r = run("-q");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kNoHardware);
    EXPECT_EQ(r.out, std::string(kBanner) + kPrompt) << "the open failed before -q was read";
  }
}

TEST_P(ConsoleDiscoveryTest, ExcludedSubsystemIsNotListed) {
  // shown(1) is the board on bus 2. The scan lists only location 0x200, printed as 200.
  install({excludedBoard(1), corvalinBoard(2)});
  const RunResult r = run("-scan");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with(boardReport(shown(1)) +
                              "Device  Model\n------  -----\n\n"
                              "200     Tarvik Graphics Card, #CV-2-0001\n\n" +
                              kPrompt))
      << r.out;
}

TEST_P(ConsoleDiscoveryTest, BoardThatCannotBeOpenedIsReportedAndTheNextOneIsUsed) {
  Board broken = corvalinBoard(1);
  // A flash part the simulator cannot open, so reading this board's information fails.
  broken.flash = "none";
  install({broken, corvalinBoard(2)});
  const RunResult r = run("-q");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Graphics hardware information couldn't be obtained. (#10003)"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, std::string(kBanner) + kInitDatWarning + boardReport(shown(1)));
}

TEST_P(ConsoleDiscoveryTest, DeviceThatCannotBeOpenedStopsTheRun) {
  Board broken = corvalinBoard(1);
  broken.flash = "none";
  install({broken, corvalinBoard(2)});
  // The file matches the working board, but -dev 100 names the broken board on bus 1.
  writeBiosFile("new.bin", corvalinBoard(2).image);
  const RunResult r = run("-dev 100 -k new.bin");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.err.ends_with("ERROR! Graphics hardware information couldn't be obtained. (#10003)\n\n")) << r.err;
  EXPECT_EQ(r.out, std::string(kBanner) + kPrompt);
  // The working board on bus 2 is also left untouched: the run stops instead of moving on to
  // another device.
  EXPECT_EQ(image(1), original(1));
}

TVK_ON_EVERY_FLASH_PART(ConsoleDiscoveryTest);

}  // namespace
}  // namespace tvk::e2e
