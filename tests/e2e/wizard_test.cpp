// The utility's wizard, end to end: the real program on simulated machines
// in temporary folders, driven by scripts; the transcript, the screenshots
// and the flash images afterwards.
#include <png.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console_fixture.h"
#include "wizard_run.h"
#include "platform.h"

namespace tvk::e2e {
namespace {

using nlohmann::json;

// Caption expected on the wizard's message boxes.
constexpr const char* kCaption = "Quellar - Tarvik BIOS Update Utility";
// The first paragraph of the confirmation box is one of these three, chosen by how the file's
// version compares with the board's; the cases at 530 pin down which comparison gives which.
constexpr const char* kChanged =
    "The BIOS (\"Basic Input/Output System\") of your Tarvik graphics\nhardware is about to be changed.";
constexpr const char* kSame =
    "The BIOS (\"Basic Input/Output System\") of your Tarvik graphics\nhardware is about to be replaced with a same "
    "version.";
constexpr const char* kOlder =
    "The BIOS (\"Basic Input/Output System\") of your Tarvik graphics\nhardware is about to be replaced with an "
    "older version.";

// Copies the board's own image options, so the file differs from the board only in its version
// fields. The casts keep the low eight bits; every value used here is below 256.
ImageOptions versionOf(const Board& b, int major, int minor, int build, const std::string& label) {
  ImageOptions o = b.image;
  o.versionMajor = static_cast<std::uint8_t>(major);
  o.versionMinor = static_cast<std::uint8_t>(minor);
  o.versionBuild = static_cast<std::uint8_t>(build);
  o.versionLabel = label;
  return o;
}

// Builds the expected text of the confirmation box. For a board at 1.2 build 3 STD and a file at
// 1.3 build 0 STD, the two lines read "..., version 1.2 - 3 STD" and "..., version 1.3 - 0 STD".
// An empty label leaves a trailing space after the build number.
std::string confirmation(const char* first, const Board& b, const ImageOptions& file) {
  const auto line = [](const ImageOptions& o) {
    return o.productId + ", version " + std::to_string(o.versionMajor) + "." + std::to_string(o.versionMinor) +
           " - " + std::to_string(o.versionBuild) + " " + o.versionLabel;
  };
  return std::string(first) + "\n\nCurrent Tarvik BIOS information :  " + line(b.image) +
         "\nTarvik BIOS file information :  " + line(file) + "\n\nContinue?";
}

// Builds on ConsoleTest's folder and board helpers. Every wizard run rewrites script.txt, so the
// runs within one test are independent scripts on the same folder.
class WizardTest : public ConsoleTest {
 protected:
  WizardRun wizard(const std::string& script, bool scripted = true) const {
    // init.dat is written only when the flag is set and the file is absent, so a test must clear
    // the flag before its first run for the file to stay missing.
    if (withInitDat_ && !exists("init.dat")) writeText("init.dat", "; no names\n");
    writeText("script.txt", script);
    // path("") ends with a separator, as runWizardProgram needs in order to append file names.
    return runWizardProgram("quellar", path(""), scripted);
  }

  // Runs an update from `file` answered with `answer`, closing the wizard
  // on the restart page after a Yes.
  WizardRun update(const std::string& file, const std::string& answer) const {
    // The script clicks control 1012, answers the open dialog with the file, then answers the
    // confirmation box.
    std::string script = "click 1012\nopen " + file + "\nanswer " + answer + "\n";
    // After Yes the script waits for page 4, so the close cannot arrive while programming is still
    // running. After No the wizard stays on page 0, so it closes at once.
    if (answer == "yes") script += "wait-page 4\nclose\n";
    else script += "close\n";
    return wizard(script);
  }

  bool withInitDat_ = true;

  // Forces the 128 KB size whatever the options say, and returns the bytes so the caller can
  // compare tail blocks.
  Bytes writeLongBiosFile(const std::string& name, ImageOptions options) {
    options.size = imagebuilder::ImageSize::Flash128K;
    const imagebuilder::BuildResult built = imagebuilder::buildImage(options);
    EXPECT_TRUE(built.ok()) << built.error;
    writeBytes(name, built.image);
    return built.image;
  }
};

// Instantiates the parameterised tests below through the fixture's macro, so each TEST_P runs once
// for every parameter the macro supplies.
TVK_ON_EVERY_FLASH_PART(WizardTest);

TEST_P(WizardTest, HomePageShowsTheBoardAndOnlyItsActiveLinks) {
  Board b = corvalinBoard(1);
  b.image.pinsByte148 = 0;  // no TV output
  install({b});
  // The screenshot is taken before any input. Clicking 1014 and clicking at (300, 305) must leave
  // the wizard on page 0, and only hovering over 1013 may change the cursor.
  const WizardRun run = wizard("shot home.png\nclick 1014\nclick-at 300 305\nmove 1013\nclose\n");
  EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
  EXPECT_EQ(run.pages(), std::vector<int>{0}) << "inactive links do nothing" << run.result.err;
  ASSERT_EQ(run.of("cursor").size(), 1u);
  EXPECT_EQ(run.of("cursor")[0]["shape"], "hand");
  const Picture shot = readPng(path("home.png"));
  ASSERT_EQ(shot.width, 524u);
  // inShot(110, 109, 228, 14) gives left 3 + (660 + 2) / 4 = 168, top 26 + (1417 + 4) / 8 = 203,
  // right 3 + (2028 + 2) / 4 = 510 and bottom 26 + (1599 + 4) / 8 = 226.
  const Pixels link1 = inShot(110, 109, 228, 14), link3 = inShot(110, 145, 228, 14);
  const Pixels link4 = inShot(110, 163, 228, 14), link5 = inShot(110, 181, 228, 14);
  EXPECT_TRUE(shot.yellowIn(link1.left, link1.top, link1.right, link1.bottom));
  EXPECT_TRUE(shot.yellowIn(link3.left, link3.top, link3.right, link3.bottom));
  EXPECT_FALSE(shot.yellowIn(link4.left, link4.top, link4.right, link4.bottom));
  // yellowIn checks no bounds, so the bottom is clipped to the picture's height in case link 5's
  // rows reach past it.
  EXPECT_FALSE(shot.yellowIn(link5.left, link5.top, link5.right, std::min<int>(link5.bottom, static_cast<int>(shot.height))));
  EXPECT_EQ(image(0), original(0));
}

TEST_P(WizardTest, MissingInitDatIsToldFirst) {
  install({corvalinBoard(1)});
  // Cleared before the first run, so init.dat is never written.
  withInitDat_ = false;
  const WizardRun run = wizard("answer ok\nclose\n");
  ASSERT_EQ(run.of("box").size(), 1u) << run.result.err;
  EXPECT_EQ(run.of("box")[0]["text"],
            "The \"init.dat\" file containing device names couldn't be opened.\nAs a result the name of your Tarvik "
            "product couldn't be determined but this\nprogram will otherwise continue normally.\n");
  EXPECT_EQ(run.of("box")[0]["icon"], "information");
  // The information box is the transcript's first event, so it comes before anything else the run
  // records.
  EXPECT_EQ(run.events[0]["event"], "box") << "before the home page is shown";
}

TEST_P(WizardTest, WithoutAScriptOneLinePointsToTheConsole) {
  install({corvalinBoard(1)});
  // scripted = false unsets TVK_UI_SCRIPT. The error must then be exactly one line that names the
  // console option and the script documentation.
  const WizardRun run = wizard("", false);
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_EQ(count(run.result.err, "\n"), 1u) << run.result.err;
  EXPECT_NE(run.result.err.find("quellar -q"), std::string::npos);
  EXPECT_NE(run.result.err.find("docs/wizard-scripts.md"), std::string::npos);
}

// The environment is built by hand here because runWizardProgram sets no display variables. Each
// pass points the program at a single display that does not exist.
TEST_P(WizardTest, ADesktopThatCannotBeReachedIsNoDesktop) {
  // Without a script the wizard would open live windows; a display that
  // answers nobody (no server, or only a driver that shows nothing) leaves
  // the one line, at once.
  install({corvalinBoard(1)});
  writeText("init.dat", "; no names\n");
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    SCOPED_TRACE(variable);
    test::RunOptions options;
    options.workingDirectory = path("");
    options.environment = {{platform::kSimMachineVariable, path("machine.json")},
                           {"TVK_OBJECT_DIR", path("objects")},
                           {"XDG_RUNTIME_DIR", path("")},
                           {variable, std::string(variable) == "DISPLAY" ? ":4093" : "no-such-wayland"}};
    options.unset = {"TVK_UI_SCRIPT"};
    // timeout ends a run that hangs after 30 seconds; its exit status of 124 then fails the
    // exit-code check instead of stalling the suite.
    const test::RunResult result =
        test::runProgram("/usr/bin/timeout", {"30", test::binaryDirectory() + "/quellar"}, options);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("the wizard needs a desktop (Windows, or a display on Linux) or a script"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("quellar -q"), std::string::npos) << result.err;
  }
}

TEST_P(WizardTest, ReadmeIsOpenedThroughTheShellOrItsFailureShown) {
  install({corvalinBoard(1)});
  WizardRun run = wizard("click 1013\nanswer ok\nclose\n");
  ASSERT_EQ(run.of("shell").size(), 1u);
  EXPECT_EQ(run.of("shell")[0]["file"], "readme.txt");
  EXPECT_EQ(run.of("shell")[0]["verb"], "open");
  EXPECT_EQ(run.boxTexts(), std::vector<std::string>{"The \"README.TXT\" file couldn't not be loaded."});
  writeText("readme.txt", "Read me.\n");
  run = wizard("click 1013\nclose\n");
  // A shell result above 32 is the success range of the Windows shell-execute convention.
  EXPECT_GT(run.of("shell")[0]["result"].get<int>(), 32);
  EXPECT_TRUE(run.of("box").empty());
  EXPECT_EQ(run.pages(), std::vector<int>{0});
}

TEST_P(WizardTest, BackupProposesTheNameWritesTheFlashAndKeepsAnEarlierFileOnFailure) {
  Board b = corvalinBoard(1);
  b.image = versionOf(b, 1, 3, 5, "");
  b.image.productId = "R40";
  install({b});

  // The proposed name is made of the product id and the major and minor version, here 1 and 3;
  // build 5 does not appear in it.
  WizardRun run = wizard("click 1011\nsave R40-13_bak.bin\nanswer ok\nclose\n");
  ASSERT_EQ(run.of("dialog").size(), 1u);
  const json dialog = run.of("dialog")[0];
  EXPECT_EQ(dialog["kind"], "save");
  EXPECT_EQ(dialog["name"], "R40-13_bak.bin");
  EXPECT_EQ(dialog["filter"], json::parse(R"([["Binary","*.BIN"]])"));
  EXPECT_EQ(run.boxTexts(), std::vector<std::string>{"A backup file for your Tarvik BIOS has been successfully created."});
  EXPECT_EQ(run.of("box")[0]["icon"], "information");
  EXPECT_EQ(readBytes("R40-13_bak.bin"), original(0));

  run = wizard("click 1011\ncancel\nclose\n");
  EXPECT_TRUE(run.of("box").empty());

  // A folder that does not exist makes the save fail with an error box.
  run = wizard("click 1011\nsave missing/R40.bin\nanswer ok\nclose\n");
  EXPECT_EQ(run.boxTexts(), std::vector<std::string>{"A backup file for your Tarvik BIOS couldn't be created."});
  EXPECT_EQ(run.of("box")[0]["icon"], "error");

  // A file system that takes no more than 64 KB per file: the write fails.
  writeText("R40-13_bak.bin", "an earlier backup");
  // Written by hand because this run goes through /bin/sh under a file-size limit, and it logs to
  // a separate transcript so earlier runs' logs do not mix in.
  writeText("script.txt", "click 1011\nsave R40-13_bak.bin\nanswer ok\nclose\n");
  test::RunOptions options;
  options.workingDirectory = path("");
  options.environment = {{platform::kSimMachineVariable, path("machine.json")},
                         {"TVK_OBJECT_DIR", path("objects")},
                         {"TVK_WINDOWS_DIR", path("windows")},
                         {"TVK_UI_SCRIPT", path("script.txt")},
                         {"TVK_UI_LOG", path("limited.jsonl")}};
  const RunResult limited = test::runProgram(
      "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 128; exec \"$0\"", test::binaryDirectory() + "/quellar"}, options);
  EXPECT_EQ(limited.exitCode, 1) << limited.err;
  // The box text appears with its newline escaped as \n, as stored in the JSON transcript.
  EXPECT_NE(readText("limited.jsonl").find("A backup file for your Tarvik BIOS couldn't be created.\\nThere is not "
                                           "enough space on the disk."),
            std::string::npos)
      << readText("limited.jsonl");
  EXPECT_EQ(readText("R40-13_bak.bin"), "an earlier backup");
  std::size_t backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path("")))
    if (entry.path().filename().string().find("R40") != std::string::npos) ++backups;
  // Counts every entry whose name contains R40; exactly one shows that the earlier backup is
  // untouched and no partial file was left beside it.
  EXPECT_EQ(backups, 1u) << "no temporary file is left";
}

TEST_P(WizardTest, UpdateEqualsTheConsolesAndAnnouncesTheVersionComparison) {
  const Board b = corvalinBoard(1);
  install({b});
  const ImageOptions newer = versionOf(b, 1, 3, 0, "STD");
  writeBiosFile("new.bin", newer);

  const WizardRun w = update("new.bin", "yes");
  EXPECT_EQ(w.result.exitCode, 1) << w.result.err;
  EXPECT_EQ(w.pages(), (std::vector<int>{0, 3, 4}));
  ASSERT_EQ(w.of("box").size(), 1u);
  EXPECT_EQ(w.of("box")[0]["text"], confirmation(kChanged, b, newer));
  EXPECT_EQ(w.of("box")[0]["icon"], "warning");
  EXPECT_EQ(w.of("box")[0]["buttons"], "yesno");
  EXPECT_EQ(w.of("box")[0]["caption"], kCaption);
  const json open = w.of("dialog")[0];
  EXPECT_EQ(open["filter"], json::parse(R"([["Binary","R20*-??*.BIN"]])"));
  EXPECT_EQ(open["name"], "") << "no file of the product's form in the folder";
  // The dialog's folder is the test folder without its trailing separator.
  EXPECT_EQ(open["folder"], path("").substr(0, path("").size() - 1));
  // One pass over a chip yields 512 progress events; the dual-chip test expects twice as many.
  EXPECT_EQ(w.of("progress").size(), 512u);
  EXPECT_EQ(w.of("progress").back()["filled"], w.of("progress").back()["width"]);
  const Bytes byWizard = image(0);
  EXPECT_NE(byWizard, original(0));

  // Puts the original image back in board0.bin, so the console's -i starts from the same flash the
  // wizard started from.
  writeBytes("board0.bin", original(0));
  const RunResult console = run("-i new.bin");
  ASSERT_EQ(console.exitCode, 1) << console.err;
  EXPECT_EQ(byWizard, image(0)) << "the wizard writes what the console's -i writes";
}

TEST_P(WizardTest, SameAndOlderFilesAreAnnouncedAndNoLeavesTheFlash) {
  const Board b = corvalinBoard(1);  // 1.2 - 3 STD
  install({b});
  struct Case {
    ImageOptions file;
    const char* first;
  };
  // A label that differs in either letter, whether a later second letter or another first letter,
  // gives the generic "changed" text, not "same" or "older".
  const Case cases[] = {
      {versionOf(b, 1, 2, 3, "STD"), kSame},
      {versionOf(b, 0, 9, 9, "STD"), kOlder},
      {versionOf(b, 1, 2, 3, "SUD"), kChanged},  // same first label letter, later second
      {versionOf(b, 1, 2, 3, "ATD"), kChanged},  // another label family
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.versionLabel);
    writeBiosFile("file.bin", c.file);
    const WizardRun run = update("file.bin", "no");
    EXPECT_EQ(run.boxTexts(), std::vector<std::string>{confirmation(c.first, b, c.file)});
    EXPECT_EQ(run.pages(), std::vector<int>{0});
    EXPECT_EQ(image(0), original(0));
  }
}

// Each refused file gets exactly one error box and leaves the wizard on page 0 with the flash
// unchanged.
TEST_P(WizardTest, RefusedFilesShowTheirMessageAndChangeNothing) {
  const Board b = corvalinBoard(1);
  install({b});
  ImageOptions otherChip = versionOf(b, 1, 3, 0, "STD");
  otherChip.deviceId = config::TVK_DEVID_DORVAN;
  writeBiosFile("other.bin", otherChip);
  writeText("notes.bin", "not a BIOS at all");
  struct Case {
    std::string file;
    std::string text;
  };
  // The missing file's message names its full path as path() builds it.
  const Case cases[] = {
      {"other.bin", "The selected BIOS file doesn't match your Tarvik graphics hardware."},
      {"notes.bin", "An invalid Tarvik BIOS file has been encountered."},
      {"missing.bin", "The following file couldn't be opened: " + path("missing.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const WizardRun run = wizard("click 1012\nopen " + c.file + "\nanswer ok\nclose\n");
    EXPECT_EQ(run.boxTexts(), std::vector<std::string>{c.text});
    EXPECT_EQ(run.of("box")[0]["icon"], "error");
    EXPECT_EQ(run.pages(), std::vector<int>{0});
    EXPECT_EQ(image(0), original(0));
  }
}

// R20-99.bin has the highest version but no label, so it is passed over; of the two labelled
// files, the 1.3 one is proposed.
TEST_P(WizardTest, NewestFileOfTheProductIsProposed) {
  const Board b = corvalinBoard(1);  // R20, label STD
  install({b});
  writeBiosFile("R20-12SA.bin", versionOf(b, 1, 2, 0, "SA"));
  writeBiosFile("R20-13SB.bin", versionOf(b, 1, 3, 0, "SB"));
  writeBiosFile("R20-99.bin", versionOf(b, 9, 9, 0, ""));  // the board has a label
  const WizardRun run = wizard("click 1012\ncancel\nclose\n");
  ASSERT_EQ(run.of("dialog").size(), 1u);
  EXPECT_EQ(run.of("dialog")[0]["name"], "R20-13SB.bin");
  // The last cursor event is the wait shape, not the hand.
  EXPECT_EQ(run.of("cursor").back()["shape"], "wait") << "while the folder is searched";
}

TEST_P(WizardTest, LongFileBringsItsTailBlockAShortOneKeepsTheBoards) {
  const Board b = corvalinBoard(1);
  install({b});
  ImageOptions longFile = versionOf(b, 1, 3, 0, "STD");
  longFile.serialNumber = "FILE-SERIAL";
  longFile.strap1 = 0x5A5A5A5A;
  const Bytes file = writeLongBiosFile("long.bin", longFile);
  // Compares the last 4096 bytes of two images.
  const auto tail = [](const Bytes& image) { return Bytes(image.end() - 4096, image.end()); };
  ASSERT_NE(tail(file), tail(original(0))) << "the file's tail block differs from the board's";

  // A long file's tail block reaches the flash, and the result equals what the console's -i writes
  // for the same file.
  WizardRun w = update("long.bin", "yes");
  ASSERT_EQ(w.pages(), (std::vector<int>{0, 3, 4})) << w.result.err;
  const Bytes afterLong = image(0);
  EXPECT_NE(tail(afterLong), tail(original(0)));
  writeBytes("board0.bin", original(0));
  ASSERT_EQ(run("-i long.bin").exitCode, 1);
  EXPECT_EQ(afterLong, image(0)) << "as the console takes a long file";

  writeBytes("board0.bin", original(0));
  // A file of the default size leaves the board's own tail block in place.
  writeBiosFile("short.bin", versionOf(b, 1, 3, 0, "STD"));
  w = update("short.bin", "yes");
  ASSERT_EQ(w.pages(), (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(tail(image(0)), tail(original(0)));
}

TEST_P(WizardTest, DualChipBoardGetsBothChipsTheSecondWithoutSignature) {
  // Two boards on the dual-chip bridges form one update target, so one Yes programs both chips.
  install({elmiraBoard(3, 0, true), elmiraBoard(4, 0, false)}, dualChipBridges());
  const ImageOptions newer = versionOf(board(0), 2, 2, 0, "MED");
  writeBiosFile("new.bin", newer);
  const WizardRun run = update("new.bin", "yes");
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 3, 4})) << run.result.err;
  EXPECT_EQ(run.of("progress").size(), 1024u) << "the bar fills twice";
  const Bytes first = image(0), second = image(1);
  EXPECT_NE(first, original(0));
  EXPECT_NE(second, original(1));
  // The first chip starts with the 0x55 0xAA signature; the second chip's first two bytes are
  // zero.
  EXPECT_EQ(first[0], 0x55);
  EXPECT_EQ(first[1], 0xAA);
  EXPECT_EQ(second[0], 0x00);
  EXPECT_EQ(second[1], 0x00);
  EXPECT_EQ(pinsSerial(second, board(1).image.deviceId), board(1).image.serialNumber)
      << "the second chip keeps its own product information";
}

TEST_P(WizardTest, TvStandardAlreadySetIsStillReprogrammedAndRestartIsOnlyRecorded) {
  const Board b = corvalinBoard(1);  // PAL
  install({b});
  const WizardRun run =
      wizard("click 1014\nwait-page 2\nshot tv.png\nclick 1011\nanswer yes\nwait-page 4\nclick 1027\n");
  EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(run.boxTexts(), std::vector<std::string>{kChanged});
  const Bytes after = image(0);
  EXPECT_NE(after, original(0)) << "programmed again";
  // Bit 0 of pins byte 161 stays 1 after the board is programmed with the standard it already had.
  EXPECT_EQ(pinsByte(after, 161) & 1, 1);
  ASSERT_EQ(run.of("restart").size(), 1u) << "recorded on the simulated machine";
  EXPECT_EQ(run.events.back()["event"], "end");
  EXPECT_NE(run.result.err.find("restart requested: not carried out on a simulated machine"), std::string::npos);
}

TEST_P(WizardTest, NtscIsWrittenOnConfirmation) {
  install({corvalinBoard(1)});
  const WizardRun run = wizard("click 1014\nclick 1013\nanswer yes\nwait-page 4\nclose\n");
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 2, 3, 4}));
  // With 1013 chosen, bit 0 of pins byte 161 becomes 0.
  EXPECT_EQ(pinsByte(image(0), 161) & 1, 0);
  EXPECT_TRUE(run.of("restart").empty()) << "closed without a restart";
}

TEST_P(WizardTest, CardSelectionWithThreeBoards) {
  install({corvalinBoard(1, 1), corvalinBoard(2, 2), corvalinBoard(3, 3)});
  // Clicks 1104 and 1107 fall on positions with no board; 1103 picks the third board, and the
  // backup that follows proves it became the current one.
  const WizardRun run = wizard(
      "click 1016\nwait-page 1\nshot cards.png\nclick 1104\nclick 1107\nclick 1103\nwait-page 0\n"
      "click 1011\nsave b.bin\nanswer ok\nclose\n");
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 1, 0})) << "empty positions do nothing";
  EXPECT_EQ(readBytes("b.bin"), original(2)) << "the third board became the current one";
  const Picture shot = readPng(path("cards.png"));
  // The third row spans inShot(110, 72, 228, 22): top 26 + (936 + 4) / 8 = 143, bottom 26 + (1222
  // + 4) / 8 = 179.
  const Pixels third = inShot(110, 72, 228, 22), fourth = inShot(110, 93, 228, 22);
  EXPECT_TRUE(shot.yellowIn(third.left, third.top, third.right, third.bottom));
  EXPECT_FALSE(shot.yellowIn(fourth.left, fourth.top, fourth.right, fourth.bottom));
}

TEST_P(WizardTest, MoreThanSixBoardsAreShownSixAtATime) {
  std::vector<Board> boards;
  // Eight boards on buses 1 to 8, one more set than the six rows a page holds.
  for (unsigned bus = 1; bus <= 8; ++bus) boards.push_back(corvalinBoard(bus, static_cast<std::uint16_t>(bus)));
  install(boards);
  // The link to the other set lies on the back link's row, at its left.
  const WizardRun run = wizard(
      "click 1016\nwait-page 1\nshot first.png\nclick-at 200 300\nshot second.png\nclick 1102\nwait-page 0\n"
      "click 1011\nsave b.bin\nanswer ok\nclose\n");
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 1, 0})) << run.result.err;
  EXPECT_EQ(readBytes("b.bin"), original(7)) << "item 2 of the second set is board 8";
  const Picture first = readPng(path("first.png")), second = readPng(path("second.png"));
  // On the second set only two rows are filled, so the third row has no yellow text.
  const Pixels sixth = inShot(110, 136, 228, 23), third = inShot(110, 72, 228, 22);
  EXPECT_TRUE(first.yellowIn(sixth.left, sixth.top, sixth.right, sixth.bottom));
  EXPECT_FALSE(second.yellowIn(third.left, third.top, third.right, third.bottom)) << "two items on the second set";
}

TEST_P(WizardTest, FailedProgrammingShowsTheMessageAndNoRestartPage) {
  Board b = corvalinBoard(1);
  // The busyStuck fault makes programming fail, so the run stops on page 3 with a second box.
  b.faults = R"({"busyStuck": true})";
  install({b});
  writeBiosFile("new.bin", versionOf(b, 1, 3, 0, "STD"));
  // No close follows, because the wizard ends after the failure box is answered.
  const WizardRun run = wizard("click 1012\nopen new.bin\nanswer yes\nanswer ok\n");
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 3}));
  ASSERT_EQ(run.of("box").size(), 2u);
  EXPECT_EQ(run.of("box")[1]["text"],
            "The BIOS of your Tarvik graphics hardware couldn't be updated.\n\nThe serial EEPROM was left "
            "unprotected. Don't restart or turn off your computer; run the update again.");
  EXPECT_EQ(run.result.exitCode, 0) << "a board left without its new BIOS never ends with the success code";
}

}  // namespace
}  // namespace tvk::e2e
