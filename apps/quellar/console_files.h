// Files the console commands read and write, in the C library's text and
// byte-exact modes (on Windows a text file has CR LF line ends on disk).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

namespace tvk::quellar {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class FileMode { Text, Binary };

File openForReading(const char* name, FileMode mode);
File createFile(const char* name, FileMode mode);

// Closes the file; false when data written to it did not all reach it.
bool closeFile(File& file);
// Closes the file (whatever it holds) and deletes it.
void closeAndDelete(File& file, const char* name);

// Reads the file from its start: its length is taken by seeking to the end,
// at most `limit` characters are read, and the result holds what was read
// (fewer characters than the length in text mode with CR LF line ends).
std::vector<char> readWholeFile(std::FILE* file, std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace tvk::quellar
