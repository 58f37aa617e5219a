// The flash part models, driven bit by bit through the hardware table with
// hand-written command frames.
#include <algorithm>
#include <array>
#include <vector>

#include "sim_fixture.h"

namespace tvk::sim::test {
namespace {

// One modelled flash part, with the opcodes and flags the tests need to drive it; kParts lists one
// row per known part.
struct Part {
  const char* name;
  std::uint8_t erase;         // chip erase opcode
  std::uint8_t enableStatus;  // command that enables a status write
  bool aai;                   // programs by auto-address increment
  std::uint32_t programUs;    // page (or byte) program time
};

// Only the SST part uses 0x50 as its status-write enable and programs by AAI. The chip-erase
// opcodes differ by family: 0x62, 0xC7 or 0x60.
constexpr std::array<Part, 4> kParts{{
    {"AT25F1024", 0x62, 0x06, false, 5000},
    {"PM25LV010", 0xC7, 0x06, false, 2000},
    {"SST25VF010", 0x60, 0x50, true, 14},
    {"SA25F010", 0xC7, 0x06, false, 6000},
}};

// A whole part in the erased state. Programming can only clear bits, so tests that check written
// bytes start from this image.
const std::vector<std::uint8_t> kErased(kFlashSize, 0xFF);

using Bytes = std::vector<std::uint8_t>;

// Write enable, page program of `data` at `address`, wait until done.
void program(testing::SpiMaster& s, std::uint32_t address, const Bytes& data) {
  // Page program needs a preceding write enable, and the part clears that enable after each
  // program.
  s.frame({0x06});
  // The address goes out as three big-endian bytes; for example 0x2F0 becomes 0x00 0x02 0xF0.
  Bytes frame{0x02, static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
              static_cast<std::uint8_t>(address)};
  frame.insert(frame.end(), data.begin(), data.end());
  s.frame(frame);
  // Polls the status until busy clears; the result is not checked here.
  s.waitReady(5, 2'000'000);
}

// Sends read opcode 0x03 with a three-byte address, then clocks n reply bytes.
Bytes readFrame(testing::SpiMaster& s, std::uint32_t address, std::size_t n) {
  return s.frame({0x03, static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address)},
                 n);
}

using FlashTest = SimTest;

TEST_F(FlashTest, IdentificationReplies) {
  struct Case {
    const char* part;
    Bytes probe;
    Bytes reply;
  };
  const std::vector<Case> cases{
      {"AT25F1024", {0x15}, {0x1F, 0x60, 0xFF}},
      {"AT25F1024", {0xAB, 0, 0, 0}, {0xFF, 0xFF}},
      {"PM25LV010", {0x15}, {0xFF}},
      {"PM25LV010", {0xAB, 0, 0, 0}, {0x9D, 0x7C, 0x7F, 0xFF}},
      {"SST25VF010", {0x15}, {0xFF}},
      {"SST25VF010", {0xAB, 0, 0, 0}, {0xBF, 0x49, 0xBF, 0x49}},
      {"SST25VF010", {0x90, 0, 0, 1}, {0x49, 0xBF}},
      {"SA25F010", {0x15}, {0xFF}},
      {"SA25F010", {0xAB, 0, 0, 0}, {0x10, 0x10, 0x10}},
      {"none", {0x15}, {0xFF, 0xFF}},
      {"none", {0xAB, 0, 0, 0}, {0xFF, 0xFF}},
  };
  // Each case loads a fresh machine, so no state carries over from one probe to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    load(oneBoard(c.part));
    testing::SpiMaster s = claimed();
    // Exactly reply.size() bytes are clocked after the probe. This is why AT25F1024 shows its two
    // ID bytes followed by 0xFF, and "none" shows all ones.
    EXPECT_EQ(s.frame(c.probe, c.reply.size()), c.reply);
    s.end();
  }
}

TEST_F(FlashTest, StatusWriteNeedsThePartsEnableAndRespectsWriteProtect) {
  for (const Part& p : kParts) {
    SCOPED_TRACE(p.name);
    load(oneBoard(p.name, R"(, "status": "0x00", "wpCtl": 0)"));
    testing::SpiMaster s = claimed();

    // The other part family's enable does not arm a status write.
    s.frame({p.enableStatus == 0x50 ? std::uint8_t{0x06} : std::uint8_t{0x50}});
    s.frame({0x01, 0x8C});
    s.waitReady(5, 1000);
    // Write disable 0x04 drops any enable left over from the stray command, so the next step
    // starts without one.
    s.frame({0x04});
    EXPECT_EQ(s.readStatus(), 0x00);

    // Only bits 2, 3 and 7 take a value; busy and write enable show while it runs.
    s.frame({p.enableStatus});
    // Writing 0xFF keeps only bits 7, 3 and 2, so the result must be 0x8C.
    s.frame({0x01, 0xFF});
    // Right after the write, bit 0 (busy) is set.
    EXPECT_EQ(s.readStatus() & 0x01, 0x01);
    EXPECT_TRUE(s.waitReady(5, 100'000));
    EXPECT_EQ(s.readStatus(), 0x8C);

    // Bit 7 set and the write-protect line active: refused.
    s.frame({p.enableStatus});
    s.frame({0x01, 0x80});
    s.waitReady(5, 100'000);
    EXPECT_EQ(s.readStatus(), 0x8C);

    // Line inactive (both control bits set): accepted.
    s.writeProtect(false);
    s.frame({p.enableStatus});
    s.frame({0x01, 0x80});
    s.waitReady(5, 100'000);
    // Once accepted, 0x80 also clears bits 2 and 3.
    EXPECT_EQ(s.readStatus(), 0x80);
    s.end();
  }
}

TEST_F(FlashTest, SstStatusWriteMustFollowItsEnableDirectly) {
  load(oneBoard("SST25VF010", R"(, "status": 0)"));
  testing::SpiMaster s = claimed();
  // The status read between the SST enable and the write cancels the enable, so 0x0C never lands.
  s.frame({0x50});
  s.readStatus();
  s.frame({0x01, 0x0C});
  s.waitReady(5, 100'000);
  EXPECT_EQ(s.readStatus(), 0x00);
}

TEST_F(FlashTest, ChipEraseNeedsWriteEnableAndItsOwnOpcode) {
  for (const Part& p : kParts) {
    SCOPED_TRACE(p.name);
    Machine& m = load(oneBoard(p.name, R"(, "status": 0)"));
    testing::SpiMaster s = claimed();

    // Without a write enable, the erase opcode is ignored.
    s.frame({p.erase});  // no write enable
    // The other parts' erase opcodes, sent after an enable, neither erase nor use up the enable;
    // 0x02 is the write-enable bit.
    for (std::uint8_t other : {0x60, 0x62, 0xC7}) {
      if (other == p.erase) continue;
      s.frame({0x06});
      s.frame({other});
      EXPECT_EQ(s.readStatus(), 0x02) << "opcode " << int{other};  // not taken: enable still set
      // Clears the enable so each opcode is tried from the same state.
      s.frame({0x04});
    }
    s.end();
    const Bytes image = patternImage();
    // The top page still holds the loaded pattern, so none of the rejected commands erased
    // anything.
    EXPECT_EQ(s.read(0x1FF00, 256), Bytes(image.begin() + 0x1FF00, image.end()));

    EXPECT_TRUE(s.eraseChip(p.erase));
    // The model's own contents show the erase, not just the bytes read over the bus.
    EXPECT_EQ(m.board(kBoard)->flash().content()[0x1FFFF], 0xFF);
    EXPECT_EQ(s.read(0, kFlashSize), kErased);
    s.begin();
    EXPECT_EQ(s.readStatus(), 0x00);  // write enable cleared when done
    s.end();
  }
}

TEST_F(FlashTest, PageProgramAndsAndWrapsWithinItsPage) {
  for (const Part& p : kParts) {
    if (p.aai) continue;
    SCOPED_TRACE(p.name);
    load(oneBoard(p.name, R"(, "status": 0)"), kErased);
    testing::SpiMaster s = claimed();

    // Program ANDs new data into the existing bytes: 0xF0 & 0x3C and 0x3C & 0xF0 both give 0x30.
    // The byte after them stays 0xFF.
    program(s, 0x1000, {0xF0, 0x3C});
    program(s, 0x1000, {0x3C, 0xF0});
    EXPECT_EQ(readFrame(s, 0x1000, 3), (Bytes{0x30, 0x30, 0xFF}));

    Bytes data(32);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    // The page is 0x200..0x2FF. Bytes 0..15 land at 0x2F0..0x2FF, then the address wraps to 0x200,
    // so bytes 16..31 land at 0x200..0x20F. The next page at 0x300 is untouched.
    program(s, 0x2F0, data);
    EXPECT_EQ(readFrame(s, 0x2F0, 16), Bytes(data.begin(), data.begin() + 16));
    EXPECT_EQ(readFrame(s, 0x200, 17), (Bytes{16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0xFF}));
    EXPECT_EQ(readFrame(s, 0x300, 1), Bytes{0xFF});

    EXPECT_EQ(s.readStatus(), 0x00);  // write enable cleared after each program
    // Address 0x004000.
    s.frame({0x02, 0x00, 0x40, 0x00, 0x00});  // without write enable: ignored
    EXPECT_EQ(readFrame(s, 0x4000, 1), Bytes{0xFF});
  }
}

TEST_F(FlashTest, BlockProtectLevelsGuardTheTopOfThePart) {
  struct Case {
    int level;
    std::uint32_t firstProtected;
  };
  for (const Case c : {Case{1, 0x18000}, Case{2, 0x10000}, Case{3, 0}}) {
    SCOPED_TRACE(c.level);
    // level << 2 puts the level in status bits 2 and 3: level 1 protects from 0x18000, level 2
    // from 0x10000, and level 3 the whole part.
    load(oneBoard("PM25LV010", R"(, "status": )" + std::to_string(c.level << 2)), kErased);
    testing::SpiMaster s = claimed();
    // The byte just below the protected range is a control that ordinary programs still work.
    if (c.firstProtected > 0) program(s, c.firstProtected - 256, {0x00});
    program(s, c.firstProtected, {0x00});
    program(s, kFlashSize - 256, {0x00});
    s.frame({0x06});
    s.frame({0xC7});  // refused while any level is set
    s.waitReady(1000, 10'000);
    if (c.firstProtected > 0) {
      EXPECT_EQ(readFrame(s, c.firstProtected - 256, 1), Bytes{0x00});
    }
    EXPECT_EQ(readFrame(s, c.firstProtected, 1), Bytes{0xFF});
    EXPECT_EQ(readFrame(s, kFlashSize - 256, 1), Bytes{0xFF});
  }
}

// The first AAI frame carries the address and a data byte; later frames carry the opcode and one
// byte; write disable ends the sequence.
TEST_F(FlashTest, AutoAddressIncrementSequence) {
  load(oneBoard("SST25VF010", R"(, "status": 0)"), kErased);
  testing::SpiMaster s = claimed();

  s.frame({0xAF, 0x00, 0x20, 0x00, 0x00});  // without write enable: ignored
  s.frame({0x06});
  s.frame({0xAF, 0x00, 0x10, 0x00, 0x11});
  // 0x42 is bit 6 (in the AAI sequence) together with bit 1 (write enable).
  EXPECT_EQ(s.readStatus() & 0x42, 0x42);  // in the sequence, write enable kept
  s.waitReady(5, 1000);
  EXPECT_EQ(readFrame(s, 0x1000, 2), (Bytes{0xFF, 0xFF}));  // other commands ignored meanwhile
  s.frame({0xAF, 0x22});
  s.waitReady(5, 1000);
  s.frame({0xAF, 0x33});
  s.waitReady(5, 1000);
  s.frame({0x04});
  EXPECT_EQ(s.readStatus(), 0x00);
  EXPECT_EQ(readFrame(s, 0x1000, 4), (Bytes{0x11, 0x22, 0x33, 0xFF}));
  // The AAI frame sent before the write enable wrote nothing at 0x2000.
  EXPECT_EQ(readFrame(s, 0x2000, 1), Bytes{0xFF});

  // Page program is not a command of this part.
  s.frame({0x06});
  s.frame({0x02, 0x00, 0x30, 0x00, 0x00});
  // The enable is still set, so 0x02 was not taken as a command.
  EXPECT_EQ(s.readStatus(), 0x02);
  EXPECT_EQ(readFrame(s, 0x3000, 1), Bytes{0xFF});
}

TEST_F(FlashTest, WholePartEraseProgramAndReadBack) {
  const Bytes image = patternImage(7);
  for (const Part& p : kParts) {
    SCOPED_TRACE(p.name);
    load(oneBoard(p.name, R"(, "status": 0)"));
    // Goes through spi(map()) instead of claimed(), so eraseChip handles the bus itself.
    testing::SpiMaster s = spi(map());
    ASSERT_TRUE(s.eraseChip(p.erase));
    if (p.aai) {
      s.programAai(image);
    } else {
      s.programPages(image);
    }
    EXPECT_EQ(s.read(0, kFlashSize), image);
  }
}

TEST_F(FlashTest, BusyWindowIgnoresAllButStatusReads) {
  Machine& m = load(oneBoard("AT25F1024", R"(, "status": 0)"), kErased);
  testing::SpiMaster s = claimed();
  s.frame({0x06});
  s.frame({0x02, 0, 0, 0, 0x5A});
  // Virtual start of the program, whose busy time lasts 5 ms on this part.
  const std::uint64_t start = m.nowNs();

  hw.tmDelay(4000);
  // At 4 ms the part is still busy (bit 0), and write enable (bit 1) stays set.
  EXPECT_EQ(s.readStatus(), 0x03);
  EXPECT_EQ(readFrame(s, 0, 1), Bytes{0xFF});
  EXPECT_EQ(s.frame({0x15}, 1), Bytes{0xFF});
  s.frame({0x06});
  // Ensures the ignored commands were all sent while the program was still running.
  EXPECT_LT(m.nowNs() - start, 5'000'000u);

  hw.tmDelay(1000);
  EXPECT_EQ(s.readStatus(), 0x00);  // done; the enable sent while busy was ignored
  EXPECT_EQ(readFrame(s, 0, 1), Bytes{0x5A});
}

TEST_F(FlashTest, ReadStreamsAndWrapsAtTheEnd) {
  const Bytes image = patternImage(3);
  load(oneBoard("SA25F010"), image);
  testing::SpiMaster s = claimed();
  // Reading past 0x1FFFF wraps to address 0.
  EXPECT_EQ(readFrame(s, 0x1FFFE, 4), (Bytes{image[0x1FFFE], image[0x1FFFF], image[0], image[1]}));
  // 0xFE0010 masked to the part's 17 address bits gives 0x10.
  EXPECT_EQ(readFrame(s, 0xFE0010, 1), Bytes{image[0x10]});  // address bits above the part ignored
  EXPECT_EQ(s.frame({0x9F}, 3), (Bytes{0xFF, 0xFF, 0xFF}));   // unknown command
}

TEST_F(FlashTest, CommandsExecuteOnlyOnAByteBoundary) {
  load(oneBoard("AT25F1024", R"(, "status": 0)"));
  const hw::HwLinear window = map();
  testing::SpiMaster s = spi(window);
  ASSERT_TRUE(s.begin());
  s.select();
  s.writeByte(0x06);
  std::uint32_t v = s.readSpi();
  // Raising and lowering the clock once more after eight bits shifts in a ninth bit, so the frame
  // does not end on a byte boundary.
  hw.memWriteDword(window, kSpiCtl, v | kSpiClock);  // one more clock: a ninth bit
  hw.memWriteDword(window, kSpiCtl, v & ~kSpiClock);
  s.deselect();
  // The write enable did not execute, because the frame was nine bits long.
  EXPECT_EQ(s.readStatus(), 0x00);
  s.frame({0x06});
  EXPECT_EQ(s.readStatus(), 0x02);
}

TEST_F(FlashTest, VirtualTimeFollowsAccessesDelaysAndConfiguredTimes) {
  // A read costs 700 ns and a write 0x12C = 300 ns. Program time is 1000 us and chip erase is
  // 2500.5 us.
  Machine& m = load(R"({"registerAccessNs": {"read": 700, "write": "0x12C"},
      "boards": [{"bus": 1, "device": 0, "deviceId": "0x0C10", "flash": "AT25F1024", "image": "board.bin",
                  "status": 0, "timesUs": {"program": 1000, "chipErase": 2500.5}}]})",
                    kErased);
  const hw::HwLinear window = map();
  const std::uint64_t t0 = m.nowNs();
  std::uint32_t v = 0;
  hw.memReadDword(window, kSpiCtl, &v);
  EXPECT_EQ(m.nowNs() - t0, 700u);
  hw.memWriteDword(window, kSpiCtl, v);
  // One read plus one write: 700 + 300 = 1000 ns.
  EXPECT_EQ(m.nowNs() - t0, 1000u);
  hw.csReadDword(kBoard, 0, &v);
  EXPECT_EQ(hw.tmDelay(1000), 1);
  // The configuration read adds no time. tmDelay(1000) is 1000 us, so the total is 1 000 000 +
  // 1000 ns.
  EXPECT_EQ(m.nowNs() - t0, 1'001'000u);

  testing::SpiMaster s = spi(window);
  s.begin();
  s.frame({0x06});
  s.frame({0x02, 0, 0, 0, 0x00});
  hw.tmDelay(900);
  // After 900 us the program is still busy. A further 100 us, plus the register accesses of the
  // reads, carries it past its 1000 us.
  EXPECT_EQ(s.readStatus() & 1, 1);
  hw.tmDelay(100);
  EXPECT_EQ(s.readStatus() & 1, 0);

  s.frame({0x06});
  s.frame({0x62});
  hw.tmDelay(2400);
  // 2400 us is short of the 2500.5 us erase; 100 us more, plus the accesses, ends it.
  EXPECT_EQ(s.readStatus() & 1, 1);
  hw.tmDelay(100);
  EXPECT_EQ(s.readStatus() & 1, 0);
}

}  // namespace
}  // namespace tvk::sim::test
