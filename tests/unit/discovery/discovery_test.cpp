// Board discovery on simulated buses: scan, classification, bridges and
// companions, display names from init.dat, serial numbers and TV output.
#include "discovery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim_bus.h"
#include "tvk_config.h"

namespace tvk::bios {
namespace {

namespace cfg = tvk::config;
namespace fs = std::filesystem;
using test::board;
using test::bridge;
using test::SimBus;

// Formats an ID as "0x" and four upper-case hex digits, for example 0x1A becomes "0x001A". This is
// the form the machine file takes for deviceId.
std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

std::string subsystem(unsigned id) {
  char buf[16];
  // The given ID comes first and TVK_PCI_VENDOR_ID second. A value like "0x2C411234" passed
  // directly has the same ID with a different vendor half.
  std::snprintf(buf, sizeof buf, "0x%04X%04X", id, static_cast<unsigned>(cfg::TVK_PCI_VENDOR_ID));
  return buf;
}

std::string machine(const std::string& boards, const std::string& bridges = "") {
  // Every machine also gets one non-board function at bus 0, device 0, of class 0x060000.
  return R"({"boards": [)" + boards + R"(], "bridges": [)" + bridges +
         R"(], "functions": [{"bus": 0, "device": 0, "vendorId": "0x8086", "deviceId": "0x1237", "classCode": "0x060000"}]})";
}

std::vector<PciLocation> scan() {
  // The count starts at 99 and the table at zeros, so the result reflects only what scanBoards
  // stored. The function also checks that scanBoards returns true exactly when at least one board
  // was recorded.
  PciLocation table[kMaxBoards] = {};
  std::uint32_t count = 99;
  const bool found = scanBoards(table, &count);
  EXPECT_EQ(found, count > 0);
  return {table, table + count};
}

TEST(Discovery, ScanKeepsSupportedChipsInBusOrderAndExcludesThe90Subsystems) {
  SimBus bus(machine(board(3, 0, hex(cfg::TVK_DEVID_CALDER)) + "," +              //
                     board(1, 4, hex(cfg::TVK_DEVID_CORVALIN_1)) + "," +          //
                     board(1, 2, hex(cfg::TVK_DEVID_ELMIRA_2)) + "," +            //
                     board(2, 0, hex(cfg::TVK_DEVID_DORVAN), subsystem(0x90AB)) + "," +  // excluded
                     board(2, 1, hex(cfg::TVK_DEVID_DORVAN), subsystem(0x9100)) + "," +  // kept
                     board(4, 0, "0x1234")));                                             // unknown chip
  // A location packs the bus into the high byte and device times 8 below it. board(1, 2) is 0x110,
  // board(1, 4) is 0x120 and board(2, 1) is 0x208. The list comes back sorted this way, not in
  // file order. Subsystem 0x90AB is dropped, 0x9100 is kept, and chip 0x1234 is unknown.
  EXPECT_EQ(scan(), (std::vector<PciLocation>{0x110, 0x120, 0x208, 0x300}));
  EXPECT_FALSE(classifyBoard(0x200));
  EXPECT_FALSE(classifyBoard(0x008)) << "the host bridge";
  EXPECT_FALSE(classifyBoard(0xFF00)) << "an empty slot";
}

TEST(Discovery, ScanRecordsTheFirstTenBoards) {
  // Devices 0 to 11 on bus 1. Only the first ten in bus order are kept, so the last is device 9.
  std::string boards;
  for (int device = 0; device < 12; ++device)
    boards += (device ? "," : "") + board(1, device, hex(cfg::TVK_DEVID_BREVON));
  SimBus bus(machine(boards));
  const auto found = scan();
  ASSERT_EQ(found.size(), 10u);
  EXPECT_EQ(found.back(), hw::pciLocation(1, 9));
}

TEST(Discovery, NoBoardMeansNothingFound) {
  SimBus bus(machine(""));
  EXPECT_TRUE(scan().empty());
  BoardTopology topology;
  // Both scans agree on an empty bus, and the topology count is left at zero.
  EXPECT_FALSE(scanTopology(&topology));
  EXPECT_EQ(topology.count, 0u);
}

TEST(Discovery, BoardBehindOneBridgeHasNoUpstreamBridge) {
  // The bridge at 0:1 has secondary and subordinate bus 1. Nothing sits above it, so there is no
  // upstream bridge, and findCompanion returns 0 with a zero location.
  SimBus bus(machine(board(1, 0, hex(cfg::TVK_DEVID_CORVALIN_1)), bridge(0, 1, 1, 1)));
  EXPECT_EQ(findBridge(1, 1), hw::pciLocation(0, 1));
  EXPECT_EQ(findUpstreamBridge(0x100), 0u);
  BoardTopology topology;
  ASSERT_TRUE(scanTopology(&topology));
  CompanionInfo companion;
  EXPECT_EQ(findCompanion(topology, 0x100, &companion), 0);
  EXPECT_EQ(companion.location, 0u);
}

TEST(Discovery, TwoChipsUnderOneUpstreamBridgeAreCompanions) {
  // Chips on buses 3 and 4, each behind its own bridge on bus 2, both
  // bridges on the secondary bus of one bridge on bus 1; a single board on
  // bus 6 elsewhere.
  const std::string elmira = hex(cfg::TVK_DEVID_ELMIRA_1);
  // The upstream bridge is the one above a chip's own bridge. Bus 3's chip sits behind 2:1 on bus
  // 2, and bus 2 is the secondary bus of 1:0. Both chips share 1:0 and so pair up, each seeing the
  // other's location and table index. Bus 6's upstream bridge 0:2 covers no other chip, so it has
  // no companion.
  SimBus bus(machine(board(3, 0, elmira) + "," + board(4, 0, elmira) + "," + board(6, 0, hex(cfg::TVK_DEVID_CALDER)),
                     bridge(0, 1, 1, 4) + "," + bridge(1, 0, 2, 4) + "," + bridge(2, 1, 3, 3) + "," +
                         bridge(2, 2, 4, 4) + "," + bridge(0, 2, 5, 6) + "," + bridge(5, 0, 6, 6)));
  BoardTopology topology;
  ASSERT_TRUE(scanTopology(&topology));
  ASSERT_EQ(topology.count, 3u);
  EXPECT_EQ(topology.upstreamBridges[0], hw::pciLocation(1, 0));
  EXPECT_EQ(topology.upstreamBridges[1], hw::pciLocation(1, 0));
  EXPECT_EQ(topology.upstreamBridges[2], hw::pciLocation(0, 2));

  CompanionInfo companion;
  EXPECT_EQ(findCompanion(topology, 0x300, &companion), 1);
  EXPECT_EQ(companion.location, 0x400u);
  EXPECT_EQ(companion.index, 1u);
  EXPECT_EQ(findCompanion(topology, 0x400, &companion), 1);
  EXPECT_EQ(companion.location, 0x300u);
  EXPECT_EQ(companion.index, 0u);
  EXPECT_EQ(findCompanion(topology, 0x600, &companion), 0);
}

TEST(Discovery, DualChipBoardOnOneBusAsBundled) {
  const std::string elmira = hex(cfg::TVK_DEVID_ELMIRA_1);
  // The two functions share bus 2 at devices 0 and 1, locations 0x200 and 0x208, and pair through
  // their common bridge chain.
  SimBus bus(machine(board(2, 0, elmira) + "," + board(2, 1, elmira), bridge(0, 1, 1, 2) + "," + bridge(1, 0, 2, 2)));
  BoardTopology topology;
  ASSERT_TRUE(scanTopology(&topology));
  CompanionInfo companion;
  EXPECT_EQ(findCompanion(topology, 0x200, &companion), 1);
  EXPECT_EQ(companion.location, 0x208u);
}

TEST(Discovery, BridgeMatchNeedsHeaderTypeOneAndTheBridgeClass) {
  // A function with a bridge's bus numbers but another class, and a
  // multi-function bridge (header type 0x81), are not bridges here.
  SimBus bus(R"({"boards": [], "bridges": [{"bus": 0, "device": 3, "secondary": 1, "subordinate": 1},
                 {"bus": 0, "device": 4, "function": 1, "secondary": 2, "subordinate": 2}],
                 "functions": [{"bus": 0, "device": 4, "vendorId": "0x8086", "deviceId": "0x1111", "classCode": "0x060400"}]})");
  // A second argument of 0 does not check the subordinate bus, while 2 must equal the bridge's
  // value of 1, so that call fails. No bridge has secondary bus 0.
  EXPECT_EQ(findBridge(1, 0), hw::pciLocation(0, 3));
  EXPECT_EQ(findBridge(1, 2), 0u) << "subordinate must match when asked";
  EXPECT_EQ(findBridge(2, 0), 0u) << "only function 0 is looked at";
  EXPECT_EQ(findBridge(0, 0), 0u);
}

// init.dat in a folder of its own, made the current one for the test.
class InitDatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    // lookupBoardName reads init.dat from the current folder. Each test therefore gets a fresh,
    // empty folder, and TearDown returns to the previous one.
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(saved_); }
  // Binary mode keeps the "\r\n" of some cases byte for byte on every platform.
  void write(const std::string& text) { std::ofstream(dir_ / "init.dat", std::ios::binary) << text; }
  // The name as a 64-character buffer of the console holds it.
  std::string consoleName(PciLocation location) {
    char name[64];
    // The source is kept in lastSource_ for the next check. A 64-byte buffer holds at most 63
    // characters and the terminator.
    lastSource_ = lookupBoardName(location, name, sizeof name, "Tarvik Graphics Card");
    return name;
  }

  test::TempDir dir_;
  fs::path saved_;
  NameSource lastSource_ = NameSource::Default;
  SimBus bus_{machine(board(1, 0, hex(cfg::TVK_DEVID_CORVALIN_1)) + "," + board(2, 0, hex(cfg::TVK_DEVID_CALDER)))};
  // The hex digits without "0x", a dot, then board()'s default subsystem. An ID 0xABCD would give
  // "ABCD.00017A11".
  const std::string key_ = hex(cfg::TVK_DEVID_CORVALIN_1).substr(2) + ".00017A11";
};

TEST_F(InitDatTest, KeyIsDeviceIdDotSubsystemInUpperCase) {
  char key[16];
  boardNameKey(0x100, key);
  EXPECT_EQ(std::string(key), key_);
}

TEST_F(InitDatTest, NameFollowsTheKeyAndOneSeparator) {
  struct Case {
    std::string file;
    std::string name;
  } cases[] = {
      {key_ + " Board X\n", "Board X"},
      {key_ + "  Board X\n", " Board X"},
      {key_ + "\tBoard X\r\n", "Board X"},
      {"; " + key_ + " commented out\n\n" + key_ + " Second\n", "Second"},
      {key_ + " First\n" + key_ + " Second\n", "First"},
      {" " + key_ + " Board X\n", " Board X"},      // one blank before the key: the name starts as far in
      {key_ + "\n" + key_ + " After\n", "After"},    // a key alone names nothing
      {"0C10.00017A1 Short\n" + key_ + "X Long\n", "Tarvik Graphics Card"},
      {"other line\n" + key_ + " Last line without a line feed", "Last line without a line feed"},
      {"a\nb\nc\nd\n" + key_ + " Bare line feeds\n", "Bare line feeds"},
  };
  // Rules traced by the cases: exactly one blank or tab after the key is dropped, so a second
  // blank starts the name. A trailing "\r" is dropped. The first matching line wins. A key
  // followed by nothing is skipped. A key one character short, or with an extra character
  // appended, does not match.
  for (const Case& c : cases) {
    write(c.file);
    EXPECT_EQ(consoleName(0x100), c.name) << c.file;
    // Any name other than the default must have come from the file.
    EXPECT_EQ(lastSource_, c.name == "Tarvik Graphics Card" ? NameSource::Default : NameSource::InitDat);
  }
}

TEST_F(InitDatTest, LongLinesAndNamesAreCut) {
  // A 200-character line: its first 128 characters form one line, the rest
  // the next, which here is a key of its own.
  const std::string filler = "x " + std::string(126, 'y');
  write(filler + key_ + " Continued\n");
  EXPECT_EQ(consoleName(0x100), "Continued");
  write(filler + "z" + key_ + " Not a key any more\n");
  EXPECT_EQ(consoleName(0x100), "Tarvik Graphics Card");

  const std::string name80(80, 'N');
  write(key_ + " " + name80 + "\n");
  // Eighty 'N's are cut to 63 by the 64-byte buffer. The 128-byte buffer below receives all 80, so
  // the cut comes from the caller's size.
  EXPECT_EQ(consoleName(0x100), std::string(63, 'N'));
  char wide[128];
  lookupBoardName(0x100, wide, sizeof wide, "");
  EXPECT_EQ(std::string(wide), name80);
}

TEST_F(InitDatTest, UnknownBoardGetsTheDefaultName) {
  write(key_ + " Board X\n");
  char name[128];
  EXPECT_EQ(lookupBoardName(0x200, name, sizeof name, "The program's default"), NameSource::Default);
  EXPECT_STREQ(name, "The program's default");
  char small[8];
  EXPECT_EQ(lookupBoardName(0x200, small, sizeof small, "Tarvik Graphics Card"), NameSource::Default);
  // The Calder board has no line in the file. An 8-byte buffer receives the default's first seven
  // characters, "Tarvik ", and a terminator.
  EXPECT_STREQ(small, "Tarvik ");
}

TEST_F(InitDatTest, MissingFileGivesTheDefaultAndSaysSo) {
  char name[128];
  // Nothing was written to this test's folder. NoInitDat tells a missing file apart from a file
  // without the board's line.
  EXPECT_EQ(lookupBoardName(0x100, name, sizeof name, "Default"), NameSource::NoInitDat);
  EXPECT_STREQ(name, "Default");
}

TEST(Discovery, SerialNumberFieldDependsOnTheFamily) {
  SimBus bus(machine(board(1, 0, hex(cfg::TVK_DEVID_ELMIRA_1)) + "," + board(2, 0, hex(cfg::TVK_DEVID_CALDER)) + "," +
                     board(3, 0, "0x1234")));
  std::vector<std::uint8_t> pins(1024);
  // Each byte holds its own offset, so serial[0] shows where the copy began. Elmira reads offsets
  // 22 to 37 and Calder reads from 12. A 30-byte copy is too short for 22 + 16 = 38 bytes.
  for (std::size_t i = 0; i < pins.size(); ++i) pins[i] = static_cast<std::uint8_t>(i);
  std::uint8_t serial[16];
  ASSERT_TRUE(readSerialNumber(0x100, pins, serial));
  EXPECT_EQ(serial[0], 22);
  EXPECT_EQ(serial[15], 37);
  ASSERT_TRUE(readSerialNumber(0x200, pins, serial));
  EXPECT_EQ(serial[0], 12);
  EXPECT_FALSE(readSerialNumber(0x300, pins, serial));
  EXPECT_FALSE(readSerialNumber(0x100, std::span(pins).first(30), serial)) << "never reads past the copy";
}

TEST(Discovery, TvOutputNeedsTheFlagTheSubsystemAndAKnownTvChip) {
  SimBus bus(machine(board(1, 0, hex(cfg::TVK_DEVID_CORVALIN_1)) + "," +
                     board(2, 0, hex(cfg::TVK_DEVID_CORVALIN_1), subsystem(0x2C41)) + "," +
                     board(3, 0, hex(cfg::TVK_DEVID_CORVALIN_1), subsystem(0x2C21)) + "," +
                     board(4, 0, hex(cfg::TVK_DEVID_CORVALIN_1), "0x2C411234")));
  std::vector<std::uint8_t> pins(1024);
  // The top bit of byte 148 is required, and byte 417 must be one of the accepted values. 0x7F
  // below clears that bit.
  pins[148] = 0x80;
  for (int chip : {2, 3, 4, 5, 8, 9, 12, 17, 18}) {
    pins[417] = static_cast<std::uint8_t>(chip);
    EXPECT_TRUE(tvOutputChangeable(0x100, pins)) << chip;
  }
  for (int chip : {0, 1, 6, 7, 10, 11, 13, 16, 19, 255}) {
    pins[417] = static_cast<std::uint8_t>(chip);
    EXPECT_FALSE(tvOutputChangeable(0x100, pins)) << chip;
  }
  pins[417] = 3;
  // Subsystem IDs 0x2C41 and 0x2C21 with the program's vendor refuse the change. The same ID under
  // another vendor, board 4, allows it.
  EXPECT_FALSE(tvOutputChangeable(0x200, pins));
  EXPECT_FALSE(tvOutputChangeable(0x300, pins));
  EXPECT_TRUE(tvOutputChangeable(0x400, pins)) << "another maker's subsystem with the same ID";
  pins[148] = 0x7F;
  EXPECT_FALSE(tvOutputChangeable(0x100, pins));
}

}  // namespace
}  // namespace tvk::bios
