// The host platform's named objects, libraries, files and console, with real
// processes where Windows semantics span processes.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>
#include <algorithm>

#include "platform.h"
#include "process.h"

namespace tvk::platform {
namespace {

namespace fs = std::filesystem;

// Every test goes through the one host platform object returned here.
Platform& host() { return hostPlatform(); }

// Runs `body` in a child process; returns its exit code.
int inChild(const std::function<int()>& body) {
  // The child leaves with _exit, so the test framework's handlers and destructors do not run
  // twice. Only the low 8 bits of the returned value survive as the exit status, and a child ended
  // by a signal gives -1.
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when a byte arrives on `fd` within `ms` milliseconds.
bool byteArrives(int fd, int ms) {
  // A wait of 0 checks without blocking. A timeout or error gives false, and a byte that arrives
  // is consumed.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return false;
  char c;
  return read(fd, &c, 1) == 1;
}

// A child process that takes what `take` takes and then waits to be killed;
// returns once it holds everything.
pid_t childHolding(const std::function<void()>& take) {
  // The child signals readiness only after `take` returns, then pauses until a signal ends it, so
  // whatever it holds stays held until killChild. The parent waits at most 10 seconds and returns
  // -1 if no byte came.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    take();
    [[maybe_unused]] ssize_t n = write(pipeFds[1], "r", 1);
    pause();
    _exit(0);
  }
  const bool ready = byteArrives(pipeFds[0], 10000);
  close(pipeFds[0]);
  close(pipeFds[1]);
  return ready ? pid : -1;
}

// The files of the named objects in the test's folder.
std::vector<std::string> objectFiles(const fs::path& dir) {
  // Only names starting with "tvk-" count. They are sorted so tests can compare against a fixed
  // list.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("tvk-")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void killChild(pid_t pid) {
  // SIGKILL gives the child no chance to release anything. waitpid reaps it, so it is gone before
  // the checks that follow.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own object folder and Windows folder. The simulator variable is cleared,
    // so the driver library resolves to its default unless a test names a machine.
    setenv("TVK_OBJECT_DIR", dir_.path().c_str(), 1);
    setenv("TVK_WINDOWS_DIR", (dir_ / "windows").c_str(), 1);
    unsetenv(kSimMachineVariable);
  }
  void TearDown() override {
    unsetenv("TVK_OBJECT_DIR");
    unsetenv("TVK_WINDOWS_DIR");
  }
  test::TempDir dir_;
};

TEST_F(PosixPlatformTest, NamedMutexExistsExactlyWhileAProcessHoldsAHandle) {
  // Exit codes: 2 when the child cannot create the mutex, 1 when it already existed, 0 when the
  // child created it.
  const auto childSeesExisting = [] {
    bool exists = false;
    Handle h = host().createMutex("TestMutex", &exists);
    return h == nullptr ? 2 : exists ? 1 : 0;
  };
  bool exists = true;
  Handle mine = host().createMutex("TestMutex", &exists);
  ASSERT_NE(mine, nullptr);
  EXPECT_FALSE(exists);
  // While the parent's handle is open, a second process sees the mutex as existing.
  EXPECT_EQ(inChild(childSeesExisting), 1);
  host().closeHandle(mine);
  // Once the only handle is closed, the next creator gets a new object, so existence follows open
  // handles.
  EXPECT_EQ(inChild(childSeesExisting), 0);
  // Names are separate objects, and kinds too.
  mine = host().createMutex("TestMutex", &exists);
  bool other = true;
  // A different name gives a separate object, reported as new.
  Handle second = host().createMutex("OtherMutex", &other);
  EXPECT_FALSE(other);
  host().closeHandle(second);
  host().closeHandle(mine);
}

TEST_F(PosixPlatformTest, MutexWaitBlocksUntilTheOwnerReleases) {
  Handle mine = host().createMutex("TurnMutex", nullptr);
  ASSERT_NE(mine, nullptr);
  // The parent owns the mutex before the child exists, so the child's wait must block.
  host().waitMutex(mine);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    Handle h = host().createMutex("TurnMutex", nullptr);
    host().waitMutex(h);
    [[maybe_unused]] ssize_t n = write(pipeFds[1], "x", 1);
    host().releaseMutex(h);
    _exit(0);
  }
  // Handshake: the child is seen blocked on the lock (a waiter's line in
  // /proc/locks carries "->" and its process ID) before anything is judged.
  const auto childWaits = [pid] {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("->") != std::string::npos && line.find(" " + std::to_string(pid) + " ") != std::string::npos)
        return true;
    return false;
  };
  bool waiting = false;
  // Polls up to 10000 times at 1 ms, about ten seconds, before giving up.
  for (int i = 0; i < 10000 && !(waiting = childWaits()); ++i) usleep(1000);
  ASSERT_TRUE(waiting) << "the child never reached the lock";
  // A zero wait confirms the child has not passed the lock while the parent still owns it.
  EXPECT_FALSE(byteArrives(pipeFds[0], 0)) << "the child must wait for its turn";
  host().releaseMutex(mine);
  // Releasing lets the child take the mutex and write its byte.
  EXPECT_TRUE(byteArrives(pipeFds[0], 10000));
  int status = 0;
  waitpid(pid, &status, 0);
  host().closeHandle(mine);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(PosixPlatformTest, SharedMemoryStartsAtZerosIsSharedAndEndsWithItsLastHandle) {
  bool exists = true;
  // 8 bytes hold two 32-bit values, both expected to start at zero.
  Handle first = host().createSharedMemory("TestData", 8, &exists);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(exists);
  auto* view = static_cast<std::uint32_t*>(host().mapView(first));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0u);
  EXPECT_EQ(view[1], 0u);
  view[1] = 41;
  // The child opens the same object, finds 41 and returns it incremented. 42 fits the 8-bit exit
  // status, and 99 marks a failed open or map.
  const int seen = inChild([] {
    bool childExists = false;
    Handle h = host().createSharedMemory("TestData", 8, &childExists);
    auto* v = static_cast<std::uint32_t*>(host().mapView(h));
    if (!childExists || v == nullptr) return 99;
    return static_cast<int>(++v[1]);
  });
  EXPECT_EQ(seen, 42);
  // The parent's own view shows the child's increment, so both mapped the same memory.
  EXPECT_EQ(view[1], 42u);
  // With its view and handle gone, no process holds the object, so the next creation is new.
  host().unmapView(view);
  host().closeHandle(first);

  Handle again = host().createSharedMemory("TestData", 8, &exists);
  EXPECT_FALSE(exists);
  view = static_cast<std::uint32_t*>(host().mapView(again));
  EXPECT_EQ(view[1], 0u) << "a new object starts from zeros";
  host().unmapView(view);
  host().closeHandle(again);
}

TEST_F(PosixPlatformTest, KilledHolderLeavesNeitherObjectNorOwnership) {
  // The child owns the mutex and writes 0xDEAD into shared memory, then stays alive holding both.
  const pid_t pid = childHolding([] {
    Handle m = host().createMutex("CrashMutex", nullptr);
    host().waitMutex(m);
    Handle s = host().createSharedMemory("CrashData", 8, nullptr);
    static_cast<std::uint32_t*>(host().mapView(s))[0] = 0xDEAD;
  });
  ASSERT_GT(pid, 0);
  bool exists = false;
  Handle probe = host().createSharedMemory("CrashData", 8, &exists);
  EXPECT_TRUE(exists);
  void* probeView = host().mapView(probe);
  EXPECT_EQ(static_cast<std::uint32_t*>(probeView)[0], 0xDEADu);
  // As on Windows, a view keeps the object alive after its handle is closed.
  host().closeHandle(probe);
  // The child sees the object as existing while the parent keeps only a view.
  EXPECT_EQ(inChild([] {
              bool e = false;
              host().closeHandle(host().createSharedMemory("CrashData", 8, &e));
              return e ? 1 : 0;
            }),
            1);
  host().unmapView(probeView);

  // The child is killed while holding both objects, so their files stay in the folder.
  killChild(pid);
  EXPECT_FALSE(objectFiles(dir_.path()).empty()) << "a killed process cannot clean up";

  // After the holder has died, creating the same name reports a new object with zeroed contents,
  // so stale files are not taken for a live object.
  Handle s = host().createSharedMemory("CrashData", 8, &exists);
  EXPECT_FALSE(exists);
  void* view = host().mapView(s);
  EXPECT_EQ(static_cast<std::uint32_t*>(view)[0], 0u);
  host().unmapView(view);
  Handle m = host().createMutex("CrashMutex", &exists);
  EXPECT_FALSE(exists);
  host().waitMutex(m);  // the dead owner's hold is gone: returns at once
  host().releaseMutex(m);
  host().closeHandle(m);
  host().closeHandle(s);
  // Closing the last handles removes every file, including those the dead process left.
  EXPECT_EQ(objectFiles(dir_.path()), std::vector<std::string>{}) << "the files the dead holder left are gone";
}

TEST_F(PosixPlatformTest, LibrariesLoadFromTheSystemDirectoryButNeverFromTheCurrentOne) {
  // One test library is placed under two names: one in the Windows System32 folder, one in the
  // folder that becomes current.
  const fs::path testLibrary = fs::path(test::binaryDirectory()) / "libtvkhwtest.so";
  fs::create_directories(dir_ / "windows/System32");
  fs::copy_file(testLibrary, dir_ / "windows/System32/libsysonly.so");
  fs::copy_file(testLibrary, dir_ / "libcwdonly.so");
  const fs::path saved = fs::current_path();
  // The current folder is switched so relative names resolve to the copy there.
  fs::current_path(dir_.path());

  // A bare name, a ./ path and an absolute path into the current folder are all refused.
  EXPECT_EQ(host().loadLibrary("libcwdonly.so"), nullptr);
  EXPECT_EQ(host().loadLibrary("./libcwdonly.so"), nullptr);
  EXPECT_EQ(host().loadLibrary((dir_ / "libcwdonly.so").c_str()), nullptr);
  LibHandle fromSystem = host().loadLibrary("libsysonly.so");
  EXPECT_NE(fromSystem, nullptr);
  // The test library exports csReadDword but not memMap, so a lookup of an absent name returns
  // null.
  EXPECT_NE(host().procAddress(fromSystem, "csReadDword"), nullptr);
  EXPECT_EQ(host().procAddress(fromSystem, "memMap"), nullptr);
  host().freeLibrary(fromSystem);
  LibHandle beside = host().loadLibrary("libtvkhwtest.so");
  EXPECT_NE(beside, nullptr) << "the program's own folder is searched";
  host().freeLibrary(beside);
  // No assertion above can return early, so the current folder is always restored.
  fs::current_path(saved);
}

TEST_F(PosixPlatformTest, DriverLibraryResolvesToTheSimulatorWhenAMachineIsNamed) {
  // An empty board list is enough for the simulator to accept the machine.
  std::ofstream(dir_ / "machine.json") << R"({ "boards": [] })";
  setenv(kSimMachineVariable, (dir_ / "machine.json").c_str(), 1);
  // Both spellings of the driver name load, so the name is matched regardless of case.
  for (const char* name : {"TvkVxd.dll", "TVKVXD.DLL"}) {
    LibHandle lib = host().loadLibrary(name);
    ASSERT_NE(lib, nullptr) << name;
    EXPECT_NE(host().procAddress(lib, "memMap"), nullptr);
    EXPECT_NE(host().procAddress(lib, "tmDelay"), nullptr);
    host().freeLibrary(lib);
  }
  // A machine the simulator refuses: nothing is loaded.
  setenv(kSimMachineVariable, (dir_ / "missing.json").c_str(), 1);
  // A machine file that does not exist makes the load fail.
  EXPECT_EQ(host().loadLibrary("TvkVxd.dll"), nullptr);
  unsetenv(kSimMachineVariable);
}

TEST_F(PosixPlatformTest, DriverLibraryResolvesToTheLinuxLibraryWithoutAMachine) {
  unsetenv(kSimMachineVariable);
  for (const char* name : {"TvkVxd.dll", "tvkvxd.DLL"}) {
    LibHandle lib = host().loadLibrary(name);
    ASSERT_NE(lib, nullptr) << name;
    const ProcAddr map = host().procAddress(lib, "memMap");
    ASSERT_NE(map, nullptr);
    Dl_info info{};
    void* address = nullptr;
    // The function pointer is copied bytewise into an object pointer for dladdr, which names the
    // file the address lies in.
    std::memcpy(&address, &map, sizeof address);
    ASSERT_NE(dladdr(address, &info), 0);
    EXPECT_EQ(fs::path(info.dli_fname), fs::path(test::binaryDirectory()) / "libtvkvxd-linux.so") << name;
    // The simulator's own entry point is absent from the library found here.
    EXPECT_EQ(host().procAddress(lib, "tvkSimOpen"), nullptr) << "not the simulator";
    host().freeLibrary(lib);
  }
}

TEST_F(PosixPlatformTest, FilesTakeWindowsPathsAndWriteWholeContent) {
  fs::create_directories(dir_ / "windows/System32");
  // The part after the folder is written with backslashes, as a Windows caller would pass it.
  const std::string path = dir_.path() + "\\windows\\System32\\TvkVxd.dll";
  const std::string data(5000, 'z');
  ASSERT_TRUE(host().writeWholeFile(path.c_str(), data.data(), static_cast<std::uint32_t>(data.size())));
  EXPECT_EQ(fs::file_size(dir_ / "windows/System32/TvkVxd.dll"), 5000u);
  // Two bytes written over a 5000-byte file leave a 2-byte file, so writing truncates.
  ASSERT_TRUE(host().writeWholeFile(path.c_str(), "ab", 2));
  EXPECT_EQ(fs::file_size(dir_ / "windows/System32/TvkVxd.dll"), 2u) << "an existing file is replaced";
  EXPECT_TRUE(host().deleteFile(path.c_str()));
  // Deleting a file that is already gone fails.
  EXPECT_FALSE(host().deleteFile(path.c_str()));
  // A missing folder makes the write fail, and no folder is created for it.
  EXPECT_FALSE(host().writeWholeFile((dir_.path() + "\\missing\\x.sys").c_str(), "a", 1));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(PosixPlatformTest, NamedObjectsLeaveNoFilesBehindTheirLastHolder) {
  bool exists = true;
  // The mutex and memory each get a file, waitMutex adds an owner file, and one guard file serves
  // the folder. The sorted list makes the comparison independent of creation order.
  Handle mutex = host().createMutex("Tidy", &exists);
  Handle memory = host().createSharedMemory("TidyData", 8, &exists);
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(memory, nullptr);
  host().waitMutex(mutex);
  EXPECT_EQ(objectFiles(dir_.path()),
            (std::vector<std::string>{"tvk-Tidy.mutex", "tvk-Tidy.mutex-owner", "tvk-TidyData.shm", "tvk-objects.guard"}));
  // Another holder keeps the object and its files.
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t pid = fork();
  // The child opens a handle, reports it, and keeps it until the parent has closed its own.
  if (pid == 0) {
    Handle h = host().createMutex("Tidy", nullptr);
    [[maybe_unused]] ssize_t n = write(toParent[1], "h", 1);
    char c;
    n = read(toChild[0], &c, 1);  // until the parent has closed its handle
    host().closeHandle(h);
    _exit(0);
  }
  ASSERT_TRUE(byteArrives(toParent[0], 10000));
  host().releaseMutex(mutex);
  host().closeHandle(mutex);
  // The parent has released and closed its handle, yet the child's handle keeps the files.
  EXPECT_TRUE(fs::exists(dir_ / "tvk-Tidy.mutex")) << "the child still holds it";
  [[maybe_unused]] ssize_t n = write(toChild[1], "c", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // Once the child closes its handle and exits, the mutex's files go.
  EXPECT_FALSE(fs::exists(dir_ / "tvk-Tidy.mutex")) << "the child was the last holder";
  EXPECT_FALSE(fs::exists(dir_ / "tvk-Tidy.mutex-owner"));

  // A view keeps its object, as on Windows, until it is unmapped too.
  auto* view = static_cast<std::uint32_t*>(host().mapView(memory));
  ASSERT_NE(view, nullptr);
  view[0] = 77;
  host().closeHandle(memory);
  EXPECT_EQ(inChild([] {
              bool e = false;
              Handle h = host().createSharedMemory("TidyData", 8, &e);
              auto* v = static_cast<std::uint32_t*>(host().mapView(h));
              const int seen = e && v != nullptr ? static_cast<int>(v[0]) : -1;
              host().unmapView(v);
              host().closeHandle(h);
              return seen;
            }),
            77);
  host().unmapView(view);
  // Unmapping the last view removes the shared memory file, and the guard goes with it.
  EXPECT_EQ(objectFiles(dir_.path()), std::vector<std::string>{}) << "the guard goes with the last object";
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(PosixPlatformTest, NotesNameTheMutexHolderAndAFolderThatCannotBeUsed) {
  // The child creates the mutex without waiting on it, so the note names a handle holder, not an
  // owner.
  const pid_t pid = childHolding([] { host().createMutex("Held", nullptr); });
  ASSERT_GT(pid, 0);
  Handle mine = host().createMutex("Held", nullptr);
  const std::string note = host().mutexHolderNote("Held");
  EXPECT_NE(note.find("process " + std::to_string(pid)), std::string::npos) << note;
  // The note names the other holder, not the process asking.
  EXPECT_EQ(note.find("process " + std::to_string(getpid())), std::string::npos) << "not this process: " << note;
  EXPECT_NE(note.find(dir_.path()), std::string::npos) << note;
  EXPECT_NE(note.find("TVK_OBJECT_DIR"), std::string::npos) << note;
  killChild(pid);
  host().closeHandle(mine);

  // An empty folder note means the last operation found its folder usable.
  EXPECT_EQ(host().objectFolderNote(), "") << "the last operation succeeded";
  setenv("TVK_OBJECT_DIR", (dir_ / "missing").c_str(), 1);
  EXPECT_EQ(host().createMutex("Nowhere", nullptr), nullptr);
  // The note gives the folder, the system's reason and the variable that chose the folder.
  EXPECT_EQ(host().objectFolderNote(), "The folder of the named objects, " + dir_ / "missing" +
                                           ", can't be used: No such file or directory; TVK_OBJECT_DIR names "
                                           "another folder.");
  setenv("TVK_OBJECT_DIR", dir_.path().c_str(), 1);
  // A later success clears the note again.
  Handle again = host().createMutex("Somewhere", nullptr);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(host().objectFolderNote(), "");
  host().closeHandle(again);
}

// Reads a whole file.
std::string contents(const fs::path& path) {
  // A missing file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `text` in place of `target`; true when the target took it.
bool replaceWith(const std::string& target, const std::string& text, FileProblem* problem = nullptr) {
  // replaceFileWith always gets a problem to fill, and only Written counts as success.
  FileProblem ignored;
  return replaceFileWith(target.c_str(), text.data(), text.size(), problem ? problem : &ignored) ==
         ReplaceResult::Written;
}

TEST_F(PosixPlatformTest, ReplacementTakesTheTargetsPlaceOnlyWhenComplete) {
  const std::string target = dir_ / "backup.bin";
  std::ofstream(target) << "good";
  // These permissions let the check below tell whether replacement keeps them.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  std::string temp;
  FileProblem problem;
  std::FILE* stream = host().createReplacement(target.c_str(), false, &temp, &problem);
  ASSERT_NE(stream, nullptr);
  // The temporary file sits in the target's folder.
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir_.path())) << "beside the target";
  std::fputs("new", stream);
  ASSERT_TRUE(host().closeReplacement(stream));
  // Closing the replacement stream alone does not touch the target.
  EXPECT_EQ(contents(target), "good") << "nothing replaced before the commit";
  // Discarding with no open stream deletes the temporary file by its name and leaves the target.
  host().discardReplacement(nullptr, temp);
  EXPECT_EQ(contents(target), "good");
  EXPECT_FALSE(fs::exists(temp));

  ASSERT_TRUE(replaceWith(target, "new"));
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "the permissions of the file replaced";
  // After a commit the folder holds only the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "no temporary file stays";

  // A link is followed: the file it leads to is replaced, the link stays.
  fs::create_directories(dir_ / "real");
  std::ofstream(dir_ / "real/file.bin") << "old";
  fs::create_symlink(dir_ / "real/file.bin", dir_ / "link.bin");
  // Replacing through the link changes the file it points to, and the link remains a link.
  ASSERT_TRUE(replaceWith(dir_ / "link.bin", "linked"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.bin"));
  EXPECT_EQ(contents(dir_ / "real/file.bin"), "linked");
}

TEST_F(PosixPlatformTest, ReplacementRefusesFoldersAndDevicesAndLeavesThemAlone) {
  struct Case {
    std::string target;
    FileProblem::Kind kind;
  };
  fs::create_directories(dir_ / "folder");
  fs::create_symlink("/dev/null", dir_ / "null-link");
  // A folder, two character devices, a link to one of them and a path under a missing folder each
  // give their own kind of refusal.
  const Case cases[] = {
      {dir_ / "folder", FileProblem::Folder},
      {"/dev/full", FileProblem::NotRegular},
      {"/dev/null", FileProblem::NotRegular},
      {dir_ / "null-link", FileProblem::NotRegular},
      {dir_ / "missing/file.bin", FileProblem::System},
  };
  for (const Case& c : cases) {
    FileProblem problem;
    EXPECT_FALSE(replaceWith(c.target, "x", &problem)) << c.target;
    EXPECT_EQ(problem.kind, c.kind) << c.target;
  }
  // The devices and the link are still what they were, so each refusal came before any change.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "null-link"));
  FileProblem problem;
  replaceWith(dir_ / "missing/file.bin", "x", &problem);
  // The detail carries the system's text for the missing folder.
  EXPECT_EQ(problem.detail, "No such file or directory");
}

TEST_F(PosixPlatformTest, ReplacementThatCannotBeWrittenWhollyLeavesTheTargetAndNoTemporaryFile) {
  const std::string target = dir_ / "backup.bin";
  std::ofstream(target) << "good";
  // A file size limit makes the write fail part of the way, as a full disk
  // would.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored, so going past the limit makes the write fail instead of killing the
  // process. The limit of 1000 bytes stops the 64 KiB write partway.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string large(64 * 1024, 'n');
  FileProblem problem;
  const ReplaceResult result = replaceFileWith(target.c_str(), large.data(), large.size(), &problem);
  // The limit and the handler are restored before any expectation, so a failing check cannot leave
  // them set.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(result, ReplaceResult::NotWritten);
  // The target keeps its old content, and the partial temporary file is gone.
  EXPECT_EQ(contents(target), "good");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "no temporary file stays";
}

TEST_F(PosixPlatformTest, SystemFactsFollowWindowsConventions) {
  OsVersion version;
  ASSERT_TRUE(host().versionInfo(&version));
  // The reported platform is the Windows NT family, as Windows callers expect.
  EXPECT_EQ(version.platformId, kPlatformWin32Nt);
  bool wow64 = true;
  // The WOW64 query and the redirection switch are reported as absent rather than as failures.
  EXPECT_EQ(host().isWow64Process(&wow64), Optional::Absent);
  void* old = nullptr;
  EXPECT_EQ(host().disableFsRedirection(&old), Optional::Absent);

  char small[4];
  // A buffer that is too small returns the size needed, counting the terminator; with room, the
  // call returns the length without it. Example: a 30-character folder gives 31, then 30.
  const std::uint32_t needed = host().windowsDirectory(small, sizeof small);
  EXPECT_EQ(needed, (dir_ / "windows").size() + 1);
  char buf[256];
  EXPECT_EQ(host().windowsDirectory(buf, sizeof buf), (dir_ / "windows").size());
  EXPECT_EQ(std::string(buf), dir_ / "windows");
}

TEST_F(PosixPlatformTest, KeyWaitReturnsAtOnceWithoutATerminal) {
  const int code = inChild([] {
    // Standard input becomes /dev/null, so there is no terminal to read keys from.
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    alarm(20);  // a hang fails the test instead of stalling the run
    host().flushConsoleInput();
    host().waitKeyEvent();
    // Reaching this return gives 7, while a child ended by the alarm makes inChild give -1.
    return 7;
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace tvk::platform
