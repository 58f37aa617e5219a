// The Linux hardware library: the 29 hardware operations on a real Linux
// machine. PCI configuration space is reached through libpci's sysfs access,
// register windows are mapped from /dev/mem (uncached, page-aligned), and the
// delay busy-waits on the monotonic clock. What cannot be done is said in one
// line on standard error that tells the user what to do; the operation then
// fails as its contract says (a failed map is 0, never a crash).
#pragma once

#include <cstdint>
#include <string>

#include "hwaccess.h"

namespace tvk::linuxhw {

using hw::HwLinear;
using hw::PciLocation;

// Test hook: a folder that stands in for the root of the file system. The
// library then finds the PCI sysfs tree at <root>/sys/bus/pci, physical
// memory at <root>/dev/mem (a regular file in tests) and the kernel lockdown
// state at <root>/sys/kernel/security/lockdown. Read by this library alone.
inline constexpr const char* kRootVariable = "TVK_LINUX_HW_ROOT";

// Prefix of every line the library writes to standard error.
inline constexpr const char* kMessagePrefix = "tvkvxd-linux: ";

// Configuration space of a PCI function (PCI Express functions have 4096
// bytes; the sysfs file is as long as the function's space).
inline constexpr std::uint32_t kConfigSpaceLimit = 4096;
// What the kernel lets a user other than root read of a function's space.
inline constexpr std::uint32_t kUnprivilegedConfigBytes = 64;

struct Paths {
  std::string pci;       // the libpci sysfs path: /sys/bus/pci
  std::string memory;    // /dev/mem
  std::string lockdown;  // /sys/kernel/security/lockdown
};
// The real paths, or those below the test hook's folder when it is set.
Paths currentPaths();

// sysfs name of a function in PCI domain 0: "0000:01:00.0".
std::string sysfsName(PciLocation location);

// Configuration access of `size` bytes at `offset`. An absent function reads
// all ones and ignores writes (as a real bus does), with result 1; any other
// failure returns 0 and leaves `out` as it was.
std::int32_t configRead(PciLocation location, std::uint32_t offset, void* out, std::uint32_t size);
std::int32_t configWrite(PciLocation location, std::uint32_t offset, const void* data, std::uint32_t size);

// Maps `length` bytes of physical memory from `physical` on, uncached.
// Returns the linear address of `physical`, or 0.
HwLinear mapPhysical(std::uint32_t physical, std::uint32_t length);
// Releases a mapping made by mapPhysical; 0 when `base` is none of them.
std::int32_t unmapPhysical(HwLinear base);

// Returns 1 after at least `microseconds` have passed on the monotonic clock.
std::int32_t busyDelay(std::uint32_t microseconds);

// What the library tells the user, composed from the machine's state.
// The kernel lockdown state ("none", "integrity", "confidentiality"), or
// "unknown" when the kernel does not say.
std::string lockdownState(const Paths& paths);
// The function whose memory resources overlap [physical, physical + length)
// and the kernel driver bound to it (empty strings: none).
struct WindowOwner {
  std::string device;
  std::string driver;
};
WindowOwner windowOwner(const Paths& paths, std::uint64_t physical, std::uint64_t length);
// Why physical memory could not be opened (`error`: errno of the open).
std::string explainOpenFailure(const Paths& paths, int error, bool root);
// Why the kernel refused the mapping (`error`: errno of the mmap).
std::string explainMapFailure(const Paths& paths, std::uint32_t physical, std::uint32_t length, int error);
// The refusal to map a window that a kernel driver owns.
std::string explainOwnedWindow(const WindowOwner& owner, std::uint32_t physical);

}  // namespace tvk::linuxhw
