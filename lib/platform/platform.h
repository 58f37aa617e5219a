// The platform layer: the operating-system services the tools call on, with
// Windows semantics on every host. One interface, one process-wide current
// implementation; tests install a fake with setPlatform().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tvk::platform {

// Opaque handles. nullptr means "no object" everywhere.
using Handle = void*;
using LibHandle = void*;
// Address of an export; callers cast it to the export's real type.
using ProcAddr = void (*)();

// Values of the Windows version query.
inline constexpr std::uint32_t kPlatformWin32Windows = 1;  // Windows 9x
inline constexpr std::uint32_t kPlatformWin32Nt = 2;
inline constexpr std::uint16_t kProcessorArchitectureIa64 = 6;

// Result of a call to a system function that older systems may lack.
enum class Optional { Absent, Failed, Succeeded };

struct OsVersion {
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t platformId = 0;
};

// Why a file could not be created in place of a target.
struct FileProblem {
  enum Kind {
    None,
    Folder,      // the target is a folder
    NotRegular,  // the target exists and is no regular file (a device, a pipe, ...)
    System,      // the system refused; `detail` says why
  };
  Kind kind = None;
  std::string detail;
};

struct LocalDate {
  int year = 0;   // e.g. 2026
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Named mutex: created not owned; alreadyExists tells whether another
  // holder had it open. Returns nullptr on failure.
  virtual Handle createMutex(const char* name, bool* alreadyExists) = 0;
  // Waits without limit; an abandoned mutex is simply taken over.
  virtual void waitMutex(Handle mutex) = 0;
  virtual void releaseMutex(Handle mutex) = 0;

  // Named shared memory of `size` bytes. The creator sees zeros; the object
  // ceases to exist when its last handle is closed, also when a holder dies.
  virtual Handle createSharedMemory(const char* name, std::size_t size,
                                    bool* alreadyExists) = 0;
  virtual void* mapView(Handle sharedMemory) = 0;
  virtual void unmapView(void* view) = 0;

  // Closes a mutex or shared-memory handle.
  virtual void closeHandle(Handle handle) = 0;

  // Windows directory into buf (size bytes with terminator); returns its
  // length, 0 on failure, or the size needed when buf is too small.
  virtual std::uint32_t windowsDirectory(char* buf, std::uint32_t size) = 0;
  // false when the query fails.
  virtual bool versionInfo(OsVersion* out) = 0;
  // IsWow64Process for the current process.
  virtual Optional isWow64Process(bool* wow64) = 0;
  // GetNativeSystemInfo's processor architecture.
  virtual Optional nativeProcessorArchitecture(std::uint16_t* arch) = 0;
  // Wow64DisableWow64FsRedirection: Absent when the system lacks it;
  // `oldValue` is what revertFsRedirection must be given.
  virtual Optional disableFsRedirection(void** oldValue) = 0;
  // Wow64RevertWow64FsRedirection, when the system has it.
  virtual void revertFsRedirection(void* oldValue) = 0;

  // Creates (truncating) the file at a Windows-style path and writes all of
  // data in one call. Returns false when the file could not be created or the
  // write failed; a created file stays in both cases.
  virtual bool writeWholeFile(const char* path, const void* data,
                              std::uint32_t size) = 0;
  virtual bool deleteFile(const char* path) = 0;

  // Writing a file in place of another, so that a failure never destroys
  // what the target held. createReplacement opens a new temporary file in
  // the target's folder for writing (text mode: line feeds become CR LF
  // where the system's text files have them) and stores its path; a target
  // that exists and is no regular file is refused and left alone. Returns
  // nullptr with `problem` filled on failure. A target that is a symbolic
  // link is replaced at the file the link leads to.
  virtual std::FILE* createReplacement(const char* target, bool textMode, std::string* tempPath,
                                       FileProblem* problem) = 0;
  // Flushes the data to the disk and closes the stream; false when any of
  // it did not reach the disk (the temporary file stays for the caller to
  // read back or discard).
  virtual bool closeReplacement(std::FILE* stream) = 0;
  // Puts the closed temporary file in place of the target. On failure the
  // target is as it was and the temporary file remains to be discarded.
  virtual bool commitReplacement(const std::string& tempPath, const char* target) = 0;
  // Removes the temporary file (closing its stream first when one is given).
  virtual void discardReplacement(std::FILE* stream, const std::string& tempPath) = 0;

  // Loads a library by bare name, searching only the program's own folder
  // and then the system directory (never the current directory). With a
  // simulated machine configured, the driver package's library name
  // resolves to the simulator library beside the executable; otherwise, on
  // Linux, first to the Linux hardware library beside it.
  virtual LibHandle loadLibrary(const char* bareName) = 0;
  virtual void freeLibrary(LibHandle lib) = 0;
  virtual ProcAddr procAddress(LibHandle lib, const char* exportName) = 0;

  // Registers a function to run at normal process exit.
  virtual bool atExit(void (*fn)()) = 0;

  // Message box with the error icon and no owner window.
  virtual void messageBox(const char* caption, const char* text) = 0;

  // Console of the process.
  virtual bool allocConsole() = 0;
  virtual void freeConsole() = 0;
  virtual void setConsoleTitle(const char* title) = 0;
  // Unbuffered writes of `length` bytes.
  virtual void writeStdout(const char* text, std::size_t length) = 0;
  virtual void writeStderr(const char* text, std::size_t length) = 0;
  // Discards pending input.
  virtual void flushConsoleInput() = 0;
  // Returns when one key event (press or release) has been read. Returns at
  // once when there is no interactive input to wait for. A key read on a
  // terminal that stays after the program leaves the cursor on a fresh line.
  virtual void waitKeyEvent() = 0;

  // Notes for the user on the named objects, where the host emulates them
  // (one line without its line feed; empty where there is nothing to add):
  // who holds the named mutex that another process has open, and why the
  // folder of the named objects could not be used by the last operation
  // that failed.
  virtual std::string mutexHolderNote(const char* name) = 0;
  virtual std::string objectFolderNote() = 0;

  // Restart: the shutdown privilege of the process token, and the request.
  virtual void setShutdownPrivilege(bool enable) = 0;
  virtual void requestReboot() = 0;

  virtual LocalDate localDate() = 0;
};

// The current implementation: the host's real one unless a test installed
// another.
Platform& platform();
// Installs `p` (nullptr restores the host's) and returns the previous one.
Platform* setPlatform(Platform* p);

// The host's real implementation.
Platform& hostPlatform();

// Writes `size` bytes in place of `target` through the replacement calls of
// the current platform: the target takes the new content only when all of it
// reached the disk, and stays as it was otherwise.
enum class ReplaceResult { Written, NotCreated, NotWritten };
ReplaceResult replaceFileWith(const char* target, const void* data, std::size_t size, FileProblem* problem);

#if !defined(_WIN32)
// The absolute path of `program` from the absolute entries of PATH (regular
// executable files only; /usr/local/bin:/usr/bin:/bin when PATH is not set),
// or empty when there is none. Empty and relative entries stand for the
// current directory, which is never searched: the programs may run as root.
std::string findProgramOnPath(std::string_view program);
#endif

// Environment variable naming a simulated machine file.
inline constexpr const char* kSimMachineVariable = "TVK_SIM_MACHINE";

}  // namespace tvk::platform
