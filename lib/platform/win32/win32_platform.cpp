// Windows implementation of the platform layer: the real system calls.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

namespace tvk::platform {
namespace {

constexpr const char* kDriverLibraryName = "TvkVxd.dll";
constexpr const char* kSimLibraryFile = "tvkvxd-sim.dll";

// Looks a kernel32 function up by name: older systems lack some of them.
template <typename Fn>
Fn kernel32Function(const char* name) {
  HMODULE kernel32 = GetModuleHandleA("kernel32");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(kernel32, name)));
}

std::string executableDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::string dir(path, n);
  const auto slash = dir.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : dir.substr(0, slash);
}

std::string systemDirectory() {
  char path[MAX_PATH];
  const UINT n = GetSystemDirectoryA(path, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? std::string() : std::string(path, n);
}

bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool simulatorConfigured() {
  char value[2];
  const DWORD n = GetEnvironmentVariableA(kSimMachineVariable, value, sizeof value);
  return n > 0;
}

class Win32Platform final : public Platform {
 public:
  Handle createMutex(const char* name, bool* alreadyExists) override {
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    if (alreadyExists != nullptr) *alreadyExists = GetLastError() == ERROR_ALREADY_EXISTS;
    return h;
  }

  void waitMutex(Handle mutex) override { WaitForSingleObject(mutex, INFINITE); }
  void releaseMutex(Handle mutex) override { ReleaseMutex(mutex); }

  Handle createSharedMemory(const char* name, std::size_t size, bool* alreadyExists) override {
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name);
    if (alreadyExists != nullptr) *alreadyExists = GetLastError() == ERROR_ALREADY_EXISTS;
    return h;
  }

  void* mapView(Handle sharedMemory) override { return MapViewOfFile(sharedMemory, FILE_MAP_ALL_ACCESS, 0, 0, 0); }
  void unmapView(void* view) override { UnmapViewOfFile(view); }
  void closeHandle(Handle handle) override { CloseHandle(handle); }

  std::uint32_t windowsDirectory(char* buf, std::uint32_t size) override { return GetWindowsDirectoryA(buf, size); }

  bool versionInfo(OsVersion* out) override {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&info)) return false;
#pragma GCC diagnostic pop
    out->majorVersion = info.dwMajorVersion;
    out->minorVersion = info.dwMinorVersion;
    out->platformId = info.dwPlatformId;
    return true;
  }

  Optional isWow64Process(bool* wow64) override {
    using Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto fn = kernel32Function<Fn>("IsWow64Process");
    if (fn == nullptr) return Optional::Absent;
    BOOL result = FALSE;
    if (!fn(GetCurrentProcess(), &result)) return Optional::Failed;
    *wow64 = result != FALSE;
    return Optional::Succeeded;
  }

  Optional nativeProcessorArchitecture(std::uint16_t* arch) override {
    using Fn = void(WINAPI*)(LPSYSTEM_INFO);
    const auto fn = kernel32Function<Fn>("GetNativeSystemInfo");
    if (fn == nullptr) return Optional::Absent;
    SYSTEM_INFO info{};
    fn(&info);
    *arch = info.wProcessorArchitecture;
    return Optional::Succeeded;
  }

  Optional disableFsRedirection(void** oldValue) override {
    using Fn = BOOL(WINAPI*)(PVOID*);
    const auto fn = kernel32Function<Fn>("Wow64DisableWow64FsRedirection");
    if (fn == nullptr) return Optional::Absent;
    return fn(oldValue) ? Optional::Succeeded : Optional::Failed;
  }

  void revertFsRedirection(void* oldValue) override {
    using Fn = BOOL(WINAPI*)(PVOID);
    if (const auto fn = kernel32Function<Fn>("Wow64RevertWow64FsRedirection")) fn(oldValue);
  }

  bool writeWholeFile(const char* path, const void* data, std::uint32_t size) override {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, data, size, &written, nullptr);
    CloseHandle(file);
    return ok && written == size;
  }

  bool deleteFile(const char* path) override { return DeleteFileA(path) != FALSE; }

  std::FILE* createReplacement(const char* target, bool textMode, std::string* tempPath,
                               FileProblem* problem) override {
    *problem = {};
    const DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      problem->kind = FileProblem::Folder;
      return nullptr;
    }
    // Device names (NUL, CON, COM1, ...) open as devices, never as files.
    HANDLE probe = CreateFileA(target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
      const DWORD type = GetFileType(probe);
      CloseHandle(probe);
      if (type != FILE_TYPE_DISK) {
        problem->kind = FileProblem::NotRegular;
        return nullptr;
      }
    }
    const std::string name = target;
    const auto slash = name.find_last_of("\\/:");
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string temp;
    for (DWORD attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%lx%lx.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                    static_cast<unsigned long>(GetTickCount() + attempt));
      temp = folder + "~" + base + suffix;
      file = CreateFileA(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
      if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return systemProblem(problem);
    }
    if (file == INVALID_HANDLE_VALUE) return systemProblem(problem);
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), textMode ? _O_TEXT : _O_BINARY);
    std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, textMode ? "w" : "wb");
    if (stream == nullptr) {
      if (fd >= 0) _close(fd);
      else CloseHandle(file);
      DeleteFileA(temp.c_str());
      problem->kind = FileProblem::System;
      problem->detail = "the file could not be opened for writing";
      return nullptr;
    }
    *tempPath = temp;
    return stream;
  }

  bool closeReplacement(std::FILE* stream) override {
    bool ok = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    ok = FlushFileBuffers(handle) != FALSE && ok;
    return std::fclose(stream) == 0 && ok;
  }

  bool commitReplacement(const std::string& tempPath, const char* target) override {
    return MoveFileExA(tempPath.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  }

  void discardReplacement(std::FILE* stream, const std::string& tempPath) override {
    if (stream != nullptr) std::fclose(stream);
    if (!tempPath.empty()) DeleteFileA(tempPath.c_str());
  }

  LibHandle loadLibrary(const char* bareName) override {
    if (bareName == nullptr || std::strpbrk(bareName, "/\\:") != nullptr) return nullptr;
    const std::string exeDir = executableDirectory();
    const bool simulated = lstrcmpiA(bareName, kDriverLibraryName) == 0 && simulatorConfigured();
    std::vector<std::string> candidates;
    if (simulated) {
      candidates.push_back(exeDir + "\\" + kSimLibraryFile);
    } else {
      candidates.push_back(exeDir + "\\" + bareName);
      const std::string system = systemDirectory();
      if (!system.empty()) candidates.push_back(system + "\\" + bareName);
    }
    for (const std::string& path : candidates) {
      if (!fileExists(path)) continue;
      HMODULE lib = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (lib == nullptr) return nullptr;
      if (simulated && !startSimulator(lib)) {
        FreeLibrary(lib);
        return nullptr;
      }
      return lib;
    }
    return nullptr;
  }

  void freeLibrary(LibHandle lib) override {
    if (lib != nullptr) FreeLibrary(static_cast<HMODULE>(lib));
  }

  ProcAddr procAddress(LibHandle lib, const char* exportName) override {
    if (lib == nullptr) return nullptr;
    return reinterpret_cast<ProcAddr>(GetProcAddress(static_cast<HMODULE>(lib), exportName));
  }

  bool atExit(void (*fn)()) override { return std::atexit(fn) == 0; }

  void messageBox(const char* caption, const char* text) override {
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
  }

  // A process that already has a console (started from one that it
  // inherited) cannot allocate another; it writes to the one it has.
  bool allocConsole() override {
    allocated_ = AllocConsole() != FALSE;
    if (!allocated_ && GetLastError() != ERROR_ACCESS_DENIED) return false;
    in_ = GetStdHandle(STD_INPUT_HANDLE);
    out_ = GetStdHandle(STD_OUTPUT_HANDLE);
    err_ = GetStdHandle(STD_ERROR_HANDLE);
    return true;
  }

  void freeConsole() override {
    if (allocated_) FreeConsole();
    allocated_ = false;
  }
  void setConsoleTitle(const char* title) override { SetConsoleTitleA(title); }
  void writeStdout(const char* text, std::size_t length) override { write(out_, text, length); }
  void writeStderr(const char* text, std::size_t length) override { write(err_, text, length); }
  void flushConsoleInput() override { FlushConsoleInputBuffer(in_); }

  void waitKeyEvent() override {
    INPUT_RECORD record;
    DWORD read = 0;
    while (ReadConsoleInputA(in_, &record, 1, &read) && read == 1) {
      if (record.EventType != KEY_EVENT) continue;
      // A console the program did not allocate stays after it ends: its
      // next line starts fresh.
      if (!allocated_) write(out_, "\r\n", 2);
      return;
    }
  }

  // Windows keeps named objects itself: nothing to add.
  std::string mutexHolderNote(const char*) override { return {}; }
  std::string objectFolderNote() override { return {}; }

  void setShutdownPrivilege(bool enable) override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    TOKEN_PRIVILEGES privileges{};
    LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
  }

  void requestReboot() override { ExitWindowsEx(EWX_REBOOT, 0); }

  LocalDate localDate() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay};
  }

 private:
  static std::FILE* systemProblem(FileProblem* problem) {
    const DWORD error = GetLastError();
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string detail(text, n);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == '.'))
      detail.pop_back();
    problem->kind = FileProblem::System;
    problem->detail = detail.empty() ? "system error " + std::to_string(error) : detail;
    return nullptr;
  }

  // Console output; a handle that is not a console (output redirected to a
  // file or pipe) is written as a file.
  static void write(HANDLE h, const char* text, std::size_t length) {
    DWORD done = 0;
    const auto n = static_cast<DWORD>(length);
    if (!WriteConsoleA(h, text, n, &done, nullptr)) WriteFile(h, text, n, &done, nullptr);
  }

  static bool startSimulator(HMODULE lib) {
    using Fn = int (*)();
    const auto open = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(lib, "tvkSimOpen")));
    return open != nullptr && open() == 1;
  }

  bool allocated_ = false;
  HANDLE in_ = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out_ = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err_ = GetStdHandle(STD_ERROR_HANDLE);
};

}  // namespace

Platform& hostPlatform() {
  static Win32Platform instance;
  return instance;
}

}  // namespace tvk::platform
