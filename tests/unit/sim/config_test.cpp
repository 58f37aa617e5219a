// Configuration space, bridges, the register window and its mapping, and
// the counters.
#include <array>
#include <string>

#include "sim_fixture.h"

namespace tvk::sim::test {
namespace {

constexpr PciLocation kBridge = 0x08;      // bus 0, device 1
constexpr PciLocation kHostFn0 = 0x10;     // bus 0, device 2, function 0
constexpr PciLocation kHostFn1 = 0x11;     // bus 0, device 2, function 1

const std::string kMachine = R"({
  "boards": [
    {"bus": 1, "device": 0, "deviceId": "0x0C10", "subsystem": "0x00017A11", "flash": "AT25F1024",
     "image": "board.bin", "window": "0xF4000000", "bar0Base": "0xE0000000"},
    {"bus": 2, "device": 0, "deviceId": 3648, "bar0": "64bit", "flash": "none", "window": "0xF4010000",
     "command": "0x0004"}],
  "bridges": [{"bus": 0, "device": 1, "secondary": 1, "subordinate": 2}],
  "functions": [
    {"bus": 0, "device": 2, "vendorId": "0x8086", "deviceId": "0x1237", "classCode": "0x060000"},
    {"bus": 0, "device": 2, "function": 1, "vendorId": "0x8086", "deviceId": "0x7010", "classCode": "0x010180"}]})";

class ConfigTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    load(kMachine);
  }
};

TEST_F(ConfigTest, HeadersOfBoardsBridgesAndOtherFunctions) {
  struct Case {
    PciLocation location;
    std::uint32_t offset;
    std::uint32_t value;
  };
  constexpr std::array<Case, 22> cases{{
      {kBoard, 0x00, 0x0C107A11},  {kBoard, 0x04, 0x00000007},  {kBoard, 0x08, 0x03000000},
      {kBoard, 0x0C, 0x00000000},  {kBoard, 0x10, 0xE0000008},  {kBoard, 0x14, 0xF4000000},
      {kBoard, 0x2C, 0x00017A11},  {kBoard2, 0x00, 0x0E407A11}, {kBoard2, 0x04, 0x00000004},
      {kBoard2, 0x10, 0x8100000C}, {kBoard2, 0x14, 0x00000000}, {kBoard2, 0x18, 0xF4010000},
      {kBoard2, 0x2C, 0x00007A11}, {kBridge, 0x00, 0x244E8086}, {kBridge, 0x08, 0x06040000},
      {kBridge, 0x0C, 0x00010000}, {kBridge, 0x18, 0x00020100}, {kHostFn0, 0x08, 0x06000000},
      {kHostFn0, 0x0C, 0x00800000},  // further functions announced
      {kHostFn1, 0x00, 0x70108086}, {0x300, 0x00, 0xFFFFFFFF}, {kBoard + 1, 0x00, 0xFFFFFFFF},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(cfg32(c.location, c.offset), c.value) << std::hex << "location " << c.location << " offset " << c.offset;
  }

  std::uint16_t word = 0;
  std::uint8_t byte = 0;
  EXPECT_EQ(hw.csReadWord(kBoard, 2, &word), 1);
  EXPECT_EQ(word, 0x0C10);
  EXPECT_EQ(hw.csReadByte(kBoard, 0x2F, &byte), 1);
  EXPECT_EQ(byte, 0x00);
  EXPECT_EQ(hw.csReadWord(0x300, 2, &word), 1);  // nobody there: all ones, as on the bus
  EXPECT_EQ(word, 0xFFFF);
  EXPECT_EQ(hw.csReadByte(0x300, 4, &byte), 1);
  EXPECT_EQ(byte, 0xFF);
}

TEST_F(ConfigTest, WritesKeepWritableBitsOnly) {
  EXPECT_EQ(hw.csWriteByte(kBoard, 4, 0x105), 1);
  EXPECT_EQ(cfg32(kBoard, 4), 0x05u);
  hw.csWriteWord(kBoard, 0, 0);  // identity is read-only
  hw.csWriteDword(kBoard, 0x2C, 0);
  EXPECT_EQ(cfg32(kBoard, 0), 0x0C107A11u);
  EXPECT_EQ(cfg32(kBoard, 0x2C), 0x00017A11u);

  hw.csWriteDword(kBoard, 0x14, 0xFFFFFFFF);  // BAR sizing
  EXPECT_EQ(cfg32(kBoard, 0x14), 0xFFFFE000u);
  hw.csWriteDword(kBoard, 0x10, 0xFFFFFFFF);
  EXPECT_EQ(cfg32(kBoard, 0x10), 0xFF000008u);
  hw.csWriteDword(kBridge, 0x18, 0x00030300);
  EXPECT_EQ(cfg32(kBridge, 0x18), 0x00030300u);

  EXPECT_EQ(hw.csWriteDword(0x300, 0, 0), 1);  // goes nowhere
  EXPECT_EQ(cfg32(0x300, 0), 0xFFFFFFFFu);

  std::uint32_t v = 0x1234;
  EXPECT_EQ(hw.csReadDword(kBoard, 0xFE, &v), 0);  // leaves the 256 bytes
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(hw.csReadDword(kBoard, 0xFC, &v), 1);
}

TEST_F(ConfigTest, MappingNeedsTheWindowBaseAndMemorySpace) {
  EXPECT_EQ(hw.memMap(0xF4002000, 0x1FFF), 0u);
  EXPECT_EQ(hw.memMap(0xF4000000, 0x4000), 0u);
  EXPECT_EQ(hw.memMap(0xE0000000, 0x1FFF), 0u);
  EXPECT_EQ(map(kBoard2, 0x18), 0u);  // Memory Space clear
  hw.csWriteByte(kBoard2, 4, 0x06);
  const hw::HwLinear second = map(kBoard2, 0x18);
  EXPECT_NE(second, 0u);

  const hw::HwLinear first = map(kBoard);
  ASSERT_NE(first, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(hw.memMapEx(0xF4000000, 0x1FFF, 1), first);

  // A linear address: base plus offset reaches the same register.
  EXPECT_EQ(hw.memWriteDword(first + 0x1C00, 0x4C, 0x00008020), 1);
  std::uint32_t v = 0;
  EXPECT_EQ(hw.memReadDword(first, kWpCtl, &v), 1);
  EXPECT_EQ(v, 0x8020u);
  EXPECT_EQ(hw.memReadDword(first, 0x2000, &v), 0);  // beyond the window

  // Memory Space switched off under a mapping: the window stops answering.
  hw.csWriteByte(kBoard, 4, 0x05);
  EXPECT_EQ(hw.memReadDword(first, kWpCtl, &v), 1);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  hw.memWriteDword(first, kWpCtl, 0);
  hw.csWriteByte(kBoard, 4, 0x07);
  hw.memReadDword(first, kWpCtl, &v);
  EXPECT_EQ(v, 0x8020u);

  // Two mappings, two releases; then the address is dead.
  EXPECT_EQ(hw.memUnmap(first), 1);
  EXPECT_EQ(hw.memUnmap(first), 1);
  v = 0x1234;
  EXPECT_EQ(hw.memReadDword(first, kWpCtl, &v), 0);
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(hw.memUnmap(first), 0);
  EXPECT_EQ(hw.memUnmap(12345), 0);
}

// SPI_CTL of the board used last is found by a short way: it must still be
// that board's own register, read all ones and ignore writes while Memory
// Space is off, and be dead once unmapped, counted as any register is.
TEST_F(ConfigTest, SpiCtlIsEachBoardsOwnWhileItsWindowAnswers) {
  hw.csWriteByte(kBoard2, 4, 0x06);
  const hw::HwLinear first = map(kBoard);
  const hw::HwLinear second = map(kBoard2, 0x18);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  // The bus is not driven (bit 0 clear), so the data line reads high.
  std::uint32_t v = 0;
  for (std::uint32_t round = 0; round < 3; ++round) {
    EXPECT_EQ(hw.memWriteDword(first, kSpiCtl, 0x1000 | round << 4), 1);
    EXPECT_EQ(hw.memWriteDword(second, kSpiCtl, 0xA000 | round << 8), 1);
    EXPECT_EQ(hw.memReadDword(first, kSpiCtl, &v), 1);
    EXPECT_EQ(v, 0x11000u | round << 4) << round;
    EXPECT_EQ(hw.memReadDword(second, kSpiCtl, &v), 1);
    EXPECT_EQ(v, 0x1A000u | round << 8) << round;
    EXPECT_EQ(hw.memReadDword(first + kSpiCtl, 0, &v), 1);  // the same register by another base
    EXPECT_EQ(v, 0x11000u | round << 4) << round;
  }

  hw.csWriteByte(kBoard, 4, 0x05);  // Memory Space off under the mapping
  EXPECT_EQ(hw.memReadDword(first, kSpiCtl, &v), 1);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(hw.memWriteDword(first, kSpiCtl, 0x1001), 1);
  EXPECT_EQ(hw.memReadDword(second, kSpiCtl, &v), 1);
  EXPECT_EQ(v, 0x1A200u);
  hw.csWriteByte(kBoard, 4, 0x07);
  EXPECT_EQ(hw.memReadDword(first, kSpiCtl, &v), 1);
  EXPECT_EQ(v, 0x11020u) << "the write while the window did not answer went nowhere";

  EXPECT_EQ(hw.memUnmap(first), 1);
  v = 0x1234;
  EXPECT_EQ(hw.memReadDword(first, kSpiCtl, &v), 0);
  EXPECT_EQ(hw.memWriteDword(first, kSpiCtl, 0x1001), 0);
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(hw.memReadDword(second, kSpiCtl, &v), 1);
  EXPECT_EQ(v, 0x1A200u);

  // Every access of a mapping counts, answered or not; none after unmapping.
  TvkSimStats board{};
  ASSERT_EQ(simStats(kBoard, &board), 1);
  EXPECT_EQ(board.registerReads, 3u * 2 + 2);
  EXPECT_EQ(board.registerWrites, 3u + 1);
}

// Byte, word, buffer and unaligned accesses count every register they touch,
// and take one access time each, however many registers that is.
TEST_F(ConfigTest, AnAccessOfSeveralRegistersTakesOneAccessTime) {
  const hw::HwLinear w = map();
  TvkSimStats before{};
  ASSERT_EQ(simStats(kBoard, &before), 1);
  std::array<std::uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  std::uint32_t v = 0;
  EXPECT_EQ(hw.memWrite(w, 0x102, bytes.data(), 4), 1);   // 0x100 and 0x104
  EXPECT_EQ(hw.memRead(w, 0x100, bytes.data(), 8), 1);    // 0x100 and 0x104
  EXPECT_EQ(hw.memReadDword(w, 0x101, &v), 1);            // 0x100 and 0x104
  EXPECT_EQ(hw.memRead(w, 0x100, bytes.data(), 0), 1);    // none
  EXPECT_EQ(hw.memWriteByte(w, 0x105, 0x99), 1);          // 0x104
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0, 0, 1, 2, 3, 4, 0, 0}));
  EXPECT_EQ(v, 0x03020100u);

  TvkSimStats after{};
  ASSERT_EQ(simStats(kBoard, &after), 1);
  EXPECT_EQ(after.registerReads - before.registerReads, 4u);
  EXPECT_EQ(after.registerWrites - before.registerWrites, 3u);
  EXPECT_EQ(after.virtualTimeNs - before.virtualTimeNs, 3 * 500u + 2 * 100u);
}

TEST_F(ConfigTest, RegistersKeepTheirOtherBits) {
  const hw::HwLinear w = map();
  hw.memWriteDword(w, kSpiCtl, 0xA5A4F0F0);
  std::uint32_t v = 0;
  hw.memReadDword(w, kSpiCtl, &v);
  EXPECT_EQ(v, 0xA5A5F0F0u);  // nothing drives the data line: it reads high
  hw.memWriteDword(w, kWpCtl, 0x12345678);
  hw.memReadDword(w, kWpCtl, &v);
  EXPECT_EQ(v, 0x12345678u);
  hw.memWriteDword(w, 0x100, 0xCAFEF00D);  // any other register is plain storage
  hw.memReadDword(w, 0x100, &v);
  EXPECT_EQ(v, 0xCAFEF00Du);

  // Narrow accesses see and change their part of the register.
  std::uint8_t byte = 0;
  std::uint16_t word = 0;
  EXPECT_EQ(hw.memWriteByte(w, kWpCtl + 1, 0xAB), 1);
  EXPECT_EQ(hw.memReadByte(w, kWpCtl + 1, &byte), 1);
  EXPECT_EQ(byte, 0xAB);
  EXPECT_EQ(hw.memReadWord(w, kWpCtl + 2, &word), 1);
  EXPECT_EQ(word, 0x1234);
  hw.memWriteWord(w, kWpCtl, 0xBEEF);
  hw.memReadDword(w, kWpCtl, &v);
  EXPECT_EQ(v, 0x1234BEEFu);
}

TEST_F(ConfigTest, CountersPerFunctionAndForTheMachine) {
  TvkSimStats before{};
  ASSERT_EQ(simStats(TVK_SIM_ALL_LOCATIONS, &before), 1);
  const hw::HwLinear w = map();
  std::uint32_t v = 0;
  for (int i = 0; i < 3; ++i) hw.memReadDword(w, kSpiCtl, &v);
  hw.memWriteDword(w, kSpiCtl, v);
  hw.csReadDword(0x300, 0, &v);
  hw.tmDelay(10);

  TvkSimStats board{};
  ASSERT_EQ(simStats(kBoard, &board), 1);
  EXPECT_EQ(board.configAccesses, 1u);  // the window BAR read by map()
  EXPECT_EQ(board.registerReads, 3u);
  EXPECT_EQ(board.registerWrites, 1u);
  EXPECT_EQ(board.virtualTimeNs - before.virtualTimeNs, 3 * 500u + 100u + 10'000u);

  TvkSimStats all{};
  ASSERT_EQ(simStats(TVK_SIM_ALL_LOCATIONS, &all), 1);
  EXPECT_EQ(all.configAccesses - before.configAccesses, 2u);  // the empty location counts here
  EXPECT_EQ(all.registerReads, 3u);

  TvkSimStats bridge{};
  EXPECT_EQ(simStats(kBridge, &bridge), 1);
  EXPECT_EQ(bridge.registerReads, 0u);
  EXPECT_EQ(simStats(0x300, &bridge), 0);
}

TEST_F(ConfigTest, WithoutAMachineEveryOperationFails) {
  installMachine(nullptr);
  std::uint32_t v = 0x1234;
  EXPECT_EQ(hw.csReadDword(kBoard, 0, &v), 0);
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(hw.memMap(0xF4000000, 0x1FFF), 0u);
  EXPECT_EQ(hw.tmDelay(5), 0);
  TvkSimStats s{};
  EXPECT_EQ(simStats(TVK_SIM_ALL_LOCATIONS, &s), 0);
}

}  // namespace
}  // namespace tvk::sim::test
