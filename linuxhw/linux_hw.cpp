/*
 * Holds the library's shared helpers: where the hardware files are (each under the optional test
 * root), how functions, numbers and errors appear in messages, the once-only report to standard
 * error, and the spin delay.
 */
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "linux_hw_internal.h"

namespace tvk::linuxhw {

// Read on every call, so a test may switch roots between calls; a root of /tmp/hw gives
// /tmp/hw/sys/bus/pci, and none gives the real paths.
Paths currentPaths() {
  const char* root = std::getenv(kRootVariable);
  const std::string prefix = root != nullptr ? root : "";
  return {prefix + "/sys/bus/pci", prefix + "/dev/mem", prefix + "/sys/kernel/security/lockdown"};
}

std::string sysfsName(PciLocation location) {
  char name[16];
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%u", hw::pciBus(location), hw::pciDevice(location),
                hw::pciFunction(location));
  return name;
}

void reportOnce(const Paths& paths, const std::string& text) {
  static std::mutex lock;
  static std::set<std::string> reported;
  {
    std::lock_guard guard(lock);
    // The key joins folder and text, so one message appears once per test root; only the set is
    // locked, not the write.
    if (!reported.insert(paths.pci + '\n' + text).second) return;
  }
  const std::string line = kMessagePrefix + text + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  // Retries when a signal interrupts the write and continues after a partial one; any other error
  // or a zero-byte write drops the rest silently.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool runningAsRoot() { return ::geteuid() == 0; }

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string errorText(int error) { return std::strerror(error); }

std::int32_t busyDelay(std::uint32_t microseconds) {
  const auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  // A sleep may return early or late by a scheduler tick; a busy wait on the
  // monotonic clock returns as soon as the time has passed, never before.
  const std::int64_t until = now() + static_cast<std::int64_t>(microseconds) * 1000;
  while (now() < until) {
  }
  return 1;
}

}  // namespace tvk::linuxhw
