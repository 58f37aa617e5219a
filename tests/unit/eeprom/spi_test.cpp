// The serial bus at bit level, against the recording fake: line operations,
// bus claim, byte transfer, and what a whole read costs in register accesses.
#include <gtest/gtest.h>

#include <vector>

#include "bus_literals.h"
#include "fake_hardware.h"

namespace tvk::ee::test {
namespace {

// Register accesses of the bit algorithm: a line change is a read and a
// write; a bit sent is three line changes; a bit received two line changes
// and a read; each byte ends with the clock lowered.
constexpr std::uint64_t kLineChange = 2;
// 8 bits × 3 line changes × 2 accesses, plus 2 for the final clock low: 50.
constexpr std::uint64_t kByteSent = 8 * 3 * kLineChange + kLineChange;
// 8 × (2 line changes × 2 + 1 read) + 2 = 42.
constexpr std::uint64_t kByteReceived = 8 * (2 * kLineChange + 1) + kLineChange;
// One SPI_CTL read plus three line changes: 7.
constexpr std::uint64_t kClaim = 1 + 3 * kLineChange;
constexpr std::uint64_t kRelease = kLineChange;

class SpiTest : public ::testing::Test {
 protected:
  FakeHardware fake;
  SerialEeprom ee = fake.wiredObject();
};

// By the table, enable is bit 0, clock bit 4, data out bit 8, and chip select bit 12, active when
// clear. Each case starts from the opposite state with bit 31 set, so an operation that touches
// any other bit shows in `after`.
TEST_F(SpiTest, LineOperationsChangeOneBitAndKeepTheOthers) {
  struct Case {
    LineFn op;
    std::uint32_t before;
    std::uint32_t after;
  };
  constexpr std::uint32_t other = 0x80000000;  // a bit no operation owns
  const std::vector<Case> cases{
      {ee.enableOff, other | 0x1111, other | 0x1110}, {ee.enableOn, other, other | 0x1},
      {ee.clockLow, other | 0x1111, other | 0x1101},  {ee.clockHigh, other, other | 0x10},
      {ee.dataOutLow, other | 0x1111, other | 0x1011}, {ee.dataOutHigh, other, other | 0x100},
      {ee.selectOn, other | 0x1111, other | 0x0111},  {ee.selectOff, other, other | 0x1000},
  };
  for (const Case& c : cases) {
    fake.spiCtl = c.before;
    const std::uint64_t accesses = fake.registerAccesses();
    c.op(&ee);
    EXPECT_EQ(fake.spiCtl, c.after) << std::hex << c.before;
    EXPECT_EQ(fake.registerAccesses() - accesses, kLineChange);
  }

  // readEnable reports bit 0, and readDataIn after a rising edge gives the first bit of 0x80,
  // which is 1; the one SPI_CTL write counted is clockHigh's.
  const std::uint64_t writes = fake.spiWrites;
  std::uint8_t out = 0xAA;
  fake.spiCtl = kSpiEnable;
  EXPECT_EQ(ee.readEnable(&ee, &out), 1);
  EXPECT_EQ(out, 1);
  fake.spiCtl = 0;
  EXPECT_EQ(ee.readEnable(&ee, &out), 0);
  EXPECT_EQ(out, 0);
  fake.bus.setResponder([](std::span<const std::uint8_t>) { return std::uint8_t{0x80}; });
  fake.spiCtl = kSpiEnable;  // selected, clock low
  ee.clockHigh(&ee);
  EXPECT_EQ(ee.readDataIn(&ee, &out), 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(fake.spiWrites - writes, 1u);  // the reads wrote nothing
}

// Flag 0 sets bits 15 and 5 (0x8020) and any other flag clears both; the other bits survive, and
// each call costs one read and one write.
TEST_F(SpiTest, WriteProtectDrivesBothControlBits) {
  fake.wpCtl = 0x12340000;
  line::writeProtect(&ee, 0);
  EXPECT_EQ(fake.wpCtl, 0x12348020u);
  line::writeProtect(&ee, 1);
  EXPECT_EQ(fake.wpCtl, 0x12340000u);
  fake.wpCtl = 0xFFFFFFFF;
  line::writeProtect(&ee, 7);  // any flag but 0 protects
  EXPECT_EQ(fake.wpCtl, 0xFFFF7FDFu);
  EXPECT_EQ(fake.wpReads, 3u);
  EXPECT_EQ(fake.wpWrites, 3u);
}

// Claim leaves clock and data low and chip select inactive, then sets enable, keeping bit 31;
// release clears only enable.
TEST_F(SpiTest, ClaimSetsIdleLevelsBeforeTakingTheBusAndReleaseKeepsThem) {
  fake.spiCtl = 0x80000110;  // clock high, data high, chip select active
  ASSERT_EQ(spiBegin(&ee), 1);
  EXPECT_EQ(fake.spiCtl, 0x80001101u);
  EXPECT_EQ(fake.bus.events().size(), 1u);  // claimed with chip select inactive: no frame
  EXPECT_EQ(fake.registerAccesses(), kClaim);
  spiEnd(&ee);
  EXPECT_EQ(fake.spiCtl, 0x80001100u);
  EXPECT_EQ(fake.registerAccesses(), kClaim + kRelease);
}

// 0xA5 is 10100101, sent from bit 7 down; 0x1A5 gives the same levels because bit 8 is not sent.
TEST_F(SpiTest, WriteByteSendsLowEightBitsMostSignificantFirstAndEndsWithClockLow) {
  fake.bus.keepEdges = true;
  for (std::uint32_t value : {0xA5u, 0x1A5u}) {
    fake.bus.reset();
    const std::uint64_t accesses = fake.registerAccesses();
    spiWriteByte(&ee, value);
    EXPECT_EQ(fake.bus.edgeLevels, (std::vector<bool>{1, 0, 1, 0, 0, 1, 0, 1})) << std::hex << value;
    EXPECT_EQ(fake.spiCtl & kSpiClock, 0u);
    EXPECT_EQ(fake.registerAccesses() - accesses, kByteSent);
  }
}

// 0x81 comes back only if each of the eight bits is sampled after its own rising edge.
TEST_F(SpiTest, ReadByteSamplesAfterEachRisingEdge) {
  fake.bus.setResponder([](std::span<const std::uint8_t>) { return std::uint8_t{0x81}; });
  ASSERT_EQ(spiBegin(&ee), 1);
  spiSelect(&ee);
  const std::uint64_t accesses = fake.registerAccesses();
  EXPECT_EQ(spiReadByte(&ee), 0x81);
  EXPECT_EQ(fake.registerAccesses() - accesses, kByteReceived);
  EXPECT_EQ(fake.spiCtl & kSpiClock, 0u);
  EXPECT_EQ(fake.bus.risingEdges, 8u);
}

// busHeld makes enable read as set, so every operation must return 0 before it writes SPI_CTL,
// touches the write-protect register or waits.
TEST_F(SpiTest, HeldBusIsNeverDriven) {
  struct Case {
    const char* what;
    int (*op)(SerialEeprom*);
  };
  const std::vector<Case> cases{
      {"claim", spiBegin},
      {"identify", flashIdentify},
      {"read", [](SerialEeprom* e) {
         std::vector<std::uint8_t> buffer(16);
         return flashReadData(e, 0, 16, buffer.data());
       }},
      {"unprotect", [](SerialEeprom* e) { return flashSetProtection(e, kProtectNone); }},
      {"protect", [](SerialEeprom* e) { return flashSetProtection(e, kProtectAll); }},
      {"erase", flashEraseChip},
  };
  flashAssign(&ee, kFlashParts[0]);
  fake.busHeld = true;
  for (const Case& c : cases) {
    EXPECT_EQ(c.op(&ee), 0) << c.what;
  }
  EXPECT_EQ(fake.spiWrites, 0u);
  EXPECT_EQ(fake.wpReads + fake.wpWrites, 0u);
  EXPECT_EQ(fake.delays, 0u);
}

// Bytes 512 apart differ by one, since 512 × 7 is a whole number of 256s, so a byte from the wrong
// block fails the check.
TEST_F(SpiTest, WholePartReadIsOneFrameCostingExactlyTheBitLoop) {
  const auto pattern = [](std::uint32_t address) { return static_cast<std::uint8_t>(address * 7 + (address >> 9)); };
  fake.bus.setResponder(respond({.data = pattern}));
  flashAssign(&ee, kFlashParts[0]);
  std::vector<std::uint8_t> buffer(kPartSize);
  const std::uint64_t before = fake.registerAccesses();

  ASSERT_EQ(eeRead(&ee, 0, kPartSize, buffer.data()), EE_OK);

  // Claim, then select, opcode 03 and three address bytes sent, kPartSize bytes received, deselect
  // and release; the read needs no delay.
  const std::uint64_t frameAccesses = kLineChange + 4 * kByteSent + kPartSize * kByteReceived + kLineChange;
  EXPECT_EQ(fake.registerAccesses() - before, kClaim + frameAccesses + kRelease);
  const std::vector<std::vector<std::uint8_t>> frames = fake.bus.frames();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].size(), 4 + kPartSize);
  EXPECT_EQ(std::vector<std::uint8_t>(frames[0].begin(), frames[0].begin() + 4),
            (std::vector<std::uint8_t>{0x03, 0x00, 0x00, 0x00}));
  for (std::uint32_t a = 0; a < kPartSize; ++a) {
    ASSERT_EQ(buffer[a], pattern(a)) << "address " << a;
  }
  EXPECT_EQ(fake.delays, 0u);
}

// 0x01A2B3 goes out as 01 A2 B3 after the 03 opcode.
TEST_F(SpiTest, ReadSendsTheAddressMostSignificantByteFirst) {
  flashAssign(&ee, kFlashParts[0]);
  std::vector<std::uint8_t> buffer(2);
  ASSERT_EQ(eeRead(&ee, 0x01A2B3, 2, buffer.data()), EE_OK);
  const auto frames = fake.bus.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(frames[0].begin(), frames[0].begin() + 4),
            (std::vector<std::uint8_t>{0x03, 0x01, 0xA2, 0xB3}));
}

}  // namespace
}  // namespace tvk::ee::test
