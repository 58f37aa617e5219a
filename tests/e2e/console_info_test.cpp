// The console's command line and its information commands, run by the real
// utility on simulated machines: what is refused, the board report (-q), the
// product information on the screen (-ds), the board list (-scan) and the
// board names of init.dat.
#include <cstdio>

#include "console_fixture.h"

namespace tvk::e2e {
namespace {

class ConsoleLineTest : public ConsoleTest {};

TEST_P(ConsoleLineTest, RefusedLinesRunNothingAndPromptUnlessAQueryWasAccepted) {
  install({corvalinBoard(1)});
  struct Case {
    const char* line;
    bool prompt;
  };
  const Case cases[] = {
      {" ", true},                                   // the default device, then an empty token
      {"-q ", false},                                // a line ending in a space
      {"-q -bogus", false},                          // -q was accepted before the bad word
      {"-q -q", false},                              // a kind twice
      {"-tvout secam", true},                        // not a TV standard: read as an option
      {"-dev xyz -q", true},                         // not hexadecimal: the first option is dropped
      {"-q -ds -scan -fake -force -x -y", true},     // nine tokens with the default device
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.line);
    EXPECT_EQ(r.exitCode, 0) << c.line;
    // The message, then one line on what was wrong.
    EXPECT_EQ(r.err.rfind(kInvalidLine, 0), 0u) << c.line;
    EXPECT_EQ(count(r.err, "\n"), 4u) << r.err;
    EXPECT_TRUE(r.err.ends_with(" Type \"quellar -h\" for help.\n\n")) << r.err;
    EXPECT_EQ(r.out, std::string(kBanner) + (c.prompt ? kPrompt : "")) << c.line;
  }
  EXPECT_EQ(image(0), original(0)) << "nothing is programmed";
}

TEST_P(ConsoleLineTest, QueryPrintsTheReportAndEndsWithoutWaiting) {
  install({corvalinBoard(1)});
  for (const char* line : {"-q", "/Q"}) {
    const RunResult r = run(line);
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_EQ(r.err, "") << line;
    EXPECT_EQ(r.out, std::string(kBanner) + kInitDatWarning + boardReport(shown(0))) << line;
  }
}

TEST_P(ConsoleLineTest, OptionWithoutItsFileAfterTheDefaultDeviceIsDropped) {
  install({corvalinBoard(1)});
  const RunResult r = run("-k");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kBanner) + kPrompt);
  EXPECT_EQ(image(0), original(0));
}

TEST_P(ConsoleLineTest, ScanListsEveryBoardWithOneInitDatWarning) {
  install({corvalinBoard(1, 1), corvalinBoard(2, 2)});
  const RunResult r = run("-scan");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kBanner) + kInitDatWarning + boardReport(shown(0)) +
                       "Device  Model\n------  -----\n\n"
                       "100     Tarvik Graphics Card, #CV-1-0001\n"
                       "200     Tarvik Graphics Card, #CV-2-0001\n"
                       "\n" +
                       kPrompt);
}

TEST_P(ConsoleLineTest, ShowPinsPrintsTheParameterTextAfterTheReport) {
  install({corvalinBoard(1)});
  const RunResult r = run("-ds");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  const std::string head = std::string(kBanner) + kInitDatWarning + boardReport(shown(0));
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  const std::string text = r.out.substr(head.size());
  EXPECT_EQ(text.rfind("Fill:\t0\t511\t0xFF\n\n0\t2\t0x412E\n", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("\n:FileType\t\tCorvalin\n:PCBInfo\t\t123-01\n:SubSystemVendorID\t0x00017A11\n" +
                             std::string(kPrompt)))
      << text;
}

// The key of a board in init.dat.
std::string nameKey(const Board& b) {
  char key[16];
  std::snprintf(key, sizeof key, "%04X.%08X", static_cast<unsigned>(b.image.deviceId),
                static_cast<unsigned>(b.subsystem()));
  return key;
}

TEST_P(ConsoleLineTest, InitDatNamesBoardsByTheirKeys) {
  std::vector<Board> boards;
  for (unsigned bus = 1; bus <= 5; ++bus) boards.push_back(corvalinBoard(bus, static_cast<std::uint16_t>(bus)));
  install(boards);
  const std::string longName(80, 'L');
  const std::string tail = "Tail " + std::string(53, 'n');
  const std::string longComment = ";" + std::string(127, 'c');  // 128 characters: one line of its own
  const std::string lines[] = {
      "; device names",
      nameKey(board(0)) + " Board X",        // key, one space, name
      nameKey(board(1)) + "  Spaced",        // two spaces: the name starts with one
      " " + nameKey(board(2)) + " Indented",  // a blank first: the name starts as far in
      longComment + nameKey(board(3)) + " " + tail,  // 200 characters: the rest is read as the next line
      nameKey(board(4)) + " " + longName,    // cut to 63 characters
  };
  std::string initDat;
  for (const std::string& line : lines) initDat += line + "\n";
  writeText("init.dat", initDat);
  ASSERT_EQ(longComment.size() + nameKey(board(3)).size() + 1 + tail.size(), 200u);

  const RunResult r = run("-scan");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  Shown first = shown(0);
  first.model = "Board X";
  EXPECT_EQ(r.out, std::string(kBanner) + boardReport(first) +
                       "Device  Model\n------  -----\n\n"
                       "100     Board X, #CV-1-0001\n"
                       "200      Spaced, #CV-2-0001\n"
                       "300      Indented, #CV-3-0001\n"
                       "400     " + tail + ", #CV-4-0001\n"
                       "500     " + longName.substr(0, 63) + ", #CV-5-0001\n"
                       "\n" + kPrompt);
}

TVK_ON_EVERY_FLASH_PART(ConsoleLineTest);

}  // namespace
}  // namespace tvk::e2e
