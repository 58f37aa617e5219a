#include "console_files.h"

#include <algorithm>

namespace tvk::quellar {

File openForReading(const char* name, FileMode mode) {
  return File(std::fopen(name, mode == FileMode::Text ? "r" : "rb"));
}

File createFile(const char* name, FileMode mode) {
  return File(std::fopen(name, mode == FileMode::Text ? "w" : "wb"));
}

bool closeFile(File& file) {
  if (file == nullptr) return true;
  // A write error met earlier, or one met while the buffer is flushed now.
  const bool failedBefore = std::ferror(file.get()) != 0;
  const bool closed = std::fclose(file.release()) == 0;
  return closed && !failedBefore;
}

void closeAndDelete(File& file, const char* name) {
  file.reset();
  std::remove(name);
}

std::vector<char> readWholeFile(std::FILE* file, std::size_t limit) {
  std::vector<char> data;
  if (std::fseek(file, 0, SEEK_END) != 0) return data;
  const long end = std::ftell(file);
  std::rewind(file);
  if (end <= 0) return data;
  data.resize(std::min(static_cast<std::size_t>(end), limit));
  data.resize(std::fread(data.data(), 1, data.size(), file));
  return data;
}

}  // namespace tvk::quellar
