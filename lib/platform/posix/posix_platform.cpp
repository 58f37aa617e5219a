// POSIX implementation of the platform layer, keeping Windows semantics.
//
// Named objects live as files in one directory (TVK_OBJECT_DIR, else /dev/shm,
// else /tmp). Every handle holds a shared flock on the object's file, so the
// object "exists" exactly while some process holds a handle; the kernel drops
// the lock of a process that dies. Opening runs under an exclusive lock on a
// guard file, so "am I the first holder?" is answered atomically.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"

extern char** environ;

namespace tvk::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultWindowsDir = "/var/lib/tvkvxd";
constexpr const char* kDriverLibraryName = "TvkVxd.dll";
constexpr const char* kSimLibraryFile = "libtvkvxd-sim.so";
constexpr const char* kLinuxLibraryFile = "libtvkvxd-linux.so";

std::string objectDirectory() {
  if (const char* dir = std::getenv("TVK_OBJECT_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

// Object names may hold anything; keep only characters that are safe in a
// file name.
std::string objectPath(const char* name, const char* kind) {
  std::string safe;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    safe += ok && !(c == '.' && safe.empty()) ? c : '_';
  }
  return objectDirectory() + "/tvk-" + safe + "." + kind;
}

int openFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int lockFile(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Opens the object file at `path` and takes a shared hold on it. Returns the
// descriptor (or -1) and whether this process is the first holder. With a
// size, the file is the object's memory: the first holder starts a new object
// of zeros, a later one only makes sure it is large enough to map.
int openNamedObject(const std::string& path, std::size_t size, bool* first) {
  const int guard = openFile(objectDirectory() + "/tvk-objects.guard");
  if (guard < 0) return -1;
  lockFile(guard, LOCK_EX);
  int fd = openFile(path);
  if (fd >= 0) {
    *first = lockFile(fd, LOCK_EX | LOCK_NB) == 0;
    struct stat st {};
    const auto wanted = static_cast<off_t>(size);
    const bool sized = size == 0 ||
                       (*first ? ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, wanted) == 0
                               : ::fstat(fd, &st) == 0 && (st.st_size >= wanted || ::ftruncate(fd, wanted) == 0));
    if (!sized || lockFile(fd, LOCK_SH) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::close(guard);
  return fd;
}

struct PosixObject {
  int fd = -1;        // the object file, held shared
  int ownerFd = -1;   // mutex only: the ownership lock
  std::size_t size = 0;
  ~PosixObject() {
    if (ownerFd >= 0) ::close(ownerFd);
    if (fd >= 0) ::close(fd);
  }
};

std::string windowsPath(const char* path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

bool equalsIgnoreCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const auto la = static_cast<unsigned char>(*a), lb = static_cast<unsigned char>(*b);
    if (std::tolower(la) != std::tolower(lb)) return false;
  }
  return *a == *b;
}

std::string executableDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

void writeAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

class PosixPlatform final : public Platform {
 public:
  Handle createMutex(const char* name, bool* alreadyExists) override {
    const std::string path = objectPath(name, "mutex");
    bool first = false;
    const int fd = openNamedObject(path, 0, &first);
    if (fd < 0) return nullptr;
    auto object = std::make_unique<PosixObject>();
    object->fd = fd;
    object->ownerFd = openFile(path + "-owner");
    if (object->ownerFd < 0) return nullptr;
    if (alreadyExists != nullptr) *alreadyExists = !first;
    return object.release();
  }

  void waitMutex(Handle mutex) override {
    if (mutex != nullptr) lockFile(static_cast<PosixObject*>(mutex)->ownerFd, LOCK_EX);
  }

  void releaseMutex(Handle mutex) override {
    if (mutex != nullptr) lockFile(static_cast<PosixObject*>(mutex)->ownerFd, LOCK_UN);
  }

  Handle createSharedMemory(const char* name, std::size_t size, bool* alreadyExists) override {
    if (size == 0) return nullptr;
    bool first = false;
    const int fd = openNamedObject(objectPath(name, "shm"), size, &first);
    if (fd < 0) return nullptr;
    auto object = std::make_unique<PosixObject>();
    object->fd = fd;
    object->size = size;
    if (alreadyExists != nullptr) *alreadyExists = !first;
    return object.release();
  }

  void* mapView(Handle sharedMemory) override {
    auto* object = static_cast<PosixObject*>(sharedMemory);
    if (object == nullptr || object->size == 0) return nullptr;
    void* view = ::mmap(nullptr, object->size, PROT_READ | PROT_WRITE, MAP_SHARED, object->fd, 0);
    if (view == MAP_FAILED) return nullptr;
    std::lock_guard lock(viewsMutex_);
    views_[view] = object->size;
    return view;
  }

  void unmapView(void* view) override {
    std::lock_guard lock(viewsMutex_);
    if (auto it = views_.find(view); it != views_.end()) {
      ::munmap(view, it->second);
      views_.erase(it);
    }
  }

  void closeHandle(Handle handle) override { std::unique_ptr<PosixObject>(static_cast<PosixObject*>(handle)); }

  std::uint32_t windowsDirectory(char* buf, std::uint32_t size) override {
    const char* dir = std::getenv("TVK_WINDOWS_DIR");
    if (dir == nullptr || *dir == '\0') dir = kDefaultWindowsDir;
    const auto length = static_cast<std::uint32_t>(std::strlen(dir));
    if (length + 1 > size) return length + 1;
    std::memcpy(buf, dir, length + 1);
    return length;
  }

  bool versionInfo(OsVersion* out) override {
    struct utsname u {};
    if (::uname(&u) != 0) return false;
    unsigned major = 0, minor = 0;
    std::sscanf(u.release, "%u.%u", &major, &minor);
    out->majorVersion = major;
    out->minorVersion = minor;
    out->platformId = kPlatformWin32Nt;
    return true;
  }

  // No WOW64 layer here: a process runs natively, so none of its functions
  // exist.
  Optional isWow64Process(bool*) override { return Optional::Absent; }
  Optional nativeProcessorArchitecture(std::uint16_t*) override { return Optional::Absent; }
  Optional disableFsRedirection(void**) override { return Optional::Absent; }
  void revertFsRedirection(void*) override {}

  bool writeWholeFile(const char* path, const void* data, std::uint32_t size) override {
    const std::string p = windowsPath(path);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t left = size;
    bool ok = true;
    while (left > 0) {
      const ssize_t n = ::write(fd, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    return (::close(fd) == 0) && ok;
  }

  bool deleteFile(const char* path) override { return ::unlink(windowsPath(path).c_str()) == 0; }

  LibHandle loadLibrary(const char* bareName) override {
    if (bareName == nullptr || std::strpbrk(bareName, "/\\") != nullptr) return nullptr;
    const std::string exeDir = executableDirectory();
    const bool isDriver = equalsIgnoreCase(bareName, kDriverLibraryName);
    const char* machine = std::getenv(kSimMachineVariable);
    const bool simulated = isDriver && machine != nullptr && *machine != '\0';

    std::vector<std::string> candidates;
    if (simulated) {
      candidates.push_back(exeDir + "/" + kSimLibraryFile);
    } else {
      candidates.push_back(exeDir + "/" + (isDriver ? kLinuxLibraryFile : bareName));
      char windir[256];
      const std::uint32_t n = windowsDirectory(windir, sizeof windir);
      if (n > 0 && n < sizeof windir) candidates.push_back(std::string(windir) + "/System32/" + bareName);
    }
    for (const std::string& path : candidates) {
      if (::access(path.c_str(), F_OK) != 0) continue;
      void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) return nullptr;
      if (simulated && !startSimulator(lib)) {
        ::dlclose(lib);
        return nullptr;
      }
      return lib;
    }
    return nullptr;
  }

  void freeLibrary(LibHandle lib) override {
    if (lib != nullptr) ::dlclose(lib);
  }

  ProcAddr procAddress(LibHandle lib, const char* exportName) override {
    if (lib == nullptr) return nullptr;
    void* symbol = ::dlsym(lib, exportName);
    ProcAddr fn = nullptr;
    static_assert(sizeof fn == sizeof symbol);
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
  }

  bool atExit(void (*fn)()) override { return std::atexit(fn) == 0; }

  void messageBox(const char* caption, const char* text) override {
    std::string message = std::string(caption) + ": " + text + "\n";
    writeAll(STDERR_FILENO, message.data(), message.size());
  }

  bool allocConsole() override { return true; }
  void freeConsole() override {}

  void setConsoleTitle(const char* title) override {
    if (!::isatty(STDOUT_FILENO)) return;
    const std::string sequence = std::string("\033]0;") + title + "\007";
    writeAll(STDOUT_FILENO, sequence.data(), sequence.size());
  }

  void writeStdout(const char* text, std::size_t length) override { writeAll(STDOUT_FILENO, text, length); }
  void writeStderr(const char* text, std::size_t length) override { writeAll(STDERR_FILENO, text, length); }

  void flushConsoleInput() override {
    if (::isatty(STDIN_FILENO)) ::tcflush(STDIN_FILENO, TCIFLUSH);
  }

  void waitKeyEvent() override {
    if (!::isatty(STDIN_FILENO)) return;
    termios saved {};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    char c;
    while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }

  // The init system checks the caller's right to reboot itself.
  void setShutdownPrivilege(bool) override {}

  void requestReboot() override {
    char program[] = "systemctl";
    char verb[] = "reboot";
    char* argv[] = {program, verb, nullptr};
    pid_t pid;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0) {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  LocalDate localDate() override {
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  }

 private:
  static bool startSimulator(void* lib) {
    void* symbol = ::dlsym(lib, "tvkSimOpen");
    if (symbol == nullptr) return false;
    int (*open)() = nullptr;
    std::memcpy(&open, &symbol, sizeof open);
    return open() == 1;
  }

  std::mutex viewsMutex_;
  std::map<void*, std::size_t> views_;
};

}  // namespace

Platform& hostPlatform() {
  static PosixPlatform instance;
  return instance;
}

}  // namespace tvk::platform
