// Block protection against a scripted part: the frames of a status write,
// the write-protect line around it, and the read-back that confirms it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_literals.h"
#include "fake_hardware.h"

namespace tvk::ee::test {
namespace {

// Renders each recorded event with describe, so a case can compare the whole sequence of claims,
// write-protect changes and frames as one vector of strings.
std::vector<std::string> trace(const BusRecorder& bus) {
  std::vector<std::string> out;
  for (const BusEvent& e : bus.events()) out.push_back(describe(e));
  return out;
}

// fake is declared before ee because members are built in declaration order and ee's initializer
// calls fake.wiredObject(); swapping the two would wire ee to an unbuilt fake.
class ProtectionTest : public ::testing::Test {
 protected:
  FakeHardware fake;
  SerialEeprom ee = fake.wiredObject();
};

TEST_F(ProtectionTest, StatusWriteFramesAndWriteProtectLine) {
  struct Case {
    const char* what;
    const FlashPart& part;
    int level;
    std::uint8_t readBack;
    int result;
    std::vector<std::string> events;
  };
  // Level 0 releases the write-protect line before the frames and level 3 sets it after the
  // read-back; the SST part enables the status write with 50, not 06. The result is 0 when bits 2
  // and 3 of the read-back differ from those written: 84 after 80, or 88 after 8C, where the line
  // is still set.
  const std::vector<Case> cases{
      {"unprotect", kFlashParts[0], 0, 0x80, 1,
       {"claim", "wp released", "frame 06", "frame 01 80", "frame 05 FF (5 us inside)", "frame 05 FF", "release"}},
      {"protect", kFlashParts[1], 3, 0x8C, 1,
       {"claim", "frame 06", "frame 01 8C", "frame 05 FF (5 us inside)", "frame 05 FF", "wp set", "release"}},
      {"unprotect SST", kFlashParts[2], 0, 0x80, 1,
       {"claim", "wp released", "frame 50", "frame 01 80", "frame 05 FF (5 us inside)", "frame 05 FF", "release"}},
      {"protect SST", kFlashParts[2], 3, 0x8C, 1,
       {"claim", "frame 50", "frame 01 8C", "frame 05 FF (5 us inside)", "frame 05 FF", "wp set", "release"}},
      // Only bits 2 and 3 of the read-back count.
      {"protect, write-protect bit not shown", kFlashParts[3], 3, 0x0C, 1,
       {"claim", "frame 06", "frame 01 8C", "frame 05 FF (5 us inside)", "frame 05 FF", "wp set", "release"}},
      {"unprotect not taken", kFlashParts[3], 0, 0x84, 0,
       {"claim", "wp released", "frame 06", "frame 01 80", "frame 05 FF (5 us inside)", "frame 05 FF", "release"}},
      {"protect not taken", kFlashParts[0], 3, 0x88, 0,
       {"claim", "frame 06", "frame 01 8C", "frame 05 FF (5 us inside)", "frame 05 FF", "wp set", "release"}},
  };
  // The fixture object is reused, so the recorder is cleared and the part is assigned again for
  // each case; every status read is answered with the case's readBack.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.bus.reset();
    fake.bus.setResponder(respond({.status = c.readBack}));
    flashAssign(&ee, c.part);
    EXPECT_EQ(flashSetProtection(&ee, c.level), c.result);
    EXPECT_EQ(trace(fake.bus), c.events);
  }
}

// Bit 0 is the only difference between busy (03) and ready (02); any frame other than a lone
// read-status gets FF.
TEST_F(ProtectionTest, StatusPollStopsAtTheFirstReadyStatus) {
  int polls = 0;
  fake.bus.setResponder([&](std::span<const std::uint8_t> sent) -> std::uint8_t {
    if (sent.size() != 1 || sent[0] != kOpReadStatus) return 0xFF;
    return ++polls < 4 ? 0x03 : 0x02;  // busy three times, then ready
  });
  // The poll runs between a claim and a release; four polls must give four read-status frames and
  // one delay each.
  spiBegin(&ee);
  flashStatusPoll(&ee);
  spiEnd(&ee);
  EXPECT_EQ(polls, 4);
  EXPECT_EQ(fake.bus.countFrames({kOpReadStatus}), 4u);
  EXPECT_EQ(fake.delays, 4u);
}

// A read-back of 8C keeps both protect bits, so eeProgram's unprotect step fails: it returns
// EE_ERR_PROGRAM with no C7 frame, no page program and no second status write.
TEST_F(ProtectionTest, UnconfirmedUnprotectStopsTheProgramBeforeTheErase) {
  fake.bus.setResponder(respond({.status = 0x8C}));  // the status write is not taken
  flashAssign(&ee, kFlashParts[1]);
  const std::vector<std::uint8_t> data(kPartSize, 0x5A);
  EXPECT_EQ(eeProgram(&ee, data.data(), 0, kPartSize), EE_ERR_PROGRAM);
  EXPECT_EQ(fake.bus.countFrames({0xC7}), 0u);
  EXPECT_EQ(fake.bus.countFrames({kOpWriteStatus}), 1u);  // no attempt to protect again
  EXPECT_EQ(fake.bus.countFrames({kOpPageProgram}), 0u);
  // The line stays as the unprotect step left it.
  EXPECT_EQ(fake.wpCtl & kWpRelease, kWpRelease);
  EXPECT_EQ(eeLeftUnprotected(&ee), 0) << "no protection was lifted";
}

}  // namespace
}  // namespace tvk::ee::test
