/*
 * Builds a fake Linux hardware tree inside a TempDir: the constructor lays out the sysfs folders
 * and a zero-filled dev/mem, and each add* call writes one PCI function's 256-byte config file and
 * an empty resource file into a folder named from its packed location. setResource and bindDriver
 * write into that folder, so they are meant for a function that was added first. config and memory
 * read the files back whole, so a test can see what the code under test wrote.
 */
#include "fake_linux_machine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tvk::test {

namespace fs = std::filesystem;

namespace {

// Returns the file's full contents as bytes. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `value` little-endian into `size` bytes from `offset`, with no bounds check, so offset +
// size must stay within `bytes` (256 for the callers here); e.g. put(b, 0, 0x1234, 2) sets b[0] =
// 0x34 and b[1] = 0x12.
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

FakeLinuxMachine::FakeLinuxMachine(std::uint64_t memoryBytes) {
  fs::create_directories(path("sys/bus/pci/devices"));
  fs::create_directories(path("sys/bus/pci/drivers"));
  fs::create_directories(path("sys/kernel/security"));
  fs::create_directories(path("dev"));
  { std::ofstream(memoryFile(), std::ios::binary); }
  // Extending the freshly truncated file fills it with zeros, which gives the zeroed physical
  // memory the header promises.
  fs::resize_file(memoryFile(), memoryBytes);
  // Reachable by a process that gave up root, as the files of a real
  // machine are.
  fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string FakeLinuxMachine::functionFolder(std::uint32_t location) const {
  char name[16];
  // The location packs the bus in bits 8–15, the device in bits 3–7 and the function in bits 0–2,
  // e.g. 0x0108 gives "0000:01:01.0". Bits above 15 are dropped.
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%u", (location >> 8) & 0xFF, (location >> 3) & 0x1F, location & 7);
  return path(std::string("sys/bus/pci/devices/") + name);
}

void FakeLinuxMachine::addFunction(std::uint32_t location, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(functionFolder(location));
  // Truncates any earlier config file and writes exactly bytes.size() bytes, so the file's length
  // is whatever the caller passed.
  std::ofstream(configFile(location), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The resource file starts out empty; setResource replaces it.
  std::ofstream(functionFolder(location) + "/resource");
}

void FakeLinuxMachine::addBoard(std::uint32_t location, std::uint16_t vendor, std::uint16_t device,
                                std::uint32_t windowBar, std::uint32_t window, std::uint32_t subsystem) {
  std::vector<std::uint8_t> bytes(256, 0);
  put(bytes, 0x00, vendor, 2);
  put(bytes, 0x02, device, 2);
  // Class code 0x030000 fills the top three bytes of the dword at 0x08, with revision byte 0 below
  // it.
  put(bytes, 0x08, 0x03000000, 4);  // display controller, revision 0
  // windowBar is a raw byte offset into the config image; put does no check that it names a BAR.
  put(bytes, windowBar, window, 4);
  put(bytes, 0x2C, subsystem, 4);
  addFunction(location, bytes);
}

void FakeLinuxMachine::addBridge(std::uint32_t location, std::uint32_t primary, std::uint32_t secondary,
                                 std::uint32_t subordinate) {
  std::vector<std::uint8_t> bytes(256, 0);
  put(bytes, 0x00, 0x8086, 2);
  put(bytes, 0x02, 0x244E, 2);
  put(bytes, 0x08, 0x06040000, 4);
  put(bytes, 0x0E, 1, 1);  // header type 1
  // Bus numbers go into bytes 0x18, 0x19 and 0x1A; e.g. primary 0, secondary 1, subordinate 2
  // gives the dword 0x00020100. Values above 0xFF spill into the neighbouring byte.
  put(bytes, 0x18, primary | secondary << 8 | subordinate << 16, 4);
  addFunction(location, bytes);
}

void FakeLinuxMachine::setResource(std::uint32_t location, std::uint64_t start, std::uint64_t end) {
  char line[128];
  // The start and end are written as 16-digit hex with a fixed flags word, in the same
  // three-column form as the all-zero line before it.
  std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(end), 0x40200ULL);
  // A zeroed first line comes before the given range, so the range is the function's second
  // resource entry (index 1).
  std::ofstream(functionFolder(location) + "/resource")
      << "0x0000000000000000 0x0000000000000000 0x0000000000000000\n" << line;
}

void FakeLinuxMachine::bindDriver(std::uint32_t location, const std::string& driver) {
  fs::create_directories(path("sys/bus/pci/drivers/" + driver));
  // std::filesystem::create_symlink throws if the driver link already exists, so each function can
  // be bound only once.
  fs::create_symlink(path("sys/bus/pci/drivers/" + driver), functionFolder(location) + "/driver");
}

void FakeLinuxMachine::setLockdown(const std::string& line) {
  // Replaces the lockdown file with the single given line.
  std::ofstream(path("sys/kernel/security/lockdown")) << line << "\n";
}

std::vector<std::uint8_t> FakeLinuxMachine::config(std::uint32_t location) const {
  return readAll(configFile(location));
}

std::vector<std::uint8_t> FakeLinuxMachine::memory() const { return readAll(memoryFile()); }

}  // namespace tvk::test
