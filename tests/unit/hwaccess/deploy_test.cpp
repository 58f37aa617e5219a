/*
 * Checks that DriverPackage writes the driver and library images that fit a simulated Windows
 * system, loads the library so the global hw table is bound, and deletes what it wrote when the
 * last user exits. Each Tool pairs its own FakePlatform and DriverPackage over one shared
 * FakeSystem. Several Tools on one system therefore act like processes sharing its files, the
 * SharedUseRecord in the kWrapDataName memory and the kWrapMutexName mutex. The fixture unbinds hw
 * in TearDown because the table is global and outlives each test.
 */
#include "deploy.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_platform.h"
#include "hwaccess.h"

namespace tvk::hw {
namespace {

using platform::FakeLibrary;
using platform::FakePlatform;
using platform::FakeSystem;
using platform::Optional;
using platform::ProcAddr;
using platform::ScopedPlatform;

// Returns 1, so a call through hw.tmDelay shows that it reached the bound library; the stub
// returns 0.
std::int32_t boundDelay(std::uint32_t) { return 1; }

FakeLibrary driverLibrary() {
  FakeLibrary lib;
  lib.exports["tmDelay"] = reinterpret_cast<ProcAddr>(&boundDelay);
  return lib;
}

// One tool process on a simulated computer.
struct Tool {
  // os is declared before package, so it is already built when the package receives &os.
  explicit Tool(FakeSystem& sys) : os(sys), package(&os, &noExit) {}
  static void noExit() {}
  int start() {
    ScopedPlatform scope(os);
    return package.deployAndBind();
  }
  // A repeated call for one tool leaves the use count unchanged, as the two-tool test shows.
  void exit() {
    ScopedPlatform scope(os);
    package.unbindAndCleanUp();
  }
  FakePlatform os;
  DriverPackage package;
};

// Copies the record out of the kWrapDataName shared memory; at() throws if no tool created that
// memory.
SharedUseRecord record(FakeSystem& sys) {
  SharedUseRecord r{};
  auto& memory = sys.sharedMemories.at(kWrapDataName);
  std::memcpy(&r, memory->bytes.data(), sizeof r);
  return r;
}

std::vector<std::uint8_t> bytesOf(DriverImage which) {
  auto image = driverImage(which);
  return {image.begin(), image.end()};
}

class DeployTest : public ::testing::Test {
 protected:
  void TearDown() override { hwUnbind(); }
};

TEST_F(DeployTest, EmbeddedImagesHaveTheirExactSizes) {
  EXPECT_EQ(driverImage(DriverImage::Vxd).size(), 11329u);
  EXPECT_EQ(driverImage(DriverImage::X86).size(), 10752u);
  EXPECT_EQ(driverImage(DriverImage::Amd64).size(), 17216u);
  EXPECT_EQ(driverImage(DriverImage::Ia64).size(), 41472u);
  EXPECT_EQ(driverImage(DriverImage::Library).size(), 52736u);
}

// name labels the case. The next five fields set up the fake system, and the rest are what the
// package must choose, plus whether both writes are logged with redirection off.
struct PlatformCase {
  const char* name;
  std::uint32_t platformId;
  Optional wow64Call;
  bool wow64;
  Optional nativeInfo;
  std::uint16_t architecture;
  const char* driverPath;
  DriverImage driverImage;
  const char* libraryPath;
  bool redirectionOff;
};

class DeployPlatformTest : public DeployTest, public ::testing::WithParamInterface<PlatformCase> {};

// Start must write exactly two files, the driver first, load one library, record one deployment
// and one user, register one exit function and release the mutex. Exit deletes both files, the
// driver last, and frees the library.
TEST_P(DeployPlatformTest, WritesTheFittingImagesLoadsThemAndDeletesThemAtExit) {
  const PlatformCase& c = GetParam();
  FakeSystem sys;
  sys.platformId = c.platformId;
  sys.wow64Call = c.wow64Call;
  sys.wow64 = c.wow64;
  sys.nativeInfo = c.nativeInfo;
  sys.nativeArchitecture = c.architecture;
  sys.deployedLibraryPath = c.libraryPath;
  sys.deployedLibrary = driverLibrary();

  Tool tool(sys);
  ASSERT_NE(tool.start(), 0);
  EXPECT_EQ(tool.package.driverPath(), c.driverPath);
  EXPECT_EQ(tool.package.libraryPath(), c.libraryPath);
  ASSERT_EQ(sys.files.size(), 2u);
  EXPECT_EQ(sys.files.at(c.driverPath), bytesOf(c.driverImage));
  EXPECT_EQ(sys.files.at(c.libraryPath), bytesOf(DriverImage::Library));
  const std::string suffix = c.redirectionOff ? " [redirection off]" : "";
  EXPECT_EQ(sys.fileLog, (std::vector<std::string>{"write " + std::string(c.driverPath) + suffix,
                                                    "write " + std::string(c.libraryPath) + suffix}));
  // Redirection turned off for the writes must be on again once start returns.
  EXPECT_FALSE(tool.os.fsRedirectionDisabled);
  EXPECT_EQ(tool.os.loadedLibraries, 1);
  EXPECT_EQ(hw.tmDelay(5), 1);
  EXPECT_EQ(record(sys).deployed, 1u);
  EXPECT_EQ(record(sys).useCount, 1u);
  EXPECT_EQ(tool.os.exitFunctions.size(), 1u);
  EXPECT_FALSE(sys.mutexes.at(kWrapMutexName).owned);

  tool.exit();
  EXPECT_TRUE(sys.files.empty());
  EXPECT_EQ(sys.fileLog.back(), "delete " + std::string(c.driverPath) + suffix);
  EXPECT_EQ(tool.os.loadedLibraries, 0);
  EXPECT_EQ(hw.tmDelay(5), 0);
}

// Under WOW64, architecture 9 selects Amd64 and 6 selects Ia64. The last case keeps 6 but lacks
// native information and still expects Amd64, so the architecture counts only when the native
// query answers.
INSTANTIATE_TEST_SUITE_P(
    Platforms, DeployPlatformTest,
    ::testing::Values(
        PlatformCase{"Win9x", platform::kPlatformWin32Windows, Optional::Absent, false, Optional::Absent, 0,
                     "C:\\WINDOWS\\System\\TvkVxd.vxd", DriverImage::Vxd, "C:\\WINDOWS\\System\\TvkVxd.dll", false},
        PlatformCase{"Nt32", platform::kPlatformWin32Nt, Optional::Succeeded, false, Optional::Succeeded, 0,
                     "C:\\WINDOWS\\System32\\drivers\\TvkVxd.sys", DriverImage::X86,
                     "C:\\WINDOWS\\System32\\TvkVxd.dll", false},
        PlatformCase{"Wow64Amd64", platform::kPlatformWin32Nt, Optional::Succeeded, true, Optional::Succeeded, 9,
                     "C:\\WINDOWS\\System32\\drivers\\TvkVxd.sys", DriverImage::Amd64,
                     "C:\\WINDOWS\\SysWOW64\\TvkVxd.dll", true},
        PlatformCase{"Wow64Ia64", platform::kPlatformWin32Nt, Optional::Succeeded, true, Optional::Succeeded, 6,
                     "C:\\WINDOWS\\System32\\drivers\\TvkVxd.sys", DriverImage::Ia64,
                     "C:\\WINDOWS\\SysWOW64\\TvkVxd.dll", true},
        PlatformCase{"Wow64WithoutNativeInfo", platform::kPlatformWin32Nt, Optional::Succeeded, true,
                     Optional::Absent, 6, "C:\\WINDOWS\\System32\\drivers\\TvkVxd.sys", DriverImage::Amd64,
                     "C:\\WINDOWS\\SysWOW64\\TvkVxd.dll", true}),
    [](const auto& param) { return std::string(param.param.name); });

// The platform ID says Win9x, yet a failed version query yields the NT driver path.
TEST_F(DeployTest, FailingVersionQueryCountsAsNt) {
  FakeSystem sys;
  sys.versionFails = true;
  sys.platformId = platform::kPlatformWin32Windows;
  sys.deployedLibraryPath = "C:\\WINDOWS\\System32\\TvkVxd.dll";
  Tool tool(sys);
  EXPECT_NE(tool.start(), 0);
  EXPECT_TRUE(tool.package.isNt());
  EXPECT_EQ(sys.files.count("C:\\WINDOWS\\System32\\drivers\\TvkVxd.sys"), 1u);
}

// Nothing is written or deleted, and both fields of the record stay at 0.
TEST_F(DeployTest, LibraryAlreadyPresentIsNeitherWrittenNorDeleted) {
  FakeSystem sys;
  sys.presentLibraries[kDriverLibraryName] = driverLibrary();
  Tool tool(sys);
  EXPECT_NE(tool.start(), 0);
  EXPECT_EQ(hw.tmDelay(1), 1);
  tool.exit();
  EXPECT_TRUE(sys.fileLog.empty());
  EXPECT_EQ(record(sys).deployed, 0u);
  EXPECT_EQ(record(sys).useCount, 0u);
}

// The second tool finds the first one's library and writes nothing. The files stay until the
// count, 2 after both starts, reaches 0.
TEST_F(DeployTest, FilesWrittenByTheFirstToolStayUntilTheLastToolExits) {
  FakeSystem sys;
  sys.deployedLibraryPath = "C:\\WINDOWS\\System32\\TvkVxd.dll";
  Tool first(sys), second(sys);
  ASSERT_NE(first.start(), 0);
  ASSERT_NE(second.start(), 0);
  EXPECT_EQ(sys.fileLog.size(), 2u) << "the second tool finds the deployed library";
  EXPECT_EQ(record(sys).useCount, 2u);

  first.exit();
  first.exit();  // again, as the exit-time registration would
  EXPECT_EQ(record(sys).useCount, 1u);
  EXPECT_EQ(sys.files.size(), 2u);

  second.exit();
  EXPECT_EQ(record(sys).useCount, 0u);
  EXPECT_TRUE(sys.files.empty());
}

// The first tool is destroyed at the end of the block. The later one then reads deployed 0,
// because the library is now present, and useCount 1, not values left over from the first tool.
TEST_F(DeployTest, NewGroupStartsFromZerosOnceEveryToolHasClosed) {
  FakeSystem sys;
  sys.deployedLibraryPath = "C:\\WINDOWS\\System32\\TvkVxd.dll";
  {
    Tool first(sys);
    ASSERT_NE(first.start(), 0);
    first.exit();
  }
  sys.presentLibraries[kDriverLibraryName] = driverLibrary();
  Tool later(sys);
  ASSERT_NE(later.start(), 0);
  EXPECT_EQ(record(sys).deployed, 0u);
  EXPECT_EQ(record(sys).useCount, 1u);
  later.exit();
}

// The driver write is attempted and logged, then fails. Nothing loads, yet the exit function is
// registered, the mutex is released and exit returns the count to 0.
TEST_F(DeployTest, UnwritableSystemDirectoryFailsAndGivesTheCountBack) {
  FakeSystem sys;
  sys.unwritablePrefixes.insert("C:\\WINDOWS\\System32");
  Tool tool(sys);
  EXPECT_EQ(tool.start(), 0);
  EXPECT_EQ(tool.os.loadedLibraries, 0);
  EXPECT_EQ(record(sys).deployed, 0u);
  EXPECT_EQ(tool.os.exitFunctions.size(), 1u);
  EXPECT_FALSE(sys.mutexes.at(kWrapMutexName).owned);
  tool.exit();
  EXPECT_EQ(record(sys).useCount, 0u);
  EXPECT_EQ(sys.fileLog, std::vector<std::string>{"write C:\\WINDOWS\\System32\\drivers\\TvkVxd.sys"});
}

// Only the library path is blocked, so the driver is written and remains after exit.
TEST_F(DeployTest, DriverWrittenButLibraryNotStaysOnDisk) {
  FakeSystem sys;
  sys.unwritablePrefixes.insert("C:\\WINDOWS\\System32\\TvkVxd.dll");
  Tool tool(sys);
  EXPECT_EQ(tool.start(), 0);
  tool.exit();
  EXPECT_EQ(sys.files.count("C:\\WINDOWS\\System32\\drivers\\TvkVxd.sys"), 1u);
}

// The library is written but does not load. Start fails, the deployment is still recorded, and
// exit removes both files.
TEST_F(DeployTest, WrittenLibraryThatDoesNotLoadIsDeletedAtExit) {
  FakeSystem sys;
  sys.deployedLibraryPath = "C:\\WINDOWS\\System32\\TvkVxd.dll";
  sys.deployedLibraryLoads = false;
  Tool tool(sys);
  EXPECT_EQ(tool.start(), 0);
  EXPECT_EQ(record(sys).deployed, 1u);
  EXPECT_EQ(sys.files.size(), 2u);
  tool.exit();
  EXPECT_TRUE(sys.files.empty());
}

struct EarlyFailure {
  const char* name;
  void (*setUp)(FakeSystem&);
};

class DeployEarlyFailureTest : public DeployTest, public ::testing::WithParamInterface<EarlyFailure> {};

// The running tool uses an already present library. The failing tool's start must load and write
// nothing, still register its exit function, and leave the running tool's count at 1. That count
// is not read when shared memory failed.
TEST_P(DeployEarlyFailureTest, FailsWithoutLoadingAndLeavesOtherToolsCountAlone) {
  FakeSystem sys;
  sys.presentLibraries[kDriverLibraryName] = driverLibrary();
  Tool running(sys);
  ASSERT_NE(running.start(), 0);

  GetParam().setUp(sys);
  Tool failing(sys);
  EXPECT_EQ(failing.start(), 0);
  EXPECT_EQ(failing.os.loadedLibraries, 0);
  EXPECT_EQ(failing.os.exitFunctions.size(), 1u) << "the clean-up is registered whatever the result";
  EXPECT_TRUE(sys.fileLog.empty());
  failing.exit();
  if (!sys.sharedMemoryFails) {
    EXPECT_EQ(record(sys).useCount, 1u) << "the running tool keeps its count";
  }
  // operator[] rather than at, so a mutex that was never created does not throw.
  EXPECT_FALSE(sys.mutexes[kWrapMutexName].owned);
  running.exit();
}

// The too-long directory is 133 characters: the drive prefix plus 130 letters.
INSTANTIATE_TEST_SUITE_P(
    Failures, DeployEarlyFailureTest,
    ::testing::Values(EarlyFailure{"Wow64QueryFails", [](FakeSystem& s) { s.wow64Call = Optional::Failed; }},
                      EarlyFailure{"NoWindowsDirectory", [](FakeSystem& s) { s.windowsDir.reset(); }},
                      EarlyFailure{"WindowsDirectoryTooLong",
                                   [](FakeSystem& s) { s.windowsDir = "C:\\" + std::string(130, 'w'); }},
                      EarlyFailure{"NoSharedMemory", [](FakeSystem& s) { s.sharedMemoryFails = true; }},
                      EarlyFailure{"NoMutex", [](FakeSystem& s) { s.mutexFails = true; }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tvk::hw
