#include "desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform.h"

extern char** environ;

namespace tvk::ui::live {
namespace {

using platform::findProgramOnPath;

bool displayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// `name` within `folder`; an absolute name or an empty folder leaves the name alone.
std::string within(const std::string& folder, const std::string& name) {
  if (folder.empty() || (!name.empty() && name.front() == '/')) return name;
  if (folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

// One Windows wildcard pattern as a glob of the chooser. Windows matches
// names without regard to case and reads "*.*" as every file; the chooser's
// globs are case sensitive and "*.*" would miss names without a dot.
std::string globOf(std::string_view pattern) {
  if (pattern == "*.*") return "*";
  std::string glob;
  for (const char c : pattern) {
    const char lower = static_cast<char>(c | 0x20);
    if (lower >= 'a' && lower <= 'z') {
      glob += '[';
      glob += lower;
      glob += static_cast<char>(lower - 'a' + 'A');
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

// "*.rom;*.bin" as "*.[rR][oO][mM] *.[bB][iI][nN]".
std::string chooserPatterns(std::string_view patterns) {
  std::string globs;
  std::size_t start = 0;
  while (start <= patterns.size()) {
    std::size_t end = patterns.find(';', start);
    if (end == std::string_view::npos) end = patterns.size();
    std::string_view one = patterns.substr(start, end - start);
    start = end + 1;
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (one.empty()) continue;
    if (!globs.empty()) globs += ' ';
    globs += globOf(one);
  }
  return globs;
}

std::vector<std::string> zenityArguments(const FileRequest& request) {
  std::vector<std::string> args{"zenity", "--file-selection", "--title=" + request.title};
  if (request.save) {
    args.emplace_back("--save");
    if (request.confirmOverwrite) args.emplace_back("--confirm-overwrite");
  }
  if (!request.name.empty()) {
    args.push_back("--filename=" + within(request.folder, request.name));
  } else if (!request.folder.empty()) {
    args.push_back("--filename=" + within(request.folder, ""));
  }
  for (const auto& [description, patterns] : request.filter) {
    const std::string globs = chooserPatterns(patterns);
    if (!globs.empty()) args.push_back("--file-filter=" + description + " | " + globs);
  }
  return args;
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// `fd` moved above the standard streams (close-on-exec), so that putting
// the children's standard streams in place cannot overwrite it.
int aboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// The child's wait status, or -1 when it cannot be had.
int reap(pid_t pid) {
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return r == pid ? status : -1;
}

// Runs `program` with `args`: standard input and error on /dev/null, standard
// output into `out`. Returns the wait status, or -1 when it did not start.
int runCapturing(const std::string& program, std::vector<std::string> args, std::string* out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  // The pipe first: it may have been given the numbers of closed standard streams.
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing else of ours (display connection, device files) reaches the chooser.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  // The chooser starts with no blocked or ignored signals, whatever ours are.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto argv = argvOf(args);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return -1;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  return reap(pid);
}

// Writes the error number of a failed start to `fd`; async-signal-safe.
[[noreturn]] void failStart(int fd, int code) {
  const int error = errno;
  [[maybe_unused]] const ssize_t n = ::write(fd, &error, sizeof error);
  ::_exit(code);
}

}  // namespace

ChooserOutcome desktopFileChooser(const FileRequest& request, std::string* path) {
  if (!displayAvailable()) return ChooserOutcome::Unavailable;
  const std::string zenity = findProgramOnPath("zenity");
  if (zenity.empty()) return ChooserOutcome::Unavailable;
  std::string out;
  const int status = runCapturing(zenity, zenityArguments(request), &out);
  if (status == -1 || !WIFEXITED(status)) return ChooserOutcome::Unavailable;
  if (WEXITSTATUS(status) == 1) return ChooserOutcome::Cancelled;
  if (WEXITSTATUS(status) != 0) return ChooserOutcome::Unavailable;
  // The answer is one path and a newline; a name may hold any other byte.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.empty()) return ChooserOutcome::Unavailable;
  *path = within(request.folder, out);
  return ChooserOutcome::Chosen;
}

bool openWithDesktop(const std::string& path) {
  if (path.empty()) return false;
  // An absolute path also keeps a name starting with '-' from reading as an option.
  std::error_code ec;
  std::string file = std::filesystem::absolute(path, ec).string();
  if (ec) return false;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string opener = findProgramOnPath("xdg-open");
  if (opener.empty()) return false;
  std::vector<std::string> args{"xdg-open", file};
  auto argv = argvOf(args);

  // Everything the children need is ready before the fork: between fork and
  // exec only async-signal-safe calls are made. The viewer runs in a
  // grandchild, so it never waits to be reaped by us, and a start failure
  // comes back through a pipe that closes on a successful exec.
  const int devNull = aboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull < 0) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::close(devNull);
    return false;
  }
  fds[0] = aboveStandard(fds[0]);
  fds[1] = aboveStandard(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    for (const int fd : {devNull, fds[0], fds[1]})
      if (fd >= 0) ::close(fd);
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild < 0) failStart(fds[1], 1);
    if (grandchild > 0) ::_exit(0);
    ::setsid();
    // Standard streams on /dev/null: the viewer must not hold our output open.
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(opener.c_str(), argv.data(), environ);
    failStart(fds[1], 127);
  }
  ::close(devNull);
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    return false;
  }
  const int status = reap(child);
  int error = 0;
  ssize_t n;
  while ((n = ::read(fds[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  return n == 0 && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tvk::ui::live
