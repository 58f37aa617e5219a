// Runs a program as a child process and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tvk::test {

struct RunResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  int signal = 0;     // the signal that ended it, or 0
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string workingDirectory;                    // empty: the test's own
  std::map<std::string, std::string> environment;  // set on top of the test's environment
  std::vector<std::string> unset;                  // removed from the environment
  std::string input;                               // standard input (then closed)
  std::string killOnOutput;  // SIGKILL the program once its standard output holds this text
};

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// A fresh temporary directory, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Folder of the running test executable (where the programs are built).
std::string binaryDirectory();

}  // namespace tvk::test
