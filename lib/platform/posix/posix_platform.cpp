// POSIX implementation of the platform layer, keeping Windows semantics.
//
// Named objects live as files in one directory (TVK_OBJECT_DIR, else /dev/shm,
// else /tmp). Every handle holds a shared flock on the object's file, so the
// object "exists" exactly while some process holds a handle; the kernel drops
// the lock of a process that dies. Opening and the last close run under an
// exclusive lock on a guard file, so "am I the first holder?" and "am I the
// last?" are answered atomically: the last holder removes the object's files,
// and the guard goes with the last object of the folder. Files left by a
// killed process are taken over by the next opener as a new object.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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
constexpr const char* kObjectPrefix = "tvk-";
constexpr const char* kGuardName = "tvk-objects.guard";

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
  return objectDirectory() + "/" + kObjectPrefix + safe + "." + kind;
}

// The last failure to use the folder of the named objects, for the user.
struct FolderFailure {
  std::mutex mutex;
  std::string folder;
  int error = 0;
};
FolderFailure& folderFailure() {
  static FolderFailure failure;
  return failure;
}
void noteFolderResult(const std::string& folder, int error) {
  FolderFailure& f = folderFailure();
  std::lock_guard lock(f.mutex);
  f.folder = folder;
  f.error = error;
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

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The exclusive hold on a folder's guard file. A guard removed by its last
// user while this process waited for it is let go and the new one taken.
class GuardLock {
 public:
  explicit GuardLock(std::string folder) : folder_(std::move(folder)), path_(folder_ + "/" + kGuardName) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      fd_ = openFile(path_);
      if (fd_ < 0) {
        error_ = errno;
        return;
      }
      struct stat held {}, named {};
      if (lockFile(fd_, LOCK_EX) == 0 && ::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
          sameFile(held, named))
        return;
      ::close(fd_);
      fd_ = -1;
    }
    error_ = EAGAIN;
  }
  ~GuardLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;

  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

  // Removes the guard when no object of the tools is left in the folder.
  void removeIfLast() const {
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) return;
    bool alone = true;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.starts_with(kObjectPrefix) && name != kGuardName) {
        alone = false;
        break;
      }
    }
    ::closedir(dir);
    if (alone) ::unlink(path_.c_str());
  }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

// One open object file of this process, held shared. Handles and mapped
// views share it; when the last of them goes and no other process holds the
// object, its files are removed.
struct ObjectFile {
  std::string folder;
  std::string path;
  std::string ownerPath;  // mutex only: the file of the ownership lock
  int fd = -1;
  int ownerFd = -1;

  ObjectFile() = default;
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;
  ~ObjectFile() {
    if (ownerFd >= 0) ::close(ownerFd);
    if (fd < 0) return;
    {
      const GuardLock guard(folder);
      // Nobody can open the object while the guard is held: an exclusive
      // lock now means that no other process holds it.
      if (guard.held() && lockFile(fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlink(path.c_str());
        if (!ownerPath.empty()) ::unlink(ownerPath.c_str());
        ::close(fd);
        fd = -1;
        guard.removeIfLast();
      }
    }
    if (fd >= 0) ::close(fd);
  }
};

// Opens the object file at `path` and takes a shared hold on it. Returns the
// file (or nullptr) and whether this process is the first holder. With a
// size, the file is the object's memory: the first holder starts a new object
// of zeros, a later one only makes sure it is large enough to map.
std::shared_ptr<ObjectFile> openNamedObject(const std::string& path, std::size_t size, bool* first) {
  const std::string folder = objectDirectory();
  const GuardLock guard(folder);
  if (!guard.held()) {
    noteFolderResult(folder, guard.error());
    return nullptr;
  }
  auto object = std::make_shared<ObjectFile>();
  object->folder = folder;
  object->path = path;
  object->fd = openFile(path);
  if (object->fd < 0) {
    noteFolderResult(folder, errno);
    return nullptr;
  }
  *first = lockFile(object->fd, LOCK_EX | LOCK_NB) == 0;
  struct stat st {};
  const auto wanted = static_cast<off_t>(size);
  const bool sized = size == 0 ||
                     (*first ? ::ftruncate(object->fd, 0) == 0 && ::ftruncate(object->fd, wanted) == 0
                             : ::fstat(object->fd, &st) == 0 && (st.st_size >= wanted || ::ftruncate(object->fd, wanted) == 0));
  if (!sized || lockFile(object->fd, LOCK_SH) != 0) {
    noteFolderResult(folder, errno);
    // A new object that cannot be used is not left behind. The guard is
    // held here, so the file is closed before the object goes.
    if (*first) ::unlink(path.c_str());
    ::close(std::exchange(object->fd, -1));
    return nullptr;
  }
  noteFolderResult(folder, 0);
  return object;
}

struct PosixObject {
  std::shared_ptr<ObjectFile> file;
  std::size_t size = 0;
};

// Processes other than this one that hold a lock on the file at `path`, as
// /proc/locks tells them.
std::vector<long> lockHolders(const std::string& path) {
  std::vector<long> pids;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return pids;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  std::set<long> seen;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, file;
    fields >> number >> kind;
    if (kind == "->") continue;  // a waiter, not a holder
    fields >> advisory >> access >> pid >> file;
    if (kind != "FLOCK" || file != device) continue;
    const long holder = std::strtol(pid.c_str(), nullptr, 10);
    if (holder > 0 && holder != ::getpid() && seen.insert(holder).second) pids.push_back(holder);
  }
  return pids;
}

std::string processName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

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
    std::shared_ptr<ObjectFile> file = openNamedObject(path, 0, &first);
    if (file == nullptr) return nullptr;
    file->ownerPath = path + "-owner";
    file->ownerFd = openFile(file->ownerPath);
    if (file->ownerFd < 0) {
      noteFolderResult(file->folder, errno);
      return nullptr;
    }
    if (alreadyExists != nullptr) *alreadyExists = !first;
    return new PosixObject{std::move(file), 0};
  }

  void waitMutex(Handle mutex) override {
    if (mutex != nullptr) lockFile(static_cast<PosixObject*>(mutex)->file->ownerFd, LOCK_EX);
  }

  void releaseMutex(Handle mutex) override {
    if (mutex != nullptr) lockFile(static_cast<PosixObject*>(mutex)->file->ownerFd, LOCK_UN);
  }

  Handle createSharedMemory(const char* name, std::size_t size, bool* alreadyExists) override {
    if (size == 0) return nullptr;
    bool first = false;
    std::shared_ptr<ObjectFile> file = openNamedObject(objectPath(name, "shm"), size, &first);
    if (file == nullptr) return nullptr;
    if (alreadyExists != nullptr) *alreadyExists = !first;
    return new PosixObject{std::move(file), size};
  }

  // As on Windows, a view keeps its object alive after the handle is closed.
  void* mapView(Handle sharedMemory) override {
    auto* object = static_cast<PosixObject*>(sharedMemory);
    if (object == nullptr || object->size == 0) return nullptr;
    void* view = ::mmap(nullptr, object->size, PROT_READ | PROT_WRITE, MAP_SHARED, object->file->fd, 0);
    if (view == MAP_FAILED) return nullptr;
    std::lock_guard lock(viewsMutex_);
    views_[view] = PosixObject{object->file, object->size};
    return view;
  }

  void unmapView(void* view) override {
    PosixObject released;
    std::lock_guard lock(viewsMutex_);
    if (auto it = views_.find(view); it != views_.end()) {
      ::munmap(view, it->second.size);
      released = std::move(it->second);
      views_.erase(it);
    }
  }

  void closeHandle(Handle handle) override { std::unique_ptr<PosixObject>(static_cast<PosixObject*>(handle)); }

  std::string mutexHolderNote(const char* name) override {
    const std::vector<long> holders = lockHolders(objectPath(name, "mutex"));
    std::string who;
    for (const long pid : holders) {
      who += who.empty() ? "process " : ", process ";
      who += std::to_string(pid);
      if (const std::string comm = processName(pid); !comm.empty()) who += " (" + comm + ")";
    }
    if (who.empty()) who = "another process";
    return "The tools' mutex in " + objectDirectory() + " is held by " + who +
           "; runs with different TVK_OBJECT_DIR folders do not see each other.";
  }

  std::string objectFolderNote() override {
    FolderFailure& f = folderFailure();
    std::lock_guard lock(f.mutex);
    if (f.error == 0) return {};
    return "The folder of the named objects, " + f.folder + ", can't be used: " + std::strerror(f.error) +
           "; TVK_OBJECT_DIR names another folder.";
  }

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

  std::FILE* createReplacement(const char* target, bool, std::string* tempPath, FileProblem* problem) override {
    *problem = {};
    std::string path;
    struct stat st {};
    if (!resolveTarget(target, &path, &st, problem)) return nullptr;
    const bool exists = st.st_mode != 0;
    const fs::path resolved(path);
    const std::string folder = resolved.has_parent_path() ? resolved.parent_path().string() : ".";
    const std::string base = resolved.filename().string();
    std::random_device random;
    int fd = -1;
    std::string temp;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%06x", random() & 0xFFFFFFu);
      temp = folder + "/." + base + suffix + ".tmp";
      do {
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno != EEXIST) return systemProblem(problem, errno);
    }
    if (fd < 0) return systemProblem(problem, EEXIST);
    // The new file keeps the permissions of the one it replaces.
    if (exists) (void)::fchmod(fd, st.st_mode & 07777);
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return systemProblem(problem, error);
    }
    *tempPath = temp;
    return stream;
  }

  bool closeReplacement(std::FILE* stream) override {
    bool ok = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    // Space a file system hands out late is found missing here.
    ok = ::fsync(::fileno(stream)) == 0 && ok;
    return std::fclose(stream) == 0 && ok;
  }

  bool commitReplacement(const std::string& tempPath, const char* target) override {
    std::string path;
    struct stat st {};
    FileProblem problem;
    if (!resolveTarget(target, &path, &st, &problem)) return false;
    if (::rename(tempPath.c_str(), path.c_str()) != 0) return false;
    const fs::path resolved(path);
    const int folder = ::open(resolved.has_parent_path() ? resolved.parent_path().c_str() : ".",
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      (void)::fsync(folder);
      ::close(folder);
    }
    return true;
  }

  void discardReplacement(std::FILE* stream, const std::string& tempPath) override {
    if (stream != nullptr) std::fclose(stream);
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
  }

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
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The terminal stays after the program: its next line starts fresh.
    if (n == 1 && ::isatty(STDOUT_FILENO)) writeAll(STDOUT_FILENO, "\n", 1);
  }

  // The init system checks the caller's right to reboot itself.
  void setShutdownPrivilege(bool) override {}

  void requestReboot() override {
    const std::string path = findProgramOnPath("systemctl");
    if (path.empty()) return;
    char program[] = "systemctl";
    char verb[] = "reboot";
    char* argv[] = {program, verb, nullptr};
    pid_t pid;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0) {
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
  static std::FILE* systemProblem(FileProblem* problem, int error) {
    problem->kind = FileProblem::System;
    problem->detail = std::strerror(error);
    return nullptr;
  }

  // The file a target names: a symbolic link leads to its file. Fills `st`
  // (zeroed when there is no such file yet); false with the problem when the
  // target cannot be replaced.
  static bool resolveTarget(const char* target, std::string* path, struct stat* st, FileProblem* problem) {
    *path = target;
    *st = {};
    struct stat link {};
    if (::lstat(target, &link) != 0) {
      if (errno == ENOENT) return true;
      systemProblem(problem, errno);
      return false;
    }
    if (S_ISLNK(link.st_mode)) {
      char* real = ::realpath(target, nullptr);
      if (real == nullptr) {
        systemProblem(problem, errno);
        return false;
      }
      *path = real;
      std::free(real);
      if (::stat(path->c_str(), &link) != 0) {
        systemProblem(problem, errno);
        return false;
      }
    }
    if (S_ISDIR(link.st_mode)) {
      problem->kind = FileProblem::Folder;
      return false;
    }
    if (!S_ISREG(link.st_mode)) {
      problem->kind = FileProblem::NotRegular;
      return false;
    }
    *st = link;
    return true;
  }

  static bool startSimulator(void* lib) {
    void* symbol = ::dlsym(lib, "tvkSimOpen");
    if (symbol == nullptr) return false;
    int (*open)() = nullptr;
    std::memcpy(&open, &symbol, sizeof open);
    return open() == 1;
  }

  std::mutex viewsMutex_;
  std::map<void*, PosixObject> views_;
};

}  // namespace

std::string findProgramOnPath(std::string_view program) {
  const char* env = std::getenv("PATH");
  const std::string_view list = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

Platform& hostPlatform() {
  static PosixPlatform instance;
  return instance;
}

}  // namespace tvk::platform
