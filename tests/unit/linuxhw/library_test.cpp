// The Linux hardware library through its exports, loaded by file and bound
// into a hardware table, over a fake machine in a temporary folder named by
// the library's test hook.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "fake_linux_machine.h"
#include "hwaccess.h"
#include "linux_hw.h"

namespace tvk::linuxhw {
namespace {

namespace fs = std::filesystem;
using test::FakeLinuxMachine;

// Bus 1, device 0, function 0; the refusal messages below print it as 0000:01:00.0.
constexpr PciLocation kBoard = hw::pciLocation(1, 0);
constexpr PciLocation kOddFunction = hw::pciLocation(2, 3, 5);  // 0000:02:03.5
constexpr PciLocation kAbsent = hw::pciLocation(7, 1);

// 256 configuration bytes, each different from its neighbours.
std::vector<std::uint8_t> patternConfig() {
  // Byte i holds (i * 7 + 3) mod 256. Because 7 is odd, all 256 values are distinct, so a read
  // from a wrong offset cannot match by chance. Example: byte 0x2C is 44 * 7 + 3 = 311, stored as
  // 55 (0x37).
  std::vector<std::uint8_t> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// Assembles `size` bytes from `offset` with the lowest address in the lowest bits, the value the
// library's reads are compared against. Example: bytes 0x03 and 0x0A at offset 0 with size 2 give
// 0x0A03. The caller keeps offset + size within the vector.
std::uint32_t littleEndian(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t size) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
  return v;
}

class LinuxLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails
    // here. The assertion then stops the test before any table call.
    library_ = dlopen(TVK_LINUX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    // Each table slot is filled from the export of the same name. The pointer is copied bytewise
    // because dlsym gives an object pointer and the slot holds a function pointer. A missing
    // export is reported but leaves that slot null.
    hw::forEachSlot(table, [&](auto& slot, const char* name) {
      void* symbol = dlsym(library_, name);
      EXPECT_NE(symbol, nullptr) << name;
      std::memcpy(&slot, &symbol, sizeof slot);
    });
    // The library finds the fake machine through this variable, so it is set before any test body
    // calls the table.
    useMachine(machine);
  }
  void TearDown() override {
    unsetenv(kRootVariable);
    if (library_ != nullptr) dlclose(library_);
  }
  void useMachine(const FakeLinuxMachine& m) { setenv(kRootVariable, m.root().c_str(), 1); }

  // Reads one configuration value of `size` bytes through the table.
  std::uint32_t readConfig(PciLocation l, std::uint32_t offset, std::size_t size, std::int32_t* result = nullptr) {
    // Sentinels of 0x5A bytes show whether a call stored anything: a failed read is expected to
    // hand them back unchanged. Byte and word results are widened into the 32-bit return.
    std::uint32_t value = 0x5A5A5A5A;
    std::int32_t r = 0;
    if (size == 1) {
      std::uint8_t b = 0x5A;
      r = table.csReadByte(l, offset, &b);
      value = b;
    } else if (size == 2) {
      std::uint16_t w = 0x5A5A;
      r = table.csReadWord(l, offset, &w);
      value = w;
    } else {
      r = table.csReadDword(l, offset, &value);
    }
    if (result != nullptr) *result = r;
    return value;
  }

  FakeLinuxMachine machine;
  hw::HwAccess table;

 private:
  void* library_ = nullptr;
};

TEST_F(LinuxLibraryTest, ConfigurationReadsAndWritesOfEachWidthLandAtTheirBytes) {
  machine.addFunction(kBoard, patternConfig());
  machine.addFunction(kOddFunction, patternConfig());
  struct Case {
    PciLocation location;
    std::uint32_t offset;
    std::size_t size;
  };
  // Offsets mix aligned and unaligned values of each width. 0xFC with size 4 covers 0xFC to 0xFF,
  // the last four bytes of the 256-byte space.
  const Case cases[] = {{kBoard, 0x00, 4}, {kBoard, 0x02, 2}, {kBoard, 0x04, 1}, {kBoard, 0x2C, 4},
                        {kBoard, 0x0D, 1}, {kBoard, 0x13, 2}, {kBoard, 0x31, 4}, {kBoard, 0xFC, 4},
                        {kOddFunction, 0x07, 1}, {kOddFunction, 0x41, 2}, {kOddFunction, 0x9E, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "location " << std::hex << c.location << " offset " << c.offset << " size "
                                    << c.size);
    // A fresh copy is taken each round, so bytes written by earlier cases are part of what is
    // expected.
    std::vector<std::uint8_t> expected = machine.config(c.location);
    std::int32_t result = 0;
    EXPECT_EQ(readConfig(c.location, c.offset, c.size, &result), littleEndian(expected, c.offset, c.size));
    EXPECT_EQ(result, 1);

    // Each case writes a different value. Example: offset 0x13 gives 0xC3B2A190 ^ 0x13 =
    // 0xC3B2A183; the two-byte write should store 0x83 at 0x13 and 0xA1 at 0x14.
    const std::uint32_t value = 0xC3B2A190u ^ c.offset;
    // The width picks the writer. The full 32-bit value is passed, and only its low `size` bytes
    // are expected to land.
    const auto write = c.size == 1 ? table.csWriteByte : c.size == 2 ? table.csWriteWord : table.csWriteDword;
    EXPECT_EQ(write(c.location, c.offset, value), 1);
    for (std::size_t i = 0; i < c.size; ++i) expected[c.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    // Comparing all 256 bytes catches a write that is too wide or lands at a neighbouring offset.
    EXPECT_EQ(machine.config(c.location), expected) << "only the written bytes change";
    EXPECT_EQ(readConfig(c.location, c.offset, c.size), littleEndian(expected, c.offset, c.size));
  }

  // Blocks of any length, and the end of the function's space.
  std::vector<std::uint8_t> block(40, 0);
  ASSERT_EQ(table.csRead(kBoard, 0x50, block.data(), 40), 1);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), machine.config(kBoard).begin() + 0x50));
  std::iota(block.begin(), block.end(), std::uint8_t{100});
  ASSERT_EQ(table.csWrite(kBoard, 0x50, block.data(), 40), 1);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), machine.config(kBoard).begin() + 0x50));
  std::int32_t result = 1;
  // 0xFE plus 4 bytes runs to 0x101, past the last byte 0xFF, so the whole read fails rather than
  // returning part of a value. The status was preset to 1, so the 0 checked below proves it was
  // stored.
  EXPECT_EQ(readConfig(kBoard, 0xFE, 4, &result), 0x5A5A5A5Au) << "a failed read leaves the value as it was";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readConfig(kBoard, 0x1000, 1, &result), 0x5Au);
  EXPECT_EQ(result, 0);
}

TEST_F(LinuxLibraryTest, AbsentFunctionsReadAllOnesAndIgnoreWrites) {
  machine.addFunction(kBoard, patternConfig());
  for (const std::size_t size : {1u, 2u, 4u}) {
    std::int32_t result = 0;
    // An absent function reads as all ones of the width, with a success status: (1 << 8) - 1 =
    // 0xFF for a byte and 0xFFFF for a word. The dword is written out because shifting a 32-bit
    // one by 32 is undefined.
    EXPECT_EQ(readConfig(kAbsent, 0, size, &result), size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1) << size;
    EXPECT_EQ(result, 1);
    // Function 1 of bus 1, device 0 is absent although function 0 is present, so absence is judged
    // per function.
    EXPECT_EQ(readConfig(hw::pciLocation(1, 0, 1), 0x2C, size), size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1)
        << "another function of a present device";
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(table.csWriteByte(kAbsent, 4, 2), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "absent functions are the normal case of a scan";
  EXPECT_FALSE(fs::exists(machine.functionFolder(kAbsent)));
}

TEST_F(LinuxLibraryTest, MissingSysfsIsSaidOnceAndTheBusReadsEmpty) {
  fs::remove_all(machine.path("sys"));
  ::testing::internal::CaptureStderr();
  // Four reads on different buses all return all ones, yet the exact comparison below allows only
  // one line of complaint.
  for (std::uint32_t bus = 0; bus < 4; ++bus) EXPECT_EQ(readConfig(hw::pciLocation(bus, 0), 0, 4), 0xFFFFFFFFu);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tvkvxd-linux: no PCI devices folder " + machine.path("sys/bus/pci/devices") +
                " (No such file or directory): sysfs is not mounted; mount it (mount -t sysfs sysfs /sys) and run "
                "again\n");
}

TEST_F(LinuxLibraryTest, WindowReadsAndWritesTheRightOffsetsAlsoFromAnUnalignedBase) {
  // 64 KiB of fake physical memory where byte i is i ^ (i >> 8), so equal low offsets in different
  // 256-byte pages hold different bytes. Example: byte 0x2010 is 0x10 ^ 0x20 = 0x30.
  std::vector<std::uint8_t> memory(0x10000);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  std::ofstream(machine.memoryFile(), std::ios::binary)
      .write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));

  // 0x2010, 0x2FFC and 0x4004 are not multiples of 0x1000, so a window that dropped the base's
  // offset within its page would read the wrong bytes.
  for (const std::uint32_t base : {0x2000u, 0x2010u, 0x2FFCu, 0x4004u}) {
    SCOPED_TRACE(testing::Message() << "base " << std::hex << base);
    const hw::HwLinear w = table.memMap(base, 0x1FFF);
    ASSERT_NE(w, 0u);
    for (const std::uint32_t offset : {0u, 0x4u, 0x304u, 0x1C4Cu}) {
      std::uint32_t value = 0;
      EXPECT_EQ(table.memReadDword(w, offset, &value), 1);
      EXPECT_EQ(value, littleEndian(memory, base + offset, 4)) << offset;
    }
    std::uint16_t word = 0;
    std::uint8_t byte = 0;
    EXPECT_EQ(table.memReadWord(w, 0x102, &word), 1);
    EXPECT_EQ(word, littleEndian(memory, base + 0x102, 2));
    // 0x1FFE is the last byte of a 0x1FFF-byte window, so the window's very end must be reachable.
    EXPECT_EQ(table.memReadByte(w, 0x1FFE, &byte), 1);
    EXPECT_EQ(byte, memory[base + 0x1FFE]) << "the last byte of the window";

    EXPECT_EQ(table.memWriteDword(w, 0x304, 0x11223344u + base), 1);
    EXPECT_EQ(table.memWriteByte(w, 0x1C4C, 0xA5), 1);
    EXPECT_EQ(table.memUnmap(w), 1);
    const std::uint32_t dword = 0x11223344u + base;
    // The vector follows the writes, so later bases expect the bytes that earlier bases wrote.
    for (std::size_t i = 0; i < 4; ++i) memory[base + 0x304 + i] = static_cast<std::uint8_t>(dword >> (8 * i));
    memory[base + 0x1C4C] = 0xA5;
    EXPECT_EQ(machine.memory(), memory) << "the writes land in physical memory and nowhere else";
  }
  // A value memMap never returned is refused with 0.
  EXPECT_EQ(table.memUnmap(0x12345), 0) << "not a mapping";
}

TEST_F(LinuxLibraryTest, MapsThatCannotBeMadeFailWithAReason) {
  struct Case {
    const char* what;
    std::uint32_t physical;
    std::uint32_t length;
    std::string message;
  };
  // 0xF000 + 0x1FFF = 0x10FFF, which exceeds the 0x10000-byte file. The message gives the length
  // in decimal and the addresses in hex. A zero length is refused without any message.
  const std::vector<Case> cases = {
      {"past the end of the stand-in", 0xF000, 0x1FFF,
       "cannot map 8191 bytes at 0xf000: " + machine.memoryFile() + " ends at 0x10000"},
      {"nothing", 0x1000, 0, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // Both entry points are refused, and the captured text must hold the message exactly once for
    // both calls together.
    EXPECT_EQ(table.memMap(c.physical, c.length), 0u) << c.what;
    EXPECT_EQ(table.memMapEx(c.physical, c.length, 0), 0u) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message.empty() ? "" : kMessagePrefix + c.message + "\n")
        << c.what;
  }

  fs::remove(machine.memoryFile());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(table.memMap(0x2000, 0x1FFF), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(kMessagePrefix) + "cannot open " + machine.memoryFile() +
                " (No such file or directory): this kernel offers no /dev/mem (CONFIG_DEVMEM); a kernel that has it "
                "is needed\n");
}

TEST_F(LinuxLibraryTest, WindowOfAFunctionHeldByAKernelDriverIsNeverMapped) {
  machine.addBoard(kBoard, 0x7A11, 0x0C10, 0x14, 0x2000, 0);
  machine.setResource(kBoard, 0x2000, 0x3FFF);
  // With no driver bound the same map succeeds, so the refusals below come from the binding alone.
  EXPECT_NE(table.memMap(0x2000, 0x1FFF), 0u) << "no driver: mapped";

  machine.bindDriver(kBoard, "tvkfb");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(table.memMap(0x2000, 0x1FFF), 0u);
  // 0x3000 to 0x30FF lies inside the held range 0x2000 to 0x3FFF, so a partial overlap is refused
  // too.
  EXPECT_EQ(table.memMap(0x3000, 0x100), 0u) << "any part of the window";
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the register window at 0x2000 belongs to 0000:01:00.0, which the kernel driver \"tvkfb\" "
                     "holds; this program never unbinds a driver"),
            std::string::npos)
      << err;
  EXPECT_TRUE(fs::is_symlink(machine.functionFolder(kBoard) + "/driver")) << "the driver keeps its device";
  EXPECT_NE(table.memMap(0x4000, 0x1FFF), 0u) << "memory outside the held window maps";

  // I/O port numbers of a held function are no memory addresses.
  const PciLocation ports = hw::pciLocation(3, 0);
  machine.addBoard(ports, 0x7A11, 0x0C10, 0x14, 0, 0);
  // Following the comment above, this line gives ports 0x6000 to 0x60FF. A map at 0x6000 still
  // succeeds with a driver bound, so port ranges are not taken for memory windows.
  std::ofstream(machine.functionFolder(ports) + "/resource") << "0x0000000000006000 0x00000000000060ff 0x0000000000040101\n";
  machine.bindDriver(ports, "portdriver");
  EXPECT_NE(table.memMap(0x6000, 0x100), 0u);
}

// A process that is not root: no physical memory, no configuration writes,
// and each refusal says to run as root. Run in a child that gives up root
// where the tests run as root.
TEST_F(LinuxLibraryTest, WithoutRootTheRefusalsSayToRunAsRoot) {
  machine.addBoard(kBoard, 0x7A11, 0x0C10, 0x14, 0x2000, 0);
  // The configuration file becomes read-only for everyone and the memory file unreadable. A
  // non-root child can then read configuration but can neither write it nor open memory.
  fs::permissions(machine.configFile(kBoard), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(machine.memoryFile(), fs::perms::none);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The child inherits the loaded library and the bound table, so it calls the same functions
  // without loading again.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    // Root is dropped to user 65534 when the tests run as root. If that fails, the child exits
    // with 10, which the status check reports.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    std::uint16_t vendor = 0;
    const bool readOk = table.csReadWord(kBoard, 0, &vendor) == 1 && vendor == 0x7A11;
    const bool writeRefused = table.csWriteByte(kBoard, 4, 2) == 0;
    const bool mapRefused = table.memMap(0x2000, 0x1FFF) == 0;
    // _exit skips the test framework's exit handlers in the child; the three outcomes fold into
    // one exit code.
    _exit(readOk && writeRefused && mapRefused ? 0 : 1);
  }
  // The parent closes its write end so that the read loop sees end of file once the child exits.
  close(pipeFds[1]);
  std::string err;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "reads of the first 64 bytes work; the write and the map fail\n" << err;
  EXPECT_EQ(err, "tvkvxd-linux: cannot write the configuration space of 0000:01:00.0: only root may; run as root "
                 "(sudo)\n"
                 "tvkvxd-linux: cannot open " + machine.memoryFile() +
                     " (Permission denied): physical memory needs root; run as root (sudo)\n");
  EXPECT_EQ(machine.config(kBoard)[4], 0) << "the command byte is as it was";
}

TEST_F(LinuxLibraryTest, DelayIsNeverShorterThanAsked) {
  // Zero is included. A monotonic clock times each call, so the lower bound holds even if the wall
  // clock moves.
  for (const std::uint32_t microseconds : {0u, 1u, 5u, 1000u, 15000u}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(table.tmDelay(microseconds), 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::microseconds(microseconds)) << microseconds;
  }
}

}  // namespace
}  // namespace tvk::linuxhw
