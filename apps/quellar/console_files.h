// Files the console commands read and write, in the C library's text and
// byte-exact modes (on Windows a text file has CR LF line ends on disk).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace tvk::quellar {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class FileMode { Text, Binary };

// A folder is never opened for reading.
File openForReading(const char* name, FileMode mode);

// True when the name is that of a folder.
bool isFolder(const char* name);

// A file the console writes: the data goes to a temporary file beside the
// target, which takes the target's place only when it is complete. Until
// then the target stays as it was; a file that is not committed is removed.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const char* target, FileMode mode);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;

  explicit operator bool() const { return stream_ != nullptr || !tempPath_.empty(); }
  std::FILE* get() const { return stream_; }
  // Why the file could not be created.
  const platform::FileProblem& problem() const { return problem_; }
  // The temporary file, readable once closed.
  const std::string& tempPath() const { return tempPath_; }

  // Brings everything written to the disk and closes the file; false when
  // some of it did not get there.
  bool close();
  // Puts the closed file in the target's place; false when that failed (the
  // target is then as it was).
  bool commit();
  // Removes the temporary file; the target stays as it was.
  void discard();

 private:
  std::string target_;
  std::string tempPath_;
  std::FILE* stream_ = nullptr;
  platform::FileProblem problem_;
};

// Reads the file from its start: its length is taken by seeking to the end,
// at most `limit` characters are read, and the result holds what was read
// (fewer characters than the length in text mode with CR LF line ends).
std::vector<char> readWholeFile(std::FILE* file, std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace tvk::quellar
