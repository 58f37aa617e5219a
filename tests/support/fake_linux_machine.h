// A Linux machine's hardware as files in a temporary folder, for the Linux
// hardware library's test hook (TVK_LINUX_HW_ROOT): sys/bus/pci/devices with
// one folder per PCI function (its 256-byte config file, its resource file,
// the link to its driver), dev/mem as a regular file standing in for
// physical memory, and the kernel lockdown state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

namespace tvk::test {

class FakeLinuxMachine {
 public:
  // Physical memory of `memoryBytes` (zeros).
  explicit FakeLinuxMachine(std::uint64_t memoryBytes = 0x10000);

  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& relative) const { return dir_ / relative; }
  std::string functionFolder(std::uint32_t location) const;
  std::string configFile(std::uint32_t location) const { return functionFolder(location) + "/config"; }
  std::string memoryFile() const { return path("dev/mem"); }

  // A function whose config file holds `bytes`.
  void addFunction(std::uint32_t location, const std::vector<std::uint8_t>& bytes);
  // A graphics function: vendor and device ID, class 0x030000, command byte 0,
  // `windowBar` (offset 0x10, 0x14 or 0x18) holding `window`, subsystem dword.
  void addBoard(std::uint32_t location, std::uint16_t vendor, std::uint16_t device, std::uint32_t windowBar,
                std::uint32_t window, std::uint32_t subsystem);
  // A PCI-to-PCI bridge with its primary, secondary and subordinate bus.
  void addBridge(std::uint32_t location, std::uint32_t primary, std::uint32_t secondary, std::uint32_t subordinate);
  // The function's memory resource [start, end], as the kernel lists it.
  void setResource(std::uint32_t location, std::uint64_t start, std::uint64_t end);
  // Binds the function to a driver of that name (a link, as the kernel makes).
  void bindDriver(std::uint32_t location, const std::string& driver);
  void setLockdown(const std::string& line);

  std::vector<std::uint8_t> config(std::uint32_t location) const;
  std::vector<std::uint8_t> memory() const;

 private:
  TempDir dir_;
};

}  // namespace tvk::test
