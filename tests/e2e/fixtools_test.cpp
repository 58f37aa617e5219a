// The three fix tools end to end: the real programs on simulated machines in
// temporary folders, driven by scripts; the transcript, the screenshots and
// the flash images afterwards.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "platform.h"
#include "wizard_run.h"

namespace tvk::e2e {
namespace {

constexpr std::size_t kPinsAt = 0x7800;  // the image builder's PINS offset
// The confirmation box's exact text, used whenever no option-specific paragraph is added.
constexpr const char* kConfirm =
    "The BIOS (\"Basic Input/Output System\") of your Tarvik graphics hardware is about to be changed.\n\nContinue?";
// The refusal text for a BIOS that is too old; the minimum version, such as "1.3 ", goes between
// kGateStart and kGateEnd.
constexpr const char* kGateStart =
    "The BIOS version detected on your Tarvik graphics card isn't recent enough. \nThis program can't continue.\n\n"
    "Before running this program again, update your graphics card with BIOS\nversion ";
constexpr const char* kGateEnd =
    "or later.\n\nFor information on how to do this, see the \"Readme\" file included with this program.";

// Home page placeholders of Ostrelo and Lirenza (dialog units).
const Pixels kLink1 = inShot(110, 119, 228, 14);
// The second link sits 19 dialog units below the first; if it is yellow, a second board can be
// selected.
const Pixels kLink2 = inShot(110, 138, 228, 14);

class FixToolTest : public ConsoleTest {
 protected:
  // Writes init.dat only when it is missing and wanted, writes the script, then runs the program
  // in the test folder. Passing false leaves init.dat out so its absence can be tested.
  WizardRun tool(const std::string& program, const std::string& script, bool initDat = true) const {
    if (initDat && !exists("init.dat")) writeText("init.dat", "; no names\n");
    writeText("script.txt", script);
    return runWizardProgram(program, path(""));
  }

  // The bytes of board i that differ from the image as built.
  std::set<std::size_t> changedBytes(std::size_t i) const {
    const Bytes before = original(i), after = image(i);
    std::set<std::size_t> changed;
    for (std::size_t at = 0; at < before.size(); ++at)
      if (before[at] != after[at]) changed.insert(at);
    return changed;
  }

  // What programming may change besides the option: the PINS checksum, the
  // programming date and counter, and the ROM checksum.
  std::set<std::size_t> programmingBytes(std::size_t i) const {
    // The ROM's length in 512-byte blocks gives its end; the last ROM byte is the one that
    // balances the ROM checksum.
    const std::size_t romEnd = std::size_t{board(i).image.romBlocks} * 512;
    // PINS bytes 6–7 hold the date, 8–9 the counter and 511 the checksum, which assumes a 512-byte
    // structure.
    return {kPinsAt + 6, kPinsAt + 7, kPinsAt + 8, kPinsAt + 9, kPinsAt + 511, romEnd - 1};
  }

  // Every changed byte must be allowed; the option byte must really have changed, and the stamp
  // must carry today's date and a counter one higher.
  void expectOnlyOptionAndStampChanged(std::size_t i, std::size_t optionByte) const {
    std::set<std::size_t> allowed = programmingBytes(i);
    allowed.insert(kPinsAt + optionByte);
    for (std::size_t at : changedBytes(i)) EXPECT_TRUE(allowed.contains(at)) << "byte " << at << " changed";
    EXPECT_TRUE(changedBytes(i).contains(kPinsAt + optionByte));
    EXPECT_EQ(pinsWord(image(i), 6), todaysDateWord());
    EXPECT_EQ(pinsWord(image(i), 8), pinsWord(original(i), 8) + 1) << "the counter counts the programming";
  }
};

TVK_ON_EVERY_FLASH_PART(FixToolTest);

// Takes the board by value and returns it with the product and version set, so a board can be
// built for each version gate.
Board withVersion(Board b, const std::string& product, int major, int minor) {
  b.image.productId = product;
  b.image.versionMajor = static_cast<std::uint8_t>(major);
  b.image.versionMinor = static_cast<std::uint8_t>(minor);
  return b;
}

TEST_P(FixToolTest, OneBoardSwitchesTheLogoFixOnWithModeOneHundredOneBack) {
  Board b = withVersion(corvalinBoard(1), "R20", 1, 3);
  // 0x2B = 0010 1011: bit 5 set and bit 6 clear.
  b.image.pinsByte160 = 0x2B;  // mode 101h disabled, the fix off
  install({b});
  // "move" hovers over control 2021, which should show a hand cursor, before it is clicked; the
  // program then waits for page 3 and clicks 2026 there.
  const WizardRun run =
      tool("ostrelo", "shot home.png\nmove 2021\nclick 2021\nanswer yes\nwait-page 3\nshot restart.png\nclick 2026\n");
  EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 2, 3}));
  ASSERT_EQ(run.of("box").size(), 1u);
  const json box = run.of("box")[0];
  EXPECT_EQ(box["caption"], "Tarvik System Logo Fix");
  EXPECT_EQ(box["icon"], "warning");
  EXPECT_EQ(box["buttons"], "yesno");
  EXPECT_EQ(box["text"],
            "The BIOS (\"Basic Input/Output System\") of your Tarvik graphics hardware is about to be changed.\n\n"
            "The previously disabled VESA display mode 101h (640 x 480 resolution, 256 colors) will be enabled\n"
            "and reconfigured.\n\nContinue?\n");
  EXPECT_EQ(run.of("cursor").at(0)["shape"], "hand");
  EXPECT_FALSE(run.of("progress").empty());
  EXPECT_EQ(run.of("restart").size(), 1u) << "recorded, not carried out";
  EXPECT_NE(run.result.err.find("not carried out on a simulated machine"), std::string::npos);

  // 0x2B with bit 5 cleared gives 0x0B, and setting bit 6 gives 0x4B.
  EXPECT_EQ(pinsByte(image(0), 160), 0x4B) << "bit 5 cleared, bit 6 set, the rest kept";
  expectOnlyOptionAndStampChanged(0, 160);

  const Picture home = readPng(path("home.png"));
  ASSERT_GT(home.width, 0u);
  EXPECT_TRUE(home.yellowIn(kLink1.left, kLink1.top, kLink1.right, kLink1.bottom));
  // The second link's rectangle is clipped to the screenshot's height before it is sampled.
  EXPECT_FALSE(home.yellowIn(kLink2.left, kLink2.top, kLink2.right, std::min<int>(kLink2.bottom, home.height)))
      << "one board: no link to select another";
}

TEST_P(FixToolTest, DisablingAfterwardsLeavesModeOneHundredOneOn) {
  Board b = withVersion(corvalinBoard(1), "R60", 0, 1);  // disabling is never gated
  b.image.pinsByte160 = 0x41;
  install({b});
  const WizardRun run = tool("ostrelo", "click 2021\nanswer yes\nwait-page 3\nclose\n");
  ASSERT_EQ(run.of("box").size(), 1u) << run.result.err;
  EXPECT_EQ(run.of("box")[0]["text"], kConfirm);
  // From 0x41 only bit 6 is cleared, leaving 0x01; bit 5 stays clear, so mode 101h stays enabled.
  EXPECT_EQ(pinsByte(image(0), 160), 0x01);
  expectOnlyOptionAndStampChanged(0, 160);
  EXPECT_TRUE(run.of("restart").empty());
}

TEST_P(FixToolTest, DecliningChangesNothing) {
  Board b = corvalinBoard(1);
  b.image.pinsByte161 = 0x41;
  install({b});
  const WizardRun run = tool("lirenza", "click 2021\nanswer no\nshot after.png\nclose\n");
  // After "no" the wizard stays on page 0, nothing is programmed, and the run still exits with 1.
  EXPECT_EQ(run.pages(), std::vector<int>{0});
  ASSERT_EQ(run.of("box").size(), 1u);
  EXPECT_EQ(run.of("box")[0]["text"], kConfirm);
  EXPECT_EQ(image(0), original(0));
  EXPECT_EQ(run.result.exitCode, 1);
}

TEST_P(FixToolTest, RefusedEnableTellsTheMinimumAndEndsWithTheFlashUnchanged) {
  struct Case {
    const char* program;
    const char* product;
    int major, minor;
    const char* minimum;
  };
  // Each version is just below its minimum: ostrelo's R20 needs 1.3, and lirenza needs 1.5 for R40
  // and 1.7 for R60.
  for (const Case& c : {Case{"ostrelo", "R20", 1, 2, "1.3 "}, Case{"lirenza", "R40", 1, 4, "1.5 "},
                        Case{"lirenza", "R60", 0, 9, "1.7 "}}) {
    install({withVersion(corvalinBoard(1), c.product, c.major, c.minor)});
    const WizardRun run = tool(c.program, "click 2021\nanswer ok\n");
    EXPECT_EQ(run.pages(), std::vector<int>{0}) << c.program;
    ASSERT_EQ(run.of("box").size(), 1u) << run.result.err;
    EXPECT_EQ(run.of("box")[0]["text"], std::string(kGateStart) + c.minimum + kGateEnd);
    EXPECT_EQ(run.of("box")[0]["icon"], "warning");
    EXPECT_EQ(run.result.exitCode, 1);
    // Being refused at the gate still ends with exit code 1, but the flash is not touched.
    EXPECT_EQ(image(0), original(0));
  }
}

TEST_P(FixToolTest, DorvanR60NeedsOnePointFiveOtherChipsOnePointOne) {
  Board dorvan = withVersion(corvalinBoard(1), "R60", 1, 4);
  dorvan.image.deviceId = config::TVK_DEVID_DORVAN;
  // Sets byte 417 of the Dorvan board's structure; the same R60 1.4 BIOS is then gated at 1.5
  // instead of 1.1.
  dorvan.image.pinsByte417 = 3;
  install({dorvan});
  WizardRun run = tool("ostrelo", "click 2021\nanswer ok\n");
  ASSERT_EQ(run.of("box").size(), 1u) << run.result.err;
  EXPECT_EQ(run.of("box")[0]["text"], std::string(kGateStart) + "1.5 " + kGateEnd);

  // The same R60 1.4 BIOS on the Corvalin chip passes the gate and is programmed.
  install({withVersion(corvalinBoard(1), "R60", 1, 4)});
  run = tool("ostrelo", "click 2021\nanswer yes\nwait-page 3\nclose\n");
  EXPECT_EQ(run.of("box").at(0)["text"], kConfirm) << "1.4 is enough on another chip";
  EXPECT_EQ(pinsByte(image(0), 160), 0x40);
}

TEST_P(FixToolTest, TwoBoardsTheSelectedBoardsStateIsSwitched) {
  Board first = corvalinBoard(1, 1), second = corvalinBoard(2, 2);
  first.image.pinsByte160 = 0x00;   // mode 101h enabled
  second.image.pinsByte160 = 0x10;  // bit 4 alone: disabled
  install({first, second});
  const WizardRun run = tool("vandrel",
                             "shot home.png\nclick 2021\nshot cards.png\nclick 2102\nwait-page 0\nclick 2022\n"
                             "answer yes\nwait-page 3\nclose\n");
  EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 1, 0, 2, 3}));
  ASSERT_EQ(run.of("box").size(), 1u);
  EXPECT_EQ(run.of("box")[0]["text"], kConfirm);
  EXPECT_EQ(image(0), original(0));
  // 0x10 is taken as disabled, so the link enabled it by clearing bit 4, giving 0x00.
  EXPECT_EQ(pinsByte(image(1), 160), 0x00) << "the second board was disabled, so its link enabled it";
  expectOnlyOptionAndStampChanged(1, 160);
  const Picture home = readPng(path("home.png"));
  // Vandrel's second link sits lower than in the other two tools.
  const Pixels link2 = inShot(110, 151, 228, 14);  // Vandrel's
  EXPECT_TRUE(home.yellowIn(link2.left, link2.top, link2.right, std::min<int>(link2.bottom, home.height)));
}

TEST_P(FixToolTest, LirenzaKeepsTheTvStandard) {
  for (std::uint8_t before : {std::uint8_t{0x01}, std::uint8_t{0x00}, std::uint8_t{0xBF}}) {
    Board b = withVersion(corvalinBoard(1), "R40", 2, 0);
    b.image.pinsByte161 = before;
    install({b});
    const WizardRun run = tool("lirenza", "click 2021\nanswer yes\nwait-page 3\nclose\n");
    // Only bit 6 is set and the other bits are kept, so 0x01 becomes 0x41, 0x00 becomes 0x40 and
    // 0xBF becomes 0xFF.
    EXPECT_EQ(pinsByte(image(0), 161), before | 0x40) << run.result.err;
    expectOnlyOptionAndStampChanged(0, 161);
  }
}

TEST_P(FixToolTest, FailingBoardsAreShownAndDropped) {
  Board broken = corvalinBoard(1, 1), noPart = corvalinBoard(2, 2), good = corvalinBoard(3, 3);
  broken.image.breakage = imagebuilder::Breakage::PinsChecksum;
  noPart.flash = "none";
  install({broken, noPart, good});
  // One "ok" for each failing board's box, then a screenshot of the home page with the remaining
  // board.
  const WizardRun run = tool("ostrelo", "answer ok\nanswer ok\nshot home.png\nclose\n");
  EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
  ASSERT_EQ(run.of("box").size(), 2u) << run.result.err;
  const std::string name = "Tarvik Graphics Card";
  EXPECT_EQ(run.of("box")[0]["text"],
            name + "\n\nGraphics hardware information couldn't be obtained.\nThe product information structure in the "
                "current BIOS is unrecognizable.");
  EXPECT_EQ(run.of("box")[0]["icon"], "error") << "no serial number: the structure was not read";
  const std::string second = run.of("box")[1]["text"];
  // The second box must start with this text; what follows "(#1" is not checked.
  EXPECT_EQ(second.rfind(name + "\n\nGraphics hardware information couldn't be obtained. (#1", 0), 0u) << second;
  const Picture home = readPng(path("home.png"));
  EXPECT_FALSE(home.yellowIn(kLink2.left, kLink2.top, kLink2.right, std::min<int>(kLink2.bottom, home.height)))
      << "one board kept";
  // The script never starts a change, so the good board's flash must stay as built.
  EXPECT_EQ(image(2), original(2));
}

TEST_P(FixToolTest, AllBoardsFailingShowOneBoxEachAndNoWizard) {
  Board a = corvalinBoard(1, 1), b = corvalinBoard(2, 2);
  a.image.breakage = imagebuilder::Breakage::PinsChecksum;
  b.image.breakage = imagebuilder::Breakage::PinsChecksum;
  install({a, b});
  const WizardRun run = tool("lirenza", "answer ok\nanswer ok\n");
  EXPECT_EQ(run.of("box").size(), 2u) << run.result.err;
  EXPECT_TRUE(run.pages().empty());
  // Only the low 8 bits of an exit code reach the caller: 20004 & 0xFF = 36.
  EXPECT_EQ(run.result.exitCode, 20004 & 0xFF) << "the last initialisation's result";
}

TEST_P(FixToolTest, ElmiraBoardsAreNotOffered) {
  install({elmiraBoard(1, 0, true), corvalinBoard(2)});
  WizardRun run = tool("vandrel", "shot home.png\nclose\n");
  EXPECT_EQ(run.pages(), std::vector<int>{0}) << run.result.err;
  const Picture home = readPng(path("home.png"));
  const Pixels link2 = inShot(110, 151, 228, 14);
  // With an Elmira board and a Corvalin board, Vandrel shows no second link, so only the Corvalin
  // board is offered.
  EXPECT_FALSE(home.yellowIn(link2.left, link2.top, link2.right, std::min<int>(link2.bottom, home.height)));

  install({elmiraBoard(1, 0, true)});
  // With only an Elmira board, no supported board is found, and the program shows one box and
  // exits with 1.
  run = tool("ostrelo", "answer ok\n");
  ASSERT_EQ(run.of("box").size(), 1u) << run.result.err;
  EXPECT_EQ(run.of("box")[0]["text"],
            "No Tarvik graphics hardware supported by this software was detected in your system.");
  EXPECT_EQ(run.result.exitCode, 1);
}

TEST_P(FixToolTest, FailedProgrammingIsToldAndNotReportedAsSuccess) {
  Board b = corvalinBoard(1);
  // The simulated part's busy flag never clears, so programming cannot finish.
  b.faults = R"({"busyStuck": true})";
  install({b});
  const WizardRun run = tool("vandrel", "click 2022\nanswer yes\nanswer ok\n");
  // The wizard never reaches page 3, and the second box reports the failure; the run exits with 0.
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 2}));
  ASSERT_EQ(run.of("box").size(), 2u) << run.result.err;
  EXPECT_EQ(std::string(run.of("box")[1]["text"]).rfind(
                "The BIOS of your Tarvik graphics hardware couldn't be updated.", 0),
            0u);
  EXPECT_EQ(run.result.exitCode, 0);
}

TEST_P(FixToolTest, MoreThanFiveBoardsAreShownFiveAtATime) {
  std::vector<Board> boards;
  for (unsigned i = 1; i <= 7; ++i) boards.push_back(corvalinBoard(i, static_cast<std::uint16_t>(i)));
  // Byte 161 at 0x41 means the fix is on, so this tool switches it off for the seventh board.
  boards[6].image.pinsByte161 = 0x41;  // the seventh has the fix on
  install(boards);
  // The turn link sits on the back link's row, left of it.
  const Pixels turn = inShot(100, 145, 200, 14);
  // click-at uses screen coordinates to hit the turn link, which shows the sixth and seventh
  // boards; 2102 then picks one and returns to page 0.
  const WizardRun run = tool("lirenza",
                             "click 2022\nshot first.png\nclick-at 200 242\nshot second.png\nclick 2102\n"
                             "wait-page 0\nclick 2021\nanswer yes\nwait-page 3\nclose\n");
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 1, 0, 2, 3})) << run.result.err;
  // Clearing bit 6 turns 0x41 into 0x01, and the first six boards stay as they were built.
  EXPECT_EQ(pinsByte(image(6), 161), 0x01) << "the seventh board's fix was switched off";
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(image(i), original(i));
  const Picture first = readPng(path("first.png"));
  EXPECT_TRUE(first.yellowIn(turn.left, turn.top, turn.right, turn.bottom));
}

TEST_P(FixToolTest, MissingInitDatIsToldWhenTheHomePageStarts) {
  install({corvalinBoard(1)});
  // Passing false leaves init.dat out, so the program shows this information box and then carries
  // on.
  const WizardRun run = tool("vandrel", "answer ok\nclose\n", false);
  ASSERT_EQ(run.of("box").size(), 1u) << run.result.err;
  EXPECT_EQ(run.of("box")[0]["text"],
            "The \"init.dat\" file containing device names couldn't be opened.\nAs a result the name of your Tarvik "
            "product couldn't be determined but this\nprogram will otherwise continue normally.\n");
  EXPECT_EQ(run.of("box")[0]["icon"], "information");
  EXPECT_EQ(run.of("box")[0]["caption"], "Tarvik VBE Setup");
  EXPECT_EQ(run.result.exitCode, 1);
}

TEST_P(FixToolTest, AnotherFlashToolRunningEndsWithMessageOneHundred) {
  install({corvalinBoard(1)});
  // Named objects are created under the test folder; the mutex created below and the tool's own
  // lookup both go through the same platform layer.
  setenv("TVK_OBJECT_DIR", path("objects").c_str(), 1);
  auto& os = platform::hostPlatform();
  bool exists = true;
  auto* held = os.createMutex("TVK_FLASH_TOOLS_MUTEX_NAME", &exists);
  // A false `exists` means the test created the mutex and now holds it, so the tool finds it
  // taken.
  ASSERT_FALSE(exists);
  // With an empty script, the tool writes its message to stderr, shows no page and exits with 1.
  const WizardRun run = tool("ostrelo", "");
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_NE(run.result.err.find("Tarvik System Logo Fix: Other software may be using your Tarvik graphics "
                                "hardware.\n\nTo run this program, close any other program"),
            std::string::npos)
      << run.result.err;
  EXPECT_TRUE(run.pages().empty());
  // The handle is closed and the variable unset, so later tests no longer see the mutex or the
  // object folder.
  os.closeHandle(held);
  unsetenv("TVK_OBJECT_DIR");
}

}  // namespace
}  // namespace tvk::e2e
