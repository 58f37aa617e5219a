/*
 * runProgram starts a child from the test's own environment, minus the display variables and
 * options.unset and plus options.environment, with its three standard streams on pipes. It feeds
 * options.input, then polls stdout and stderr until both close, SIGKILLing the child once stdout
 * holds options.killOnOutput, and finally reaps its status. TempDir creates a unique folder with
 * mkdtemp and removes it recursively on destruction. binaryDirectory resolves /proc/self/exe to
 * find where the test executables live.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace tvk::test {

namespace fs = std::filesystem;

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Splits at the first '=', so values may themselves contain '='. Entries with no '=' are
    // skipped, and the map keeps one value per name.
    if (eq != nullptr) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  // The programs run headless unless a test names a display: a desktop the
  // tests happen to run on gets no windows from them.
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  for (const auto& name : options.unset) env.erase(name);
  // The overrides are applied after the removals, so a name both unset and set ends up set.
  for (const auto& [name, value] : options.environment) env[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers point into envStrings and argStrings, which must stay alive and unchanged until
  // execve.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends from passing into the exec'd program; the dup2 copies
  // on 0–2 do not carry the flag, so they survive exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // Exit code 126 marks a failed chdir and 127 a failed execve, so a test can tell the two apart
    // through exitCode.
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // With SIGPIPE ignored, writing input to a child that has already exited gives an error instead
  // of killing the test process. This setting stays in force for the whole process.
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    [[maybe_unused]] ssize_t n = write(in[1], options.input.data(), options.input.size());
  }
  // Closing the write end gives the child end-of-file on standard input.
  close(in[1]);

  RunResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed stream has fd -1, which poll ignores, and this loop skips it as well.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        // The search covers all of stdout collected so far, so text split across two reads still
        // matches. The kill is sent only once.
        if (i == 0 && !killed && !options.killOnOutput.empty() &&
            result.out.find(options.killOnOutput) != std::string::npos) {
          kill(pid, SIGKILL);
          killed = true;
        }
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // Retries on EINTR so the child is always reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gets exitCode -1 and its signal number; a normal exit gets signal 0.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so the string then holds the created path.
  std::string pattern = (fs::temp_directory_path() / "tvk-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when the removal fails.
  fs::remove_all(path_, ec);
}

std::string binaryDirectory() {
  return fs::read_symlink("/proc/self/exe").parent_path().string();
}

}  // namespace tvk::test
