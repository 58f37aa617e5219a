/*
 * Places a hardware-access driver and its library, both embedded as byte images, under the Windows
 * directory, then loads the library and binds the hardware layer to it. A shared-memory record,
 * guarded by a named mutex, counts the processes using the files and notes whether the files were
 * written. The last user to clean up deletes them. One DriverPackage per process holds the state
 * and is reached through the free functions at the end: deployAndBind comes first, and
 * unbindAndCleanUp, also registered for exit, undoes it once.
 */
#include "deploy.h"

#include <cstring>

#include "hwaccess.h"

extern const unsigned char tvkDriverImageVxd[];
extern const std::size_t tvkDriverImageVxdSize;
extern const unsigned char tvkDriverImageX86[];
extern const std::size_t tvkDriverImageX86Size;
extern const unsigned char tvkDriverImageAmd64[];
extern const std::size_t tvkDriverImageAmd64Size;
extern const unsigned char tvkDriverImageIa64[];
extern const std::size_t tvkDriverImageIa64Size;
extern const unsigned char tvkDriverImageDll[];
extern const std::size_t tvkDriverImageDllSize;

namespace tvk::hw {

using platform::Optional;

// Any value outside the five cases yields an empty span.
std::span<const std::uint8_t> driverImage(DriverImage which) {
  switch (which) {
    case DriverImage::Vxd: return {tvkDriverImageVxd, tvkDriverImageVxdSize};
    case DriverImage::X86: return {tvkDriverImageX86, tvkDriverImageX86Size};
    case DriverImage::Amd64: return {tvkDriverImageAmd64, tvkDriverImageAmd64Size};
    case DriverImage::Ia64: return {tvkDriverImageIa64, tvkDriverImageIa64Size};
    case DriverImage::Library: return {tvkDriverImageDll, tvkDriverImageDllSize};
  }
  return {};
}

namespace {

// Target paths below the Windows directory.
struct TargetSuffixes {
  const char* driver;
  const char* library;
};
// Win9x keeps both files under \System, and NT places the driver under System32\drivers. For a
// WOW64 process the library goes to SysWOW64, the system directory of 32-bit code, while the
// driver stays native.
constexpr TargetSuffixes kWin9xTargets{"\\System\\TvkVxd.vxd", "\\System\\TvkVxd.dll"};
constexpr TargetSuffixes kNtTargets{"\\System32\\drivers\\TvkVxd.sys", "\\System32\\TvkVxd.dll"};
constexpr TargetSuffixes kWow64Targets{"\\System32\\drivers\\TvkVxd.sys", "\\SysWOW64\\TvkVxd.dll"};

// GetWindowsDirectoryA's buffer.
constexpr std::uint32_t kWindowsDirSize = 128;

// Holds "TvkWrapMutex" for a scope; does nothing when it cannot be created.
class WrapTurn {
 public:
  // If the mutex cannot be created, held() is false and deployAndBind skips deployment, returning
  // 0.
  explicit WrapTurn(platform::Platform& os) : os_(os), mutex_(os.createMutex(kWrapMutexName, nullptr)) {
    if (mutex_ != nullptr) os_.waitMutex(mutex_);
  }
  ~WrapTurn() {
    if (mutex_ == nullptr) return;
    os_.releaseMutex(mutex_);
    os_.closeHandle(mutex_);
  }
  WrapTurn(const WrapTurn&) = delete;
  WrapTurn& operator=(const WrapTurn&) = delete;
  bool held() const { return mutex_ != nullptr; }

 private:
  platform::Platform& os_;
  platform::Handle mutex_;
};

// Switches WOW64 file-system redirection off for a scope, where the system
// can; on other systems the writes and deletes go ahead as they are.
class RedirectionOff {
 public:
  RedirectionOff(platform::Platform& os, bool wow64) : os_(os) {
    // Absent means the system lacks the call. In every other case the destructor reverts with the
    // saved value.
    if (wow64) disabled_ = os_.disableFsRedirection(&oldValue_) != Optional::Absent;
  }
  ~RedirectionOff() {
    if (disabled_) os_.revertFsRedirection(oldValue_);
  }
  RedirectionOff(const RedirectionOff&) = delete;
  RedirectionOff& operator=(const RedirectionOff&) = delete;

 private:
  platform::Platform& os_;
  void* oldValue_ = nullptr;
  bool disabled_ = false;
};

}  // namespace

DriverPackage::DriverPackage(platform::Platform* os, void (*exitFn)()) : os_(os), exitFn_(exitFn) {}

// A null platform means the process-wide one.
platform::Platform& DriverPackage::os() const { return os_ != nullptr ? *os_ : platform::platform(); }

int DriverPackage::deployAndBind() {
  int result = 0;
  {
    // Start-ups of the tools take turns from here until the library is
    // loaded (or known not to load).
    WrapTurn turn(os());
    if (turn.held()) result = deploySteps();
  }
  // Registered after the mutex is released and whatever the result, so cleanup runs at exit even
  // after a failed deployment.
  os().atExit(exitFn_);
  return result;
}

int DriverPackage::deploySteps() {
  bool existed = false;
  sharedMemory_ = os().createSharedMemory(kWrapDataName, sizeof(SharedUseRecord), &existed);
  if (sharedMemory_ == nullptr) return 0;
  view_ = os().mapView(sharedMemory_);
  // A failed map closes the handle at once, leaving cleanup nothing to release.
  if (view_ == nullptr) {
    os().closeHandle(sharedMemory_);
    sharedMemory_ = nullptr;
    return 0;
  }
  // The process that created the mapping zeroes the record, and later ones keep the count already
  // there.
  if (!existed) writeRecord({0, 0});

  if (!detectPlatform() || !buildPaths()) return 0;

  SharedUseRecord record = readRecord();
  // The process is counted before loading, and counted_ lets cleanup decrement it. A failure
  // before this line leaves the count untouched.
  ++record.useCount;
  writeRecord(record);
  counted_ = true;

  library_ = os().loadLibrary(kDriverLibraryName);
  // A library that already loads, such as one written by another tool still running, is bound
  // without writing the files.
  if (library_ != nullptr) return hwBind(library_, os());

  if (writeDriverImages() == 0) return 0;
  record = readRecord();
  // Marks the files as written, so the last user deletes them.
  record.deployed = 1;
  writeRecord(record);
  library_ = os().loadLibrary(kDriverLibraryName);
  return library_ != nullptr ? hwBind(library_, os()) : 0;
}

bool DriverPackage::detectPlatform() {
  platform::OsVersion version;
  // A failed version query is taken as NT.
  nt_ = !os().versionInfo(&version) || version.platformId == platform::kPlatformWin32Nt;

  bool wow64 = false;
  // An isWow64Process failure stops deployment, while a system without the call counts as not
  // WOW64.
  switch (os().isWow64Process(&wow64)) {
    case Optional::Absent: wow64_ = false; break;
    case Optional::Failed: return false;
    case Optional::Succeeded: wow64_ = wow64; break;
  }

  ia64_ = false;
  std::uint16_t architecture = 0;
  // The native architecture is asked only under WOW64, where it tells an IA-64 host from an x64
  // one.
  if (wow64_ && os().nativeProcessorArchitecture(&architecture) == Optional::Succeeded)
    ia64_ = architecture == platform::kProcessorArchitectureIa64;
  return true;
}

bool DriverPackage::buildPaths() {
  char windir[kWindowsDirSize];
  const std::uint32_t length = os().windowsDirectory(windir, kWindowsDirSize);
  // A directory that does not fit the buffer is treated as a failed query.
  if (length == 0 || length >= kWindowsDirSize) return false;
  const TargetSuffixes& targets = !nt_ ? kWin9xTargets : wow64_ ? kWow64Targets : kNtTargets;
  driverPath_ = std::string(windir, length) + targets.driver;
  libraryPath_ = std::string(windir, length) + targets.library;
  return true;
}

int DriverPackage::writeDriverImages() {
  // Non-NT gets the VxD and native NT the x86 driver. A WOW64 process gets the IA-64 or x64 driver
  // of its host.
  const DriverImage driver = !nt_ ? DriverImage::Vxd
                             : !wow64_ ? DriverImage::X86
                             : ia64_   ? DriverImage::Ia64
                                       : DriverImage::Amd64;
  // With redirection off, a WOW64 process writes into System32 itself instead of being sent to
  // SysWOW64.
  RedirectionOff redirection(os(), wow64_);
  const auto write = [&](const std::string& path, std::span<const std::uint8_t> image) {
    return os().writeWholeFile(path.c_str(), image.data(), static_cast<std::uint32_t>(image.size()));
  };
  // The library is written only after the driver image was written.
  const bool written = write(driverPath_, driverImage(driver)) &&
                       write(libraryPath_, driverImage(DriverImage::Library));
  return written ? 1 : 0;
}

int DriverPackage::unbindAndCleanUp() {
  // A second call, such as the at-exit one after an explicit call, does nothing and returns 1.
  if (cleanedUp_) return 1;
  cleanedUp_ = true;

  hwUnbind();
  if (library_ != nullptr) {
    os().freeLibrary(library_);
    library_ = nullptr;
  }
  if (view_ != nullptr) {
    // The count and the files change under the start-up mutex, so that no
    // tool loads the library while the last one deletes it.
    WrapTurn turn(os());
    SharedUseRecord record = readRecord();
    // Only a process that counted itself decrements, and never below 0. The files go only when the
    // count reaches 0 and some process wrote them.
    if (counted_ && record.useCount > 0) {
      --record.useCount;
      writeRecord(record);
      if (record.useCount == 0 && record.deployed != 0) deleteDeployedFiles();
    }
    os().unmapView(view_);
    view_ = nullptr;
  }
  if (sharedMemory_ != nullptr) {
    os().closeHandle(sharedMemory_);
    sharedMemory_ = nullptr;
  }
  return 1;
}

void DriverPackage::deleteDeployedFiles() {
  // Redirection is off here too, so the paths name the same files writeDriverImages wrote.
  RedirectionOff redirection(os(), wow64_);
  os().deleteFile(libraryPath_.c_str());
  os().deleteFile(driverPath_.c_str());
}

SharedUseRecord DriverPackage::readRecord() const {
  SharedUseRecord record;
  // The record is copied out of the shared view as one value; view_ must be mapped.
  std::memcpy(&record, view_, sizeof record);
  return record;
}

void DriverPackage::writeRecord(const SharedUseRecord& record) { std::memcpy(view_, &record, sizeof record); }

namespace {
void cleanUpAtExit() { unbindAndCleanUp(); }

DriverPackage& processPackage() {
  // Built on first use. Its exit function routes through the free unbindAndCleanUp back to this
  // same object.
  static DriverPackage package(nullptr, &cleanUpAtExit);
  return package;
}
}  // namespace

int deployAndBind() { return processPackage().deployAndBind(); }
int unbindAndCleanUp() { return processPackage().unbindAndCleanUp(); }
int writeDriverImages() { return processPackage().writeDriverImages(); }

void resetProcessPackage() {
  hwUnbind();
  // A newly constructed package replaces the old one, so the next deployAndBind and
  // unbindAndCleanUp start from a fresh object.
  processPackage() = DriverPackage(nullptr, &cleanUpAtExit);
}

}  // namespace tvk::hw
