// Gathering the utility's boards on simulated machines: records, message
// boxes for boards that fail, the selectable list and the initial selection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discovery.h"
#include "fake_platform.h"
#include "image_builder.h"
#include "machine.h"
#include "ops.h"
#include "process.h"

namespace tvk::bios {
namespace {

namespace fs = std::filesystem;
namespace ib = tvk::imagebuilder;

// flash names the part, or "none" for a board without one; deviceId overrides the image options'
// own device ID.
struct BoardSpec {
  int bus;
  std::uint16_t deviceId;
  const char* flash;
  ib::ImageOptions image;
};

// A program's side of gathering: its own texts, its error box and its wait
// window, all recorded.
class RecordingClient final : public GatherClient {
 public:
  const BoardTexts& boardTexts() const override { return texts_; }
  void showBoardError(const std::string& text) override { boxes.push_back(text); }
  void openWaitWindow() override { events += "open;"; }
  void closeWaitWindow() override { events += "close;"; }

  std::vector<std::string> boxes;
  std::string events;

 private:
  // In order: the name for boards with no init.dat entry, the serial number prefix, and the two
  // messages seen in the error boxes.
  BoardTexts texts_{"Nameless card", "S/N:", "No information.", "Bad product information."};
};

class GatherTest : public ::testing::Test {
 protected:
  // Writes one boardN.bin per spec; an empty list gives a machine with no boards.
  void machine(const std::vector<BoardSpec>& boards) {
    std::string json = R"({"boards": [)";
    for (std::size_t i = 0; i < boards.size(); ++i) {
      const BoardSpec& b = boards[i];
      ib::ImageOptions options = b.image;
      options.deviceId = b.deviceId;
      const auto image = ib::buildImage(options).image;
      const std::string file = "board" + std::to_string(i) + ".bin";
      std::ofstream(dir_ / file, std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
      char id[8];
      std::snprintf(id, sizeof id, "0x%04X", b.deviceId);
      json += (i ? "," : "") + std::string(R"({"bus": )") + std::to_string(b.bus) + R"(, "device": 0, "deviceId": ")" +
              id + R"(", "flash": ")" + b.flash + R"(", "image": ")" + file + R"("})";
    }
    std::ofstream(dir_ / "machine.json") << json << "]}";
    std::string error;
    auto m = sim::Machine::load(dir_ / "machine.json", error);
    ASSERT_NE(m, nullptr) << error;
    sim::installMachine(std::move(m));
    hw::hw = sim::simTable();
  }

  // Scans up to kMaxBoards candidate locations and gathers them; the result is a byte, so wider
  // error codes arrive truncated.
  std::uint8_t gather() {
    PciLocation table[kMaxBoards];
    std::uint32_t count = 0;
    scanBoards(table, &count);
    return gatherBoards(table, count, client_);
  }

  void SetUp() override {
    saved_ = fs::current_path();
    // Gathering looks for init.dat in the current directory, so moving into the empty temp
    // directory makes every board take the default name.
    fs::current_path(dir_.path());  // no init.dat: default names
  }
  void TearDown() override {
    // The board table is process-wide, so it is reset here or the next test would start with this
    // one's boards.
    boardTable() = BoardTable{};
    hw::hwUnbind();
    sim::installMachine(nullptr);
    fs::current_path(saved_);
  }

  platform::FakeSystem sys_;
  platform::FakePlatform os_{sys_};
  platform::ScopedPlatform scope_{os_};
  test::TempDir dir_;
  fs::path saved_;
  RecordingClient client_;
};

TEST_F(GatherTest, BoardThatFailsToOpenIsReportedAndTheNextOneIsSelected) {
  machine({{1, config::TVK_DEVID_CORVALIN_1, "none", {}},
           {2, config::TVK_DEVID_CALDER, "SST25VF010", {.serialNumber = "SN42"}}});
  // A board that fails to open is only reported; gathering still returns 1 and keeps the next
  // board.
  EXPECT_EQ(gather(), 1);
  const BoardTable& boards = boardTable();
  ASSERT_EQ(boards.count, 1u);
  EXPECT_EQ(boards.boards[0]->location, 0x200u);
  EXPECT_EQ(selectInitialBoard(), 0u);
  EXPECT_EQ(boards.selectableCount, 1u);
  EXPECT_STREQ(boards.boards[0]->name, "Nameless card");
  EXPECT_TRUE(boards.initDatMissing);
  EXPECT_EQ(std::string(boards.boards[0]->serialNumber, 4), "SN42");
  EXPECT_EQ(boards.boards[0]->flashInfo.partSize, 131072u);
  EXPECT_EQ(client_.boxes, std::vector<std::string>{"Nameless card\n\nNo information. (#10003)"});
  // Two candidates: the program's wait window is opened before and closed after.
  EXPECT_EQ(client_.events, "open;close;");
  // Board errors reach the client's box, not the platform's message boxes.
  EXPECT_TRUE(os_.messageBoxes.empty());
}

TEST_F(GatherTest, FailingBoardWithASerialNumberNamesIt) {
  machine({{1, config::TVK_DEVID_BREVON, "AT25F1024",
            {.serialNumber = "SN7", .breakage = ib::Breakage::PinsChecksum}}});
  // The result is the low byte of error code 20004, since gather returns a byte.
  EXPECT_EQ(gather(), 20004 & 0xFF);
  // An unrecognizable structure has no serial number to show.
  EXPECT_EQ(client_.boxes, std::vector<std::string>{"Nameless card\n\nBad product information."});
  BoardRecord record{};
  std::memcpy(record.name, "Card", 5);
  // boardErrorText must stop after the 16 bytes, since the field is full and has no terminator.
  std::memcpy(record.serialNumber, "0123456789ABCDEF", 16);  // all 16 bytes, no terminator
  EXPECT_EQ(boardErrorText(record, 10003, client_.boardTexts()),
            "Card, S/N: 0123456789ABCDEF\n\nNo information. (#10003)");
}

TEST_F(GatherTest, InitDatNamesTheBoards) {
  // Lines starting with ';' are skipped, and the entry's name replaces the default one.
  std::ofstream(dir_ / "init.dat") << "; names\n0CA0.00007A11 My card\n";
  machine({{1, config::TVK_DEVID_CALDER, "AT25F1024", {}}});
  EXPECT_EQ(gather(), 1);
  EXPECT_FALSE(boardTable().initDatMissing);
  EXPECT_STREQ(boardTable().boards[0]->name, "My card");
  EXPECT_EQ(client_.events, "");  // one candidate: no wait window
}

TEST_F(GatherTest, BoardWithAnUnrecognizablePinsIsNotKept) {
  machine({{1, config::TVK_DEVID_DORVAN, "AT25F1024", {.breakage = ib::Breakage::PinsChecksum}}});
  EXPECT_EQ(gather(), 20004 & 0xFF);
  // The board is reported, but not kept in the table.
  EXPECT_EQ(boardTable().count, 0u);
  EXPECT_EQ(client_.boxes, std::vector<std::string>{"Nameless card\n\nBad product information."});
}

TEST_F(GatherTest, ElmiraSecondaryChipIsKeptButNotSelectable) {
  machine({{1, config::TVK_DEVID_ELMIRA_1, "PM25LV010", {.strap0 = 0x0}},
           {2, config::TVK_DEVID_ELMIRA_1, "AT25F1024", {.strap0 = 0x1}}});
  EXPECT_EQ(gather(), 1);
  const BoardTable& boards = boardTable();
  ASSERT_EQ(boards.count, 2u);
  EXPECT_EQ(boards.selectableCount, 1u);
  // Both boards are kept, but only index 1 (bus 2) is in the selectable list, and it is also
  // chosen first.
  EXPECT_EQ(boards.selectable[0], 1u);
  EXPECT_EQ(selectInitialBoard(), 1u);
}

TEST_F(GatherTest, LoneSecondaryChipIsSelectedButNotSelectable) {
  machine({{1, config::TVK_DEVID_ELMIRA_1, "SA25F010", {.strap0 = 0x2}}});
  EXPECT_EQ(gather(), 1);
  EXPECT_EQ(boardTable().count, 1u);
  EXPECT_EQ(boardTable().selectableCount, 0u);
  // A board outside the selectable list is still chosen when it is the only one kept.
  EXPECT_EQ(selectInitialBoard(), 0u);
}

TEST_F(GatherTest, NoCandidateGathersNothingWithResultOne) {
  machine({});
  // With no candidates, gathering returns 1 and neither shows a box nor opens the wait window.
  EXPECT_EQ(gather(), 1);
  EXPECT_EQ(boardTable().count, 0u);
  EXPECT_TRUE(client_.boxes.empty());
  EXPECT_EQ(client_.events, "");
}

}  // namespace
}  // namespace tvk::bios
