// Register windows mapped from physical memory (/dev/mem): opened with
// O_SYNC so that the mapping is uncached, mapped from the page that holds
// the window's first byte, and refused with a reason the user can act on.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "linux_hw_internal.h"

namespace tvk::linuxhw {
namespace {

namespace fs = std::filesystem;

struct Mapping {
  void* start;
  std::size_t length;
};

// Flag of a memory resource in a function's sysfs resource list.
constexpr std::uint64_t kResourceMemory = 0x200;

std::mutex g_lock;
std::map<HwLinear, Mapping> g_mappings;  // by the linear address handed out

// Owns a file descriptor for a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string lockdownState(const Paths& paths) {
  // The kernel lists the states and puts the current one in brackets:
  // "none [integrity] confidentiality".
  std::ifstream in(paths.lockdown);
  std::string line;
  if (!std::getline(in, line)) return "unknown";
  const auto open = line.find('[');
  const auto close = line.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return "unknown";
  return line.substr(open + 1, close - open - 1);
}

WindowOwner windowOwner(const Paths& paths, std::uint64_t physical, std::uint64_t length) {
  std::error_code ec;
  fs::directory_iterator devices(paths.pci + "/devices", ec);
  if (ec || length == 0) return {};
  const std::uint64_t last = physical + length - 1;
  for (const fs::directory_entry& device : devices) {
    // One line per resource: "0x<start> 0x<end> 0x<flags>"; unused ones are
    // 0. Only memory resources count (I/O port numbers are no addresses).
    std::ifstream resources(device.path() / "resource");
    std::string line;
    while (std::getline(resources, line)) {
      std::istringstream fields(line);
      std::uint64_t start = 0, end = 0, flags = 0;
      fields >> std::hex >> start >> end >> flags;
      const bool memory = (flags & kResourceMemory) != 0;
      if (!fields || !memory || start == 0 || end < start || last < start || physical > end) continue;
      WindowOwner owner{device.path().filename().string(), {}};
      const fs::path driver = fs::read_symlink(device.path() / "driver", ec);
      if (!ec) owner.driver = driver.filename().string();
      return owner;
    }
  }
  return {};
}

std::string explainOpenFailure(const Paths& paths, int error, bool root) {
  const std::string head = "cannot open " + paths.memory + " (" + errorText(error) + ")";
  if (!root && (error == EACCES || error == EPERM)) return head + ": physical memory needs root; run as root (sudo)";
  if (error == EPERM) {
    return head + ": the kernel refuses it (kernel lockdown: " + lockdownState(paths) +
           "); boot a kernel without lockdown (Secure Boot off, or lockdown=none) with the iomem=relaxed option";
  }
  if (error == ENOENT) return head + ": this kernel offers no /dev/mem (CONFIG_DEVMEM); a kernel that has it is needed";
  return head;
}

std::string explainMapFailure(const Paths& paths, std::uint32_t physical, std::uint32_t length, int error) {
  const std::string head = "cannot map " + std::to_string(length) + " bytes at " + hex(physical) + " from " +
                           paths.memory + " (" + errorText(error) + ")";
  if (error == EPERM || error == EACCES) {
    return head + ": the kernel keeps device memory from /dev/mem (CONFIG_STRICT_DEVMEM, kernel lockdown: " +
           lockdownState(paths) + "); boot with the iomem=relaxed option";
  }
  return head;
}

std::string explainOwnedWindow(const WindowOwner& owner, std::uint32_t physical) {
  return "the register window at " + hex(physical) + " belongs to " + owner.device + ", which the kernel driver \"" +
         owner.driver + "\" holds; this program never unbinds a driver: release the device from it yourself (echo " +
         owner.device + " > /sys/bus/pci/drivers/" + owner.driver + "/unbind) and run again";
}

HwLinear mapPhysical(std::uint32_t physical, std::uint32_t length) {
  if (length == 0) return 0;
  const Paths paths = currentPaths();
  // Two masters of one register window would garble the serial bus.
  if (const WindowOwner owner = windowOwner(paths, physical, length); !owner.driver.empty()) {
    reportOnce(paths, explainOwnedWindow(owner, physical));
    return 0;
  }

  const Descriptor memory(::open(paths.memory.c_str(), O_RDWR | O_SYNC | O_CLOEXEC));
  if (memory.get() < 0) {
    reportOnce(paths, explainOpenFailure(paths, errno, runningAsRoot()));
    return 0;
  }
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t start = physical & ~(page - 1);
  const std::uint64_t span = physical - start + length;
  // A regular file stands in for physical memory in tests: touching a page
  // past its end would kill the process, so such a window is no window.
  struct stat st{};
  if (::fstat(memory.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) < start + span) {
    reportOnce(paths, "cannot map " + std::to_string(length) + " bytes at " + hex(physical) + ": " + paths.memory +
                          " ends at " + hex(static_cast<std::uint64_t>(st.st_size)));
    return 0;
  }
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), static_cast<off_t>(start));
  if (mapped == MAP_FAILED) {
    reportOnce(paths, explainMapFailure(paths, physical, length, errno));
    return 0;
  }
  const HwLinear linear = reinterpret_cast<HwLinear>(mapped) + (physical - start);
  std::lock_guard guard(g_lock);
  g_mappings[linear] = {mapped, span};
  return linear;
}

std::int32_t unmapPhysical(HwLinear base) {
  std::lock_guard guard(g_lock);
  const auto found = g_mappings.find(base);
  if (found == g_mappings.end()) return 0;
  ::munmap(found->second.start, found->second.length);
  g_mappings.erase(found);
  return 1;
}

}  // namespace tvk::linuxhw
