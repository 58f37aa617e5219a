// Start and end of the real utility: single instance, driver package, the
// choice between wizard and console, and exit codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using tvk::test::RunResult;
using tvk::test::TempDir;

// Printed first on standard output by every console run shown here. Tests compare it exactly or as
// a prefix, so its text must match the program's byte for byte, blank line included.
constexpr const char* kBanner =
    "Tarvik BIOS Update Utility - Version 1.98\n"
    "Copyright (C) 2026 Tarvik Graphics. All rights reserved.\n\n";
// Makes up the whole of standard error in a console run that finds no board. The indentation of
// its second line is part of what is compared.
constexpr const char* kNoHardware =
    "ERROR! No Tarvik graphics hardware supported by this\n"
    "       software was detected in your system.\n\n";
// Ends standard output with no newline after it, also when the run fails.
constexpr const char* kPrompt = "Press any key to end this program . . .";

// SetUp copies the program into a fresh temporary folder before every test. run() then starts that
// copy with its own objects and windows folders, so tests share no named objects with each other
// or with the host.
class QuellarEntryTest : public ::testing::Test {
 protected:
  // A computer of its own: named objects and the Windows directory live in
  // the test's folder, and the program runs from a folder of its own, where
  // no hardware library of the build stands beside it.
  RunResult run(const std::vector<std::string>& args) {
    tvk::test::RunOptions options;
    options.workingDirectory = dir_.path();
    options.environment = {{"TVK_OBJECT_DIR", dir_ / "objects"}, {"TVK_WINDOWS_DIR", dir_ / "windows"}};
    // Unset so that a value inherited from the test's own environment cannot send the program to a
    // simulated machine file.
    options.unset = {tvk::platform::kSimMachineVariable};
    return tvk::test::runProgram(program(), args, options);
  }
  std::string program() const { return dir_ / "program/quellar"; }
  // Puts a loadable hardware library where the driver package's belongs.
  void installLibrary() {
    fs::create_directories(dir_ / "windows/System32/drivers");
    // copy_file fails when the target exists, so a test may call this at most once.
    fs::copy_file(fs::path(tvk::test::binaryDirectory()) / "libtvkhwtest.so",
                  dir_ / "windows/System32/TvkVxd.dll");
  }
  void SetUp() override {
    fs::create_directories(dir_ / "objects");
    fs::create_directories(dir_ / "program");
    fs::copy_file(fs::path(tvk::test::binaryDirectory()) / "quellar", program());
  }
  TempDir dir_;
};

// The mutex is taken by this test process, not by a child. The setenv below makes the platform
// library create it in the same objects folder that run() gives the program.
TEST_F(QuellarEntryTest, SecondInstanceIsRefusedBeforeTheDriverPackage) {
  installLibrary();
  setenv("TVK_OBJECT_DIR", (dir_ / "objects").c_str(), 1);
  auto& os = tvk::platform::hostPlatform();
  bool exists = true;
  // Starting exists at true lets the assertion catch a call that leaves it unwritten.
  auto* first = os.createMutex("TVK_FLASH_TOOLS_MUTEX_NAME", &exists);
  ASSERT_FALSE(exists);

  const RunResult r = run({"-q"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Other software may be using your Tarvik graphics hardware.\n\nTo run this program, "
                       "close any other program that may be using your graphics hardware. "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\nThe tools' mutex in " + dir_ / "objects" + " is held by process " +
                       std::to_string(getpid())),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("TVK_OBJECT_DIR folders do not see each other."), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // No shared-memory file of the driver package appears, which shows the refusal comes before the
  // package is opened.
  EXPECT_FALSE(fs::exists(dir_ / "objects/tvk-TvkWrapData.shm")) << "the driver package is not touched";

  // Unset again so later runs from this process do not inherit the folder; run() passes it
  // explicitly anyway.
  os.closeHandle(first);
  unsetenv("TVK_OBJECT_DIR");
  // Once the first instance is gone the run is a normal one: the console's
  // banner shows, which a refused second instance never prints.
  const RunResult again = run({" "});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(again.out.starts_with(kBanner)) << again.out;
  EXPECT_EQ(again.err.find("Other software may be using"), std::string::npos) << again.err;
}

// No library is installed, so the load fails; that failure still ends with exit code 0 and nothing
// on standard output.
TEST_F(QuellarEntryTest, MissingLibraryEndsWithItsMessageAndExitCodeZero) {
  const RunResult r = run({"-q"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("The \"TVKVXD.DLL\" file couldn't be loaded."), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// The whole of standard error is compared, including the system's text for the missing folder, so
// the folder line must follow the load message directly.
TEST_F(QuellarEntryTest, ObjectFolderThatCannotBeUsedIsNamedAfterMessage101) {
  installLibrary();
  tvk::test::RunOptions options;
  options.workingDirectory = dir_.path();
  options.environment = {{"TVK_OBJECT_DIR", dir_ / "no-such-folder"}, {"TVK_WINDOWS_DIR", dir_ / "windows"}};
  options.unset = {tvk::platform::kSimMachineVariable};
  const RunResult r = tvk::test::runProgram(program(), {"-q"}, options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "Quellar - Tarvik BIOS Update Utility: The \"TVKVXD.DLL\" file couldn't be loaded.\n"
                   "The folder of the named objects, " + dir_ / "no-such-folder" +
                       ", can't be used: No such file or directory; TVK_OBJECT_DIR names another folder.\n");
  EXPECT_EQ(r.out, "");
}

// Only the drivers folder exists and no library is installed. Neither file named below may remain
// after the run.
TEST_F(QuellarEntryTest, DeployedPackageThatDoesNotLoadIsRemovedAgain) {
  fs::create_directories(dir_ / "windows/System32/drivers");
  const RunResult r = run({"-q"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("couldn't be loaded"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "windows/System32/TvkVxd.dll"));
  EXPECT_FALSE(fs::exists(dir_ / "windows/System32/drivers/TvkVxd.sys"));
}

// An empty command line reports the missing board without touching standard output, and the
// installed library stays in place.
TEST_F(QuellarEntryTest, EmptyCommandLineIsWizardModeAndReportsNoHardware) {
  installLibrary();
  const RunResult r = run({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("No Tarvik graphics hardware supported by this software was detected in your system."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "") << "the wizard has no console";
  EXPECT_TRUE(fs::exists(dir_ / "windows/System32/TvkVxd.dll")) << "a copy found in place is never deleted";
}

TEST_F(QuellarEntryTest, OneSpaceIsConsoleModeWithBannerErrorAndPrompt) {
  installLibrary();
  // " " and "-q" must give identical output, so both are run through the same checks.
  for (const std::string line : {" ", "-q"}) {
    const RunResult r = run({line});
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_EQ(r.out, std::string(kBanner) + kPrompt) << line;
    EXPECT_EQ(r.err, kNoHardware) << line;
  }
}

}  // namespace
