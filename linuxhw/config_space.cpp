// PCI configuration space through libpci, with its sysfs access method and
// the sysfs path as a library parameter. libpci keeps one open file per
// access object, so every access runs under one lock.
#include <sys/stat.h>

#include <csetjmp>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

extern "C" {
#include <pci/pci.h>
}

#include "linux_hw_internal.h"

namespace tvk::linuxhw {
namespace {

// libpci's messages: warnings are kept for the caller to explain; a fatal
// error (its handler must not return) leaves the call through `escape`.
std::string g_lastWarning;
int g_lastError = 0;
std::jmp_buf* g_escape = nullptr;

std::string formatMessage(const char* format, std::va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

void pciWarning(char* format, ...) {
  g_lastError = errno;
  std::va_list args;
  va_start(args, format);
  g_lastWarning = formatMessage(format, args);
  va_end(args);
}

[[noreturn]] void pciError(char* format, ...) {
  g_lastError = errno;
  std::va_list args;
  va_start(args, format);
  g_lastWarning = formatMessage(format, args);
  va_end(args);
  if (g_escape != nullptr) std::longjmp(*g_escape, 1);
  std::abort();  // not reached: every call into libpci is guarded
}

void pciDebug(char*, ...) {}

// Runs `call` (trivially destructible, as is everything between here and
// libpci) so that a fatal libpci error returns false instead of ending the
// process.
template <typename Call>
bool guarded(Call call) {
  std::jmp_buf escape;
  g_escape = &escape;
  volatile bool completed = false;
  if (setjmp(escape) == 0) {
    call();
    completed = true;
  }
  g_escape = nullptr;
  return completed;
}

class ConfigSpace {
 public:
  explicit ConfigSpace(const std::string& pciPath) : pciPath_(pciPath) {
    const bool ready = guarded([&] {
      access_ = pci_alloc();
      access_->error = pciError;
      access_->warning = pciWarning;
      access_->debug = pciDebug;
      access_->method = PCI_ACCESS_SYS_BUS_PCI;
      pci_set_param(access_, const_cast<char*>("sysfs.path"), const_cast<char*>(pciPath_.c_str()));
      pci_init(access_);
    });
    if (!ready) access_ = nullptr;
  }
  ~ConfigSpace() {
    if (access_ == nullptr) return;
    guarded([&] {
      for (auto& [location, device] : devices_) pci_free_dev(device);
      pci_cleanup(access_);
    });
  }
  ConfigSpace(const ConfigSpace&) = delete;
  ConfigSpace& operator=(const ConfigSpace&) = delete;

  const std::string& pciPath() const { return pciPath_; }
  bool ready() const { return access_ != nullptr; }

  // 1 when all `size` bytes were transferred.
  bool read(PciLocation location, std::uint32_t offset, std::uint8_t* out, std::uint32_t size) {
    return transfer(location, [&](pci_dev* d, int* result) {
      *result = pci_read_block(d, static_cast<int>(offset), out, static_cast<int>(size));
    });
  }
  bool write(PciLocation location, std::uint32_t offset, std::uint8_t* data, std::uint32_t size) {
    return transfer(location, [&](pci_dev* d, int* result) {
      *result = pci_write_block(d, static_cast<int>(offset), data, static_cast<int>(size));
    });
  }

 private:
  template <typename Op>
  bool transfer(PciLocation location, Op op) {
    pci_dev* device = deviceAt(location);
    if (device == nullptr) return false;
    g_lastWarning.clear();
    g_lastError = 0;
    int result = 0;
    if (!guarded([&] { op(device, &result); })) return false;
    return result != 0;
  }

  pci_dev* deviceAt(PciLocation location) {
    if (auto found = devices_.find(location); found != devices_.end()) return found->second;
    pci_dev* device = nullptr;
    guarded([&] {
      device = pci_get_dev(access_, 0, static_cast<int>(hw::pciBus(location)),
                           static_cast<int>(hw::pciDevice(location)), static_cast<int>(hw::pciFunction(location)));
    });
    if (device != nullptr) devices_.emplace(location, device);
    return device;
  }

  std::string pciPath_;
  pci_access* access_ = nullptr;
  std::map<PciLocation, pci_dev*> devices_;
};

std::mutex g_lock;
std::unique_ptr<ConfigSpace> g_space;

// The access object for the current folder of hardware (the test hook may
// name another one between calls). Called under g_lock.
ConfigSpace* configSpace(const Paths& paths) {
  if (g_space == nullptr || g_space->pciPath() != paths.pci) {
    g_space.reset();
    g_space = std::make_unique<ConfigSpace>(paths.pci);
  }
  return g_space->ready() ? g_space.get() : nullptr;
}

bool pathExists(const std::string& path, int* error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return true;
  *error = errno;
  return false;
}

// Whether the bus can be reached at all; says once what to do when not.
bool sysfsPresent(const Paths& paths) {
  int error = 0;
  if (pathExists(paths.pci + "/devices", &error)) return true;
  reportOnce(paths, "no PCI devices folder " + paths.pci + "/devices (" + errorText(error) +
                        "): sysfs is not mounted; mount it (mount -t sysfs sysfs /sys) and run again");
  return false;
}

// Whether the function has no configuration file: nothing answers there.
bool functionAbsent(const Paths& paths, PciLocation location) {
  int error = 0;
  return !pathExists(paths.pci + "/devices/" + sysfsName(location) + "/config", &error) &&
         (error == ENOENT || error == ENOTDIR);
}

void explainFailure(const Paths& paths, PciLocation location, std::uint32_t offset, std::uint32_t size,
                    bool writing) {
  const std::string what = std::string(writing ? "write" : "read") + " the configuration space of " +
                           sysfsName(location);
  // Users other than root may read the first 64 bytes of a function and
  // write none.
  const bool denied = g_lastError == EACCES || g_lastError == EPERM;
  const bool beyond = !writing && !denied && offset + size > kUnprivilegedConfigBytes;
  if (!runningAsRoot() && (writing || denied || beyond)) {
    reportOnce(paths, "cannot " + what + (beyond ? " beyond its first 64 bytes" : "") +
                          ": only root may; run as root (sudo)");
    return;
  }
  reportOnce(paths, "cannot " + what + " at offset " + hex(offset) +
                        (g_lastWarning.empty() ? std::string() : ": " + g_lastWarning));
}

bool inRange(std::uint32_t offset, std::uint32_t size) {
  return size != 0 && offset < kConfigSpaceLimit && size <= kConfigSpaceLimit - offset;
}

}  // namespace

std::int32_t configRead(PciLocation location, std::uint32_t offset, void* out, std::uint32_t size) {
  if (out == nullptr || !inRange(offset, size)) return 0;
  const Paths paths = currentPaths();
  std::lock_guard guard(g_lock);
  std::uint8_t bytes[kConfigSpaceLimit];
  if (!sysfsPresent(paths) || functionAbsent(paths, location)) {
    std::memset(out, 0xFF, size);
    return 1;
  }
  ConfigSpace* space = configSpace(paths);
  if (space != nullptr && space->read(location, offset, bytes, size)) {
    std::memcpy(out, bytes, size);
    return 1;
  }
  explainFailure(paths, location, offset, size, false);
  return 0;
}

std::int32_t configWrite(PciLocation location, std::uint32_t offset, const void* data, std::uint32_t size) {
  if (data == nullptr || !inRange(offset, size)) return 0;
  const Paths paths = currentPaths();
  std::lock_guard guard(g_lock);
  if (!sysfsPresent(paths) || functionAbsent(paths, location)) return 1;  // nobody answers
  std::uint8_t bytes[kConfigSpaceLimit];
  std::memcpy(bytes, data, size);
  ConfigSpace* space = configSpace(paths);
  if (space != nullptr && space->write(location, offset, bytes, size)) return 1;
  explainFailure(paths, location, offset, size, true);
  return 0;
}

}  // namespace tvk::linuxhw
