// Faults a machine file can give a board.
#include <vector>

#include "sim_fixture.h"

namespace tvk::sim::test {
namespace {

using FaultTest = SimTest;
using Bytes = std::vector<std::uint8_t>;

// With the busHeld fault, begin() fails because another agent owns the bus, and the lines stay
// unusable even when the test drives them directly.
TEST_F(FaultTest, BusHeldByAnotherAgent) {
  load(oneBoard("AT25F1024", R"(, "faults": {"busHeld": true})"));
  const hw::HwLinear w = map();
  testing::SpiMaster s = spi(w);
  EXPECT_FALSE(s.begin());
  // Writing zero to the control register does not release the bus: the enable bit still reads back
  // as set.
  hw.memWriteDword(w, kSpiCtl, 0);
  EXPECT_EQ(s.readSpi() & kSpiBusEnable, kSpiBusEnable);

  // Driving the lines anyway reaches nothing: the other agent has them.
  hw.memWriteDword(w, kSpiCtl, kSpiBusEnable | kSpiSelectInactive);
  // 0x15 is the probe that this part otherwise answers with 0x1F 0x60 (see IdentificationReplies),
  // so all ones shows the frame reached no part.
  EXPECT_EQ(s.frame({0x15}, 2), (Bytes{0xFF, 0xFF}));
}

TEST_F(FaultTest, BusyBitStuckAfterErase) {
  Machine& m = load(oneBoard("AT25F1024", R"(, "status": 0, "faults": {"busyStuck": true})"));
  testing::SpiMaster s = spi(map());
  // With busy stuck, polling runs out and eraseChip reports failure.
  EXPECT_FALSE(s.eraseChip(0x62, 20'000));  // 20 s of polling
  // tmDelay counts microseconds, so this is another 60 s of virtual time, and the busy bit is
  // still set afterwards.
  hw.tmDelay(60'000'000);
  ASSERT_TRUE(s.begin());
  EXPECT_EQ(s.readStatus() & 0x01, 0x01);
  // A read while busy is ignored and clocks back 0xFF, as in BusyWindowIgnoresAllButStatusReads.
  EXPECT_EQ(s.frame({0x03, 0, 0, 0}, 1), Bytes{0xFF});
  s.end();
  const auto content = m.board(kBoard)->flash().content();
  EXPECT_EQ(Bytes(content.begin(), content.end()), patternImage());  // the erase never happened
}

TEST_F(FaultTest, FailingProgramPassesThenSuccess) {
  const Bytes image = patternImage(5);
  for (const char* part : {"PM25LV010", "SST25VF010"}) {
    SCOPED_TRACE(part);
    // Only the SST part programs by auto-address increment, and it erases with 0x60 rather than
    // 0xC7.
    const bool aai = std::string(part) == "SST25VF010";
    load(oneBoard(part, R"(, "status": 0, "faults": {"failingProgramPasses": 2})"));
    testing::SpiMaster s = spi(map());
    ASSERT_TRUE(s.eraseChip(aai ? 0x60 : 0xC7));
    // With failingProgramPasses set to 2, passes 1 and 2 leave the contents different from the
    // image, and only pass 3 reads back equal.
    for (int pass = 1; pass <= 3; ++pass) {
      if (aai) {
        s.programAai(image);
      } else {
        s.programPages(image);
      }
      const Bytes read = s.read(0, kFlashSize);
      EXPECT_EQ(read == image, pass == 3) << "pass " << pass;
    }
  }
}

TEST_F(FaultTest, WindowThatCannotBeMapped) {
  load(oneBoard("AT25F1024", R"(, "faults": {"mapFails": true})"));
  // The vendor half of configuration dword 0 still answers, even though the window cannot be
  // mapped.
  EXPECT_EQ(cfg32(kBoard, 0) & 0xFFFF, 0x7A11u);
  EXPECT_EQ(map(), 0u);
}

TEST_F(FaultTest, NoFlashPartAnswers) {
  // A board with flash "none" and no image key.
  load(R"({"boards": [{"bus": 1, "device": 0, "deviceId": "0x0C10", "flash": "none"}]})");
  testing::SpiMaster s = claimed();
  // Without a part, both a status read and a data read clock back all ones.
  EXPECT_EQ(s.frame({0x05}, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(s.frame({0x03, 0, 0, 0}, 2), (Bytes{0xFF, 0xFF}));
  s.end();
}

}  // namespace
}  // namespace tvk::sim::test
