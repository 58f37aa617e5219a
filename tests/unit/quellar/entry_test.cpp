// The utility's entry and console run against a simulated computer.
#include "entry.h"

#include <gtest/gtest.h>

#include "command_line.h"
#include "deploy.h"
#include "fake_platform.h"

namespace tvk::quellar {
namespace {

using platform::FakeLibrary;
using platform::FakePlatform;
using platform::FakeSystem;
using platform::ScopedPlatform;

// One handle already open on the flash-tools mutex stands for another flash tool. quellarMain then
// shows message 100 in a titled box and returns 1. It creates no shared memory and allocates no
// console, and it closes its own handle, so the count is back to 1.
TEST(QuellarEntry, SecondInstanceShowsMessage100AndTouchesNothingElse) {
  FakeSystem sys;
  sys.mutexes[kFlashToolsMutexName].handles = 1;  // another flash tool runs
  FakePlatform os(sys);
  ScopedPlatform scope(os);
  EXPECT_EQ(quellarMain("-q"), 1);
  ASSERT_EQ(os.messageBoxes.size(), 1u);
  EXPECT_EQ(os.messageBoxes[0].first, "Quellar - Tarvik BIOS Update Utility");
  EXPECT_EQ(os.messageBoxes[0].second, text(100));
  EXPECT_TRUE(sys.sharedMemories.empty());
  EXPECT_EQ(sys.mutexes[kFlashToolsMutexName].handles, 1) << "its own handle is closed";
  EXPECT_FALSE(os.consoleAllocated);
}

// A host note from the platform goes to stderr on its own line after the box, and the box text
// stays unchanged.
TEST(QuellarEntry, HostNotesFollowMessages100And101OnTheirOwnLine) {
  {
    FakeSystem sys;
    sys.mutexes[kFlashToolsMutexName].handles = 1;
    FakePlatform os(sys);
    os.mutexNote = "held by process 42";
    ScopedPlatform scope(os);
    EXPECT_EQ(quellarMain("-q"), 1);
    ASSERT_EQ(os.messageBoxes.size(), 1u);
    EXPECT_EQ(os.messageBoxes[0].second, text(100)) << "the message itself is unchanged";
    EXPECT_EQ(os.stderrText, "held by process 42\n");
  }
  {
    FakeSystem sys;
    // When the mutex cannot be created, message 101 is shown but the run goes on and exits 0. In
    // this case the folder note is the one printed.
    sys.mutexFails = true;  // the named objects cannot be made
    FakePlatform os(sys);
    os.folderNote = "folder /x can't be used";
    ScopedPlatform scope(os);
    EXPECT_EQ(quellarMain("-q"), 0);
    ASSERT_EQ(os.messageBoxes.size(), 1u);
    EXPECT_EQ(os.messageBoxes[0].second, text(101));
    EXPECT_EQ(os.stderrText, "folder /x can't be used\n");
  }
  {
    FakeSystem sys;  // no library: the note is empty and nothing is added
    FakePlatform os(sys);
    ScopedPlatform scope(os);
    EXPECT_EQ(quellarMain("-q"), 0);
    EXPECT_EQ(os.stderrText, "");
  }
}

// The summary needs no hardware: it comes even while another tool holds the
// mutex and without a driver package.
TEST(QuellarEntry, HelpShowsTheUsageAfterTheInvalidLineMessageWithExitCodeZero) {
  // A line that is only a help word waits for a key after the usage and adds text(4). With "-q -?"
  // there is no wait. In every case the exit code is 0, the invalid-line error is on stderr, no
  // box is shown, and neither the mutex nor shared memory is touched.
  struct Case {
    const char* line;
    int keyWaits;
  };
  for (const Case& c : {Case{"-h", 1}, Case{"--HELP", 1}, Case{"/?", 1}, Case{"-q -?", 0}}) {
    FakeSystem sys;
    sys.mutexes[kFlashToolsMutexName].handles = 1;
    FakePlatform os(sys);
    ScopedPlatform scope(os);
    EXPECT_EQ(quellarMain(c.line), 0) << c.line;
    EXPECT_TRUE(os.messageBoxes.empty()) << c.line;
    EXPECT_EQ(os.stderrText, "ERROR! Invalid command line.\n\n") << c.line;
    EXPECT_EQ(os.stdoutText.rfind("Tarvik BIOS Update Utility - Version 1.98\n", 0), 0u) << c.line;
    const std::size_t usage = os.stdoutText.find("Usage: quellar");
    ASSERT_NE(usage, std::string::npos) << c.line;
    EXPECT_EQ(os.stdoutText.substr(usage), usageText() + "\n" + (c.keyWaits > 0 ? text(4) : "")) << c.line;
    EXPECT_EQ(os.keyWaits, c.keyWaits) << c.line;
    EXPECT_EQ(sys.mutexes[kFlashToolsMutexName].handles, 1) << c.line;
    EXPECT_TRUE(sys.sharedMemories.empty()) << c.line;
  }
}

// If the console cannot be allocated, runConsole returns 1 with message 102 in a box and writes
// nothing to stdout.
TEST(QuellarConsole, AllocationFailureShowsMessage102) {
  FakeSystem sys;
  FakePlatform os(sys);
  os.consoleAllocFails = true;
  ScopedPlatform scope(os);
  EXPECT_EQ(runConsole("-q"), 1);
  ASSERT_EQ(os.messageBoxes.size(), 1u);
  EXPECT_EQ(os.messageBoxes[0].second, "An error occured while allocating the console.");
  EXPECT_EQ(os.stdoutText, "");
}

// With no hardware present, runConsole returns 1. It sets the title, prints the banner first and
// the key prompt last, flushes input once before the single key wait, and frees the console.
TEST(QuellarConsole, TitleBannerAndPromptThatFlushesBeforeWaiting) {
  FakeSystem sys;
  FakePlatform os(sys);
  ScopedPlatform scope(os);
  EXPECT_EQ(runConsole("-q"), 1);
  EXPECT_EQ(os.consoleTitle, "Quellar - Tarvik BIOS Update Utility");
  EXPECT_EQ(os.stdoutText.rfind("Tarvik BIOS Update Utility - Version 1.98\n", 0), 0u);
  EXPECT_TRUE(os.stdoutText.ends_with("Press any key to end this program . . ."));
  EXPECT_EQ(os.inputFlushes, 1);
  EXPECT_EQ(os.keyWaits, 1);
  EXPECT_FALSE(os.consoleAllocated) << "the console is freed again";
}

// deployAndBind loads the driver library once. After restartComputer the log records a privileged
// reboot, no library is left loaded, and the shutdown privilege is off again.
TEST(QuellarRestart, NtRestartEnablesThePrivilegeAfterReleasingTheDriverPackage) {
  FakeSystem sys;
  sys.presentLibraries[hw::kDriverLibraryName] = FakeLibrary{};
  FakePlatform os(sys);
  ScopedPlatform scope(os);
  ASSERT_NE(hw::deployAndBind(), 0);
  ASSERT_EQ(os.loadedLibraries, 1);
  restartComputer();
  EXPECT_EQ(sys.restartLog, std::vector<std::string>{"reboot privileged"});
  EXPECT_FALSE(os.shutdownPrivilege) << "disabled again afterwards";
  EXPECT_EQ(os.loadedLibraries, 0);
}

// On the plain Win32 platform id the reboot goes without the privilege. Once the version query
// fails, restartComputer adds nothing to the log.
TEST(QuellarRestart, OtherPlatformsRebootPlainlyAndAFailedQueryRestartsNothing) {
  FakeSystem sys;
  sys.platformId = platform::kPlatformWin32Windows;
  FakePlatform os(sys);
  ScopedPlatform scope(os);
  restartComputer();
  EXPECT_EQ(sys.restartLog, std::vector<std::string>{"reboot"});
  sys.versionFails = true;
  restartComputer();
  EXPECT_EQ(sys.restartLog.size(), 1u);
}

}  // namespace
}  // namespace tvk::quellar
