// Rehearsing an update on a simulated board: the image file holds what the
// part holds at every moment, so a killed run and a power cut leave what a
// real board would hold, a write to the image that fails fails the update,
// and a backup brings the board back.
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "platform.h"

namespace tvk::e2e {
namespace {

constexpr std::size_t kFlashSize = 131072;
constexpr std::size_t kPageSize = 256;
constexpr std::size_t kPinsAt = 0x7800;
// Where the progress dots begin: after the warning.
constexpr const char* kFirstDot = "being updated.\n\n.";
constexpr const char* kUpdateFailed = "ERROR! The BIOS of your Tarvik graphics hardware couldn't be updated.\n\n";
constexpr const char* kBadPins =
    "ERROR! The product information structure in the\n       current BIOS is unrecognizable.\n\n";

bool isErased(const Bytes& image, std::size_t from, std::size_t length) {
  return std::all_of(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from + length),
                     [](std::uint8_t b) { return b == 0xFF; });
}

// The bytes where `after` differs from `before`, except the programming
// stamp: the PINS date and counter and the PINS checksum byte.
std::vector<std::size_t> differencesBesideTheStamp(const Bytes& after, const Bytes& before) {
  const std::uint16_t pinsVersion = static_cast<std::uint16_t>(before.at(kPinsAt + 4) | before.at(kPinsAt + 5) << 8);
  const std::size_t checksumAt = kPinsAt + imagebuilder::pinsChecksumOffset(pinsVersion);
  std::vector<std::size_t> differences;
  for (std::size_t i = 0; i < kFlashSize; ++i) {
    if ((i >= kPinsAt + 6 && i < kPinsAt + 10) || i == checksumAt) continue;
    if (after.at(i) != before.at(i)) differences.push_back(i);
  }
  return differences;
}

class ConsoleRehearsalTest : public ConsoleTest {
 protected:
  // One Corvalin board, a newer BIOS file for it as new.bin, and a backup
  // of the board as backup.bin.
  void SetUp() override {
    ConsoleTest::SetUp();
    install({corvalinBoard(1)});
    writeBiosFile("new.bin", newerBiosFile(board(0)));
    ASSERT_EQ(run("-q -o backup.bin").exitCode, 1);
    ASSERT_EQ(readBytes("backup.bin"), original(0));
  }
  // The machine file with `faults` for the board.
  void setFaults(const std::string& faults) {
    std::string text = readText("machine.json");
    const std::size_t at = text.find("\"faults\": ");
    const std::size_t end = text.find('}', at);
    text.replace(at, end + 1 - at, "\"faults\": " + faults);
    writeText("machine.json", text);
  }
};

TEST_P(ConsoleRehearsalTest, AKilledUpdateLeavesErasedAndProgrammedPagesAsThePartWould) {
  ASSERT_NE(run("-k new.bin").out.find("SUCCESS!"), std::string::npos);
  const Bytes updated = image(0);
  writeBytes("board0.bin", original(0));

  test::RunOptions options;
  options.killOnOutput = kFirstDot;
  const RunResult r = run("-k new.bin", options);
  ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
  const Bytes killed = image(0);
  ASSERT_EQ(killed.size(), kFlashSize);
  EXPECT_NE(killed, original(0));
  EXPECT_NE(killed, updated);
  // What was programmed before the kill holds the new data, the rest is
  // erased: the part was erased whole and programmed from its start.
  const std::size_t programmed =
      static_cast<std::size_t>(std::mismatch(killed.begin(), killed.end(), updated.begin()).first - killed.begin());
  EXPECT_GE(programmed, 10 * kPageSize) << "a dot comes after ten pages";
  EXPECT_TRUE(isErased(killed, programmed, kFlashSize - programmed)) << "first byte not programmed: " << programmed;
}

TEST_P(ConsoleRehearsalTest, AnImageThatCannotBeWrittenFailsTheUpdate) {
  // A file size limit of some 10 KB (the shell counts in blocks): the erase
  // cannot be written beyond it.
  const RunResult r = run("-k new.bin", {}, {"/bin/sh", "-c", "ulimit -f 20 && trap '' XFSZ && exec \"$0\" \"$1\""});
  EXPECT_EQ(r.out.find("SUCCESS!"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(kUpdateFailed), std::string::npos) << r.err;
  const std::string simulator = "tvkvxd-sim: cannot write image \"" + path("board0.bin") + "\": File too large";
  EXPECT_EQ(count(r.err, simulator), 1u) << r.err;
  // The part failed at the erase: the file holds the erase up to the limit.
  const Bytes now = image(0);
  const auto erased = std::find_if(now.begin(), now.end(), [](std::uint8_t b) { return b != 0xFF; });
  const std::size_t limit = static_cast<std::size_t>(erased - now.begin());
  EXPECT_GE(limit, 10240u);
  EXPECT_LE(limit, 20480u);
  EXPECT_TRUE(std::equal(erased, now.end(), original(0).begin() + static_cast<long>(limit)));
}

// Power cut while the part erases: the lower bytes are erased, the board's
// product information above them is still there. The next run shows the
// broken BIOS, and the backup installed with -i brings back every byte but
// the programming stamp.
TEST_P(ConsoleRehearsalTest, PowerCutDuringTheEraseThenInstallTheBackup) {
  setFaults(R"({"powerCutAfterBytes": 20000})");
  const RunResult cut = run("-k new.bin");
  EXPECT_EQ(cut.signal, SIGKILL);
  EXPECT_NE(cut.err.find("tvkvxd-sim: power cut after 20000 bytes programmed or erased"), std::string::npos);
  EXPECT_EQ(cut.out.find("SUCCESS!"), std::string::npos);
  EXPECT_TRUE(isErased(image(0), 0, 20000));
  setFaults("{}");

  const RunResult query = run("-q");
  EXPECT_EQ(query.out.find(boardReport(shown(0))), std::string::npos) << query.out;

  const RunResult restore = run("-q -i backup.bin");
  EXPECT_NE(restore.out.find("SUCCESS!"), std::string::npos) << restore.out << restore.err;
  EXPECT_EQ(differencesBesideTheStamp(image(0), original(0)), std::vector<std::size_t>{});
  EXPECT_NE(run("-q").out.find(boardReport(shown(0))), std::string::npos);
}

// Power cut while the part is programmed, before the product information:
// the board's own data are gone from the part. -i refuses (it would keep the
// board's product information, which is unrecognizable now); -k from the
// backup brings back every byte but the programming stamp, the erased strap
// words and subsystem word included.
TEST_P(ConsoleRehearsalTest, PowerCutWhileProgrammingThenUpdateFromTheBackup) {
  setFaults(R"({"powerCutAfterBytes": )" + std::to_string(kFlashSize + 40 * kPageSize) + "}");
  const RunResult cut = run("-k new.bin");
  EXPECT_EQ(cut.signal, SIGKILL);
  setFaults("{}");

  EXPECT_NE(run("-q").err.find("The product information structure in the current BIOS is unrecognizable."),
            std::string::npos);
  const Bytes broken = image(0);
  const RunResult refused = run("-q -i backup.bin");
  EXPECT_NE(refused.err.find(kBadPins), std::string::npos) << refused.err;
  EXPECT_EQ(image(0), broken);

  const RunResult update = run("-q -k backup.bin");
  EXPECT_NE(update.out.find("SUCCESS!"), std::string::npos) << update.out << update.err;
  EXPECT_TRUE(isErased(broken, kFlashSize - 16, 12));
  EXPECT_EQ(differencesBesideTheStamp(image(0), original(0)), std::vector<std::size_t>{});
  EXPECT_NE(run("-q").out.find(boardReport(shown(0))), std::string::npos);
}

// A backup made with -o becomes a machine of its own: it shows the same
// board, and an update rehearsed on it changes the copy, not the board.
TEST_P(ConsoleRehearsalTest, ABackupBecomesARigThatShowsTheSameBoard) {
  const RunResult onBoard = run("-q");
  const RunResult made = test::runProgram(test::binaryDirectory() + "/tvkimage",
                                          {"machine", path("backup.bin"), path("rig"), "--flash", part()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  test::RunOptions onRig;
  onRig.environment[platform::kSimMachineVariable] = path("rig/machine.json");
  const RunResult query = run("-q", onRig);
  EXPECT_EQ(query.out, onBoard.out);
  EXPECT_EQ(query.err, onBoard.err);
  EXPECT_EQ(query.exitCode, onBoard.exitCode);

  const RunResult rehearsal = run("-k new.bin", onRig);
  EXPECT_NE(rehearsal.out.find("SUCCESS!"), std::string::npos) << rehearsal.out << rehearsal.err;
  EXPECT_NE(readBytes("rig/board.bin"), original(0));
  EXPECT_EQ(image(0), original(0));
}

TVK_ON_EVERY_FLASH_PART(ConsoleRehearsalTest);

}  // namespace
}  // namespace tvk::e2e
