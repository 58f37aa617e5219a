// The console context's pieces that need no board: the progress dots of a
// programming run, the messages for BIOS-layer codes, null contexts, and
// opening without supported hardware.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "console_commands.h"

namespace tvk::quellar {
namespace {

std::string recordedOut;
std::string recordedErr;
void recordOut(void*, const char* text) { recordedOut += text; }
void recordErr(void*, const char* text) { recordedErr += text; }

class ConsoleUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordedOut.clear();
    recordedErr.clear();
    context_.out = recordOut;
    context_.err = recordErr;
  }
  ConsoleContext context_;
};

TEST_F(ConsoleUnitTest, ProgressDotsStartAtAFiftiethOfTheTotalAndEndWithTwoLineFeeds) {
  constexpr std::uint32_t kTotal = 131072;
  struct Case {
    std::uint32_t unit;  // bytes between reports
    std::size_t dots;
  };
  // The first report that is at least a 50th of the total sets the step:
  // 2816 bytes in 256-byte units (46 dots), 2571 bytes in 1-byte units.
  for (const Case c : {Case{256, 46}, Case{1, 50}, Case{4096, 32}, Case{kTotal, 1}}) {
    ConsoleUpdateReporter reporter(context_);
    for (int run = 0; run < 2; ++run) {  // the step starts again after each run
      recordedOut.clear();
      for (std::uint32_t done = c.unit; done <= kTotal; done += c.unit) reporter.progress(done, kTotal);
      EXPECT_EQ(recordedOut, std::string(c.dots, '.') + "\n\n") << "unit " << c.unit << ", run " << run;
    }
  }
}

TEST_F(ConsoleUnitTest, BiosErrorMessagesForTheCodesTheConsoleKnows) {
  const std::string unsupported = "ERROR! Hardware device is not supported by this software.\n\n";
  struct Case {
    int code;
    std::string message;  // empty: not in the table
  };
  const Case cases[] = {
      {10001, unsupported},
      {20001, unsupported},
      {10004, "ERROR! Data from the serial EEPROM couldn't be read.\n\n"},
      {20004, "ERROR! The product information structure in the\n       current BIOS is unrecognizable.\n\n"},
      {20005, "ERROR! The Medical Calibration Structure (MCS) couldn't be found.\n\n"},
      {20006, "ERROR! The Medical Calibration Structure (MCS) in the\n       current BIOS is unrecognizable.\n\n"},
      {20002, ""},
      {20003, ""},
      {10003, ""},
      {0, ""},
  };
  for (const Case& c : cases) {
    recordedErr.clear();
    EXPECT_EQ(reportBiosError(context_, c.code), c.message.empty() ? 0 : 1) << c.code;
    EXPECT_EQ(recordedErr, c.message) << c.code;
  }
  EXPECT_EQ(recordedOut, "");
}

TEST_F(ConsoleUnitTest, NullContextsAreRefused) {
  EXPECT_EQ(consoleOpen(nullptr, 0, recordOut, 0, recordErr, 0), CONSOLE_ERR_NO_CONTEXT);
  EXPECT_EQ(consoleReopen(nullptr, 0x100), CONSOLE_ERR_NO_CONTEXT);
  EXPECT_EQ(consoleClose(nullptr), CONSOLE_ERR_NO_CONTEXT);
  ConsoleContextPtr none;
  EXPECT_EQ(runCommandLine(none, "-q"), CONSOLE_ERR_NO_CONTEXT);
  EXPECT_EQ(recordedOut + recordedErr, "");
}

// No driver package is bound here: every PCI function reads as absent.
TEST_F(ConsoleUnitTest, OpeningWithoutSupportedHardware) {
  ConsoleContext context;
  EXPECT_EQ(consoleOpen(&context, 0, recordOut, 0, recordErr, 0), CONSOLE_ERR_NO_HARDWARE);
  EXPECT_EQ(recordedErr,
            "ERROR! No Tarvik graphics hardware supported by this\n"
            "       software was detected in your system.\n\n");
  EXPECT_EQ(context.bios, nullptr);

  recordedErr.clear();
  EXPECT_EQ(consoleOpen(&context, 0x100, recordOut, 0, recordErr, 0), CONSOLE_ERR_UNSUPPORTED_DEVICE);
  EXPECT_EQ(recordedErr, "ERROR! Hardware device is not supported by this software.\n\n");

  // Without outputs the messages go nowhere.
  recordedErr.clear();
  int outTarget = 5;
  int errTarget = 7;
  EXPECT_EQ(consoleOpen(&context, 0, nullptr, &outTarget, nullptr, &errTarget), CONSOLE_ERR_NO_HARDWARE);
  EXPECT_EQ(context.outUser, nullptr);
  EXPECT_EQ(context.errUser, nullptr);
  EXPECT_EQ(recordedOut + recordedErr, "");
}

}  // namespace
}  // namespace tvk::quellar
