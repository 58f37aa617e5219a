// Deployment and loading of the driver package: the hardware library (and
// the kernel-mode driver that fits the running Windows) is loaded by its bare
// name, written into the system directories first when no copy can be found,
// bound into the hardware table, and released at exit; the last running tool
// of a group deletes the files again if one of the group wrote them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform.h"

namespace tvk::hw {

inline constexpr const char* kDriverLibraryName = "TvkVxd.dll";
inline constexpr const char* kWrapMutexName = "TvkWrapMutex";
inline constexpr const char* kWrapDataName = "TvkWrapData";

// Content of the shared memory "TvkWrapData" (8 bytes, little-endian).
struct SharedUseRecord {
  std::uint32_t deployed;  // a tool of the group wrote the images
  std::uint32_t useCount;  // tools counted in and not yet given back
};
static_assert(sizeof(SharedUseRecord) == 8);

// The five embedded images of the driver package.
enum class DriverImage { Vxd, X86, Amd64, Ia64, Library };
std::span<const std::uint8_t> driverImage(DriverImage which);

// One process's use of the driver package. The programs use the process-wide
// instance through the free functions below; tests create several instances
// to play several tools on one simulated computer.
class DriverPackage {
 public:
  // `os`: the platform to use (nullptr: the current one at each call).
  // `exitFn`: what deployAndBind registers to run at process exit.
  DriverPackage(platform::Platform* os, void (*exitFn)());

  // Returns non-zero when the library is loaded and the table bound.
  int deployAndBind();
  // Returns 1; only the first call acts.
  int unbindAndCleanUp();
  // Returns 1 when both images of the current platform were written.
  int writeDriverImages();

  // Facts detected by deployAndBind, for inspection.
  bool isNt() const { return nt_; }
  bool isWow64() const { return wow64_; }
  bool isIa64() const { return ia64_; }
  const std::string& driverPath() const { return driverPath_; }
  const std::string& libraryPath() const { return libraryPath_; }

 private:
  platform::Platform& os() const;
  int deploySteps();
  bool detectPlatform();
  bool buildPaths();
  SharedUseRecord readRecord() const;
  void writeRecord(const SharedUseRecord& record);
  void deleteDeployedFiles();

  platform::Platform* os_;
  void (*exitFn_)();
  bool nt_ = true;
  bool wow64_ = false;
  bool ia64_ = false;
  std::string driverPath_;
  std::string libraryPath_;
  platform::Handle sharedMemory_ = nullptr;
  void* view_ = nullptr;
  platform::LibHandle library_ = nullptr;
  bool counted_ = false;
  bool cleanedUp_ = false;
};

// The process-wide driver package of this program.
int deployAndBind();
int unbindAndCleanUp();
int writeDriverImages();
// Puts the process's package back in its state at start, so that it can be
// deployed again: for tests that run a program's life more than once in one
// process, each on a fake platform of its own. What an earlier life held is
// forgotten, not released: the platform that gave it may be gone.
void resetProcessPackage();

}  // namespace tvk::hw
