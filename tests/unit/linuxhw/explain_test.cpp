// What the Linux hardware library tells the user when the kernel refuses
// physical memory: the kernel's lockdown state and the boot option to use.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fake_linux_machine.h"
#include "linux_hw.h"

namespace tvk::linuxhw {
namespace {

Paths pathsOf(const test::FakeLinuxMachine& m) {
  // Builds the paths from the fake machine in member order: the PCI sysfs folder, the memory file,
  // then the lockdown file.
  return {m.path("sys/bus/pci"), m.memoryFile(), m.path("sys/kernel/security/lockdown")};
}

TEST(LinuxExplainTest, LockdownStateIsTheBracketedWord) {
  struct Case {
    const char* file;  // nullptr: no such file
    const char* state;
  };
  // The state is the bracketed word. With no brackets, an empty file or no file at all, it is
  // "unknown".
  const Case cases[] = {{"[none] integrity confidentiality", "none"},
                        {"none [integrity] confidentiality", "integrity"},
                        {"none integrity [confidentiality]", "confidentiality"},
                        {"none integrity confidentiality", "unknown"},
                        {"", "unknown"},
                        {nullptr, "unknown"}};
  for (const Case& c : cases) {
    test::FakeLinuxMachine machine;
    if (c.file != nullptr) machine.setLockdown(c.file);
    EXPECT_EQ(lockdownState(pathsOf(machine)), c.state) << (c.file != nullptr ? c.file : "(no file)");
  }
}

TEST(LinuxExplainTest, KernelRefusalsNameTheLockdownStateAndTheBootOption) {
  test::FakeLinuxMachine machine;
  machine.setLockdown("none [integrity] confidentiality");
  const Paths paths = pathsOf(machine);

  // With true the message blames the kernel and names the lockdown state; with false it asks for
  // root instead, for the same EPERM.
  EXPECT_EQ(explainOpenFailure(paths, EPERM, true),
            "cannot open " + paths.memory +
                " (Operation not permitted): the kernel refuses it (kernel lockdown: integrity); boot a kernel "
                "without lockdown (Secure Boot off, or lockdown=none) with the iomem=relaxed option");
  EXPECT_EQ(explainOpenFailure(paths, EPERM, false),
            "cannot open " + paths.memory + " (Operation not permitted): physical memory needs root; run as root (sudo)");
  // The length 0x1FFF is printed as decimal 8191 and the address in lowercase hex.
  EXPECT_EQ(explainMapFailure(paths, 0xF0000000, 0x1FFF, EPERM),
            "cannot map 8191 bytes at 0xf0000000 from " + paths.memory +
                " (Operation not permitted): the kernel keeps device memory from /dev/mem (CONFIG_STRICT_DEVMEM, "
                "kernel lockdown: integrity); boot with the iomem=relaxed option");
  // Errors other than EPERM get only the system's error text, with no lockdown or boot advice.
  EXPECT_EQ(explainMapFailure(paths, 0xF0000000, 0x1FFF, ENOMEM),
            "cannot map 8191 bytes at 0xf0000000 from " + paths.memory + " (Cannot allocate memory)");
}

}  // namespace
}  // namespace tvk::linuxhw
