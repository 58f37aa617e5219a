// A scriptable platform for tests. A FakeSystem is one simulated computer
// (files, named kernel objects, loadable libraries, system facts); each
// FakePlatform is one process on it, so two tools running at once are two
// FakePlatforms on one FakeSystem.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace tvk::platform {

struct FakeLibrary {
  std::map<std::string, ProcAddr> exports;
};

class FakeSystem {
 public:
  // System facts.
  bool versionFails = false;
  std::uint32_t platformId = kPlatformWin32Nt;
  Optional wow64Call = Optional::Absent;  // IsWow64Process
  bool wow64 = false;
  Optional nativeInfo = Optional::Absent;  // GetNativeSystemInfo
  std::uint16_t nativeArchitecture = 9;    // AMD64
  bool hasFsRedirectionControl = true;
  std::optional<std::string> windowsDir = std::string("C:\\WINDOWS");
  bool mutexFails = false;
  bool sharedMemoryFails = false;

  // Files, by exact path. Writes to a path under a prefix in
  // `unwritablePrefixes` fail to create the file.
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::set<std::string> unwritablePrefixes;
  // Every write and delete, in order ("write <path>", "delete <path>"), with
  // " [redirection off]" appended while redirection was disabled.
  std::vector<std::string> fileLog;

  // Libraries by bare name that load from the start (for example a copy in
  // the program's folder).
  std::map<std::string, FakeLibrary> presentLibraries;
  // A library that loads once a file exists at this path (the deployed copy).
  std::string deployedLibraryPath;
  FakeLibrary deployedLibrary;
  bool deployedLibraryLoads = true;

  // Named shared memory contents and number of open handles, and named
  // mutexes: open handles and whether one is owned.
  struct SharedMemory {
    std::vector<std::uint8_t> bytes;
    int handles = 0;
  };
  std::map<std::string, std::shared_ptr<SharedMemory>> sharedMemories;
  struct Mutex {
    int handles = 0;
    bool owned = false;
  };
  std::map<std::string, Mutex> mutexes;

  // Restart requests: "reboot", then " privileged" when the shutdown
  // privilege was enabled and " library-loaded" when the requesting process
  // still had a library loaded.
  std::vector<std::string> restartLog;

  LocalDate date{2026, 12, 15};
};

class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(FakeSystem& system) : sys_(system) {}
  ~FakePlatform() override;

  // What this process did.
  std::vector<std::pair<std::string, std::string>> messageBoxes;
  std::string stdoutText, stderrText;
  std::vector<void (*)()> exitFunctions;
  bool consoleAllocFails = false;
  bool consoleAllocated = false;
  std::string consoleTitle;
  int inputFlushes = 0;
  int keyWaits = 0;
  int loadedLibraries = 0;  // currently loaded
  bool fsRedirectionDisabled = false;
  bool shutdownPrivilege = false;
  // What the notes on named objects say.
  std::string mutexNote, folderNote;

  // Runs the registered exit functions in reverse order, as process exit
  // does, once.
  void runExitFunctions();

  Handle createMutex(const char* name, bool* alreadyExists) override;
  void waitMutex(Handle mutex) override;
  void releaseMutex(Handle mutex) override;
  Handle createSharedMemory(const char* name, std::size_t size, bool* alreadyExists) override;
  void* mapView(Handle sharedMemory) override;
  void unmapView(void* view) override;
  void closeHandle(Handle handle) override;
  std::uint32_t windowsDirectory(char* buf, std::uint32_t size) override;
  bool versionInfo(OsVersion* out) override;
  Optional isWow64Process(bool* wow64) override;
  Optional nativeProcessorArchitecture(std::uint16_t* arch) override;
  Optional disableFsRedirection(void** oldValue) override;
  void revertFsRedirection(void* oldValue) override;
  bool writeWholeFile(const char* path, const void* data, std::uint32_t size) override;
  bool deleteFile(const char* path) override;
  // Replacement files are real files: the host's implementation writes them.
  std::FILE* createReplacement(const char* target, bool textMode, std::string* tempPath,
                               FileProblem* problem) override;
  bool closeReplacement(std::FILE* stream) override;
  bool commitReplacement(const std::string& tempPath, const char* target) override;
  void discardReplacement(std::FILE* stream, const std::string& tempPath) override;
  LibHandle loadLibrary(const char* bareName) override;
  void freeLibrary(LibHandle lib) override;
  ProcAddr procAddress(LibHandle lib, const char* exportName) override;
  bool atExit(void (*fn)()) override;
  void messageBox(const char* caption, const char* text) override;
  bool allocConsole() override;
  void freeConsole() override;
  void setConsoleTitle(const char* title) override;
  void writeStdout(const char* text, std::size_t length) override;
  void writeStderr(const char* text, std::size_t length) override;
  void flushConsoleInput() override;
  void waitKeyEvent() override;
  std::string mutexHolderNote(const char* name) override;
  std::string objectFolderNote() override;
  void setShutdownPrivilege(bool enable) override;
  void requestReboot() override;
  LocalDate localDate() override;

 private:
  struct Object {
    enum Kind { Mutex, SharedMemory } kind;
    std::string name;
    bool owns = false;
    std::shared_ptr<FakeSystem::SharedMemory> memory;
  };
  void log(const std::string& entry);

  FakeSystem& sys_;
  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<std::unique_ptr<FakeLibrary>> loaded_;
  bool exited_ = false;
};

// Installs a platform for the life of a scope and restores the previous one.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& p) : previous_(setPlatform(&p)) {}
  ~ScopedPlatform() { setPlatform(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace tvk::platform
