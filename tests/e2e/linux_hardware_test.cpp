// The real utility on the Linux hardware library beside it, over a fake
// machine named by the library's test hook: a bridge and a board whose
// register window is a stand-in memory file. The stand-in cannot answer on
// the serial bus, so the run ends where the flash part is identified.
#include <gtest/gtest.h>

#include <string>

#include "fake_linux_machine.h"
#include "platform.h"
#include "process.h"
#include "tvk_config.h"

namespace {

using tvk::test::FakeLinuxMachine;
using tvk::test::RunResult;

constexpr const char* kBanner =
    "Tarvik BIOS Update Utility - Version 1.98\n"
    "Copyright (C) 2026 Tarvik Graphics. All rights reserved.\n\n";
constexpr const char* kPrompt = "Press any key to end this program . . .";
constexpr const char* kNotIdentified = "ERROR! Graphics hardware information couldn't be obtained. (#10003)\n\n";
constexpr std::uint32_t kBoard = 0x100;  // bus 1, device 0
constexpr std::uint32_t kWindow = 0x4000;

TEST(LinuxHardwareTest, QueryReachesTheFlashPartAndFindsNoneOnTheStandIn) {
  for (const bool driverBound : {false, true}) {
    SCOPED_TRACE(driverBound ? "board held by a kernel driver" : "free board");
    FakeLinuxMachine machine;
    machine.addBridge(0x8, 0, 1, 1);  // bus 0, device 1
    machine.addBoard(kBoard, tvk::config::TVK_PCI_VENDOR_ID, tvk::config::TVK_DEVID_CORVALIN_1, 0x14, kWindow,
                     0x00017A11);
    machine.setResource(kBoard, kWindow, kWindow + 0x1FFF);
    if (driverBound) machine.bindDriver(kBoard, "tvkfb");

    tvk::test::RunOptions options;
    options.workingDirectory = machine.root();
    options.environment = {{"TVK_LINUX_HW_ROOT", machine.root()},
                           {"TVK_OBJECT_DIR", machine.path("dev")},
                           {"TVK_WINDOWS_DIR", machine.path("windows")}};
    options.unset = {tvk::platform::kSimMachineVariable};
    const RunResult r = tvk::test::runProgram(tvk::test::binaryDirectory() + "/quellar", {"-q"}, options);

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, std::string(kBanner) + kPrompt);
    EXPECT_TRUE(r.err.ends_with(kNotIdentified)) << r.err;
    const std::string held = "tvkvxd-linux: the register window at 0x4000 belongs to 0000:01:00.0, which the kernel "
                             "driver \"tvkfb\" holds";
    EXPECT_EQ(r.err.find(held) != std::string::npos, driverBound) << r.err;
    EXPECT_EQ(machine.config(kBoard)[4], 0) << "the command byte is restored";
    const auto memory = machine.memory();
    const bool driven = memory[kWindow + 0x304] != 0 || memory[kWindow + 0x305] != 0;
    EXPECT_EQ(driven, !driverBound) << "the serial bus lines are driven through the mapped window";
  }
}

}  // namespace
