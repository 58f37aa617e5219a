/*
 * Reads and writes the console's files. Reading opens a name unless it is a folder and can load
 * the file whole. Writing goes through OutputFile, which keeps the platform's replacement stream
 * and temporary path until commit puts the file in the target's place or discard, also run by the
 * destructor, removes it.
 */
#include "console_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tvk::quellar {

bool isFolder(const char* name) {
  // The error_code form gives false for a missing name instead of throwing.
  std::error_code ignored;
  return std::filesystem::is_directory(name, ignored);
}

File openForReading(const char* name, FileMode mode) {
  if (isFolder(name)) return nullptr;
  return File(std::fopen(name, mode == FileMode::Text ? "r" : "rb"));
}

OutputFile::OutputFile(const char* target, FileMode mode) : target_(target) {
  stream_ = platform::platform().createReplacement(target, mode == FileMode::Text, &tempPath_, &problem_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      tempPath_(std::exchange(other.tempPath_, {})),
      stream_(std::exchange(other.stream_, nullptr)),
      problem_(std::move(other.problem_)) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::close() {
  if (stream_ == nullptr) return false;
  // The stream is given up even when closing fails, so a second close returns false.
  return platform::platform().closeReplacement(std::exchange(stream_, nullptr));
}

bool OutputFile::commit() {
  if (stream_ != nullptr && !close()) return false;
  // On failure the path is kept, so the destructor still removes the temporary file.
  if (tempPath_.empty() || !platform::platform().commitReplacement(tempPath_, target_.c_str())) return false;
  tempPath_.clear();
  return true;
}

void OutputFile::discard() {
  if (stream_ == nullptr && tempPath_.empty()) return;
  platform::platform().discardReplacement(std::exchange(stream_, nullptr), tempPath_);
  tempPath_.clear();
}

std::vector<char> readWholeFile(std::FILE* file, std::size_t limit) {
  std::vector<char> data;
  if (std::fseek(file, 0, SEEK_END) != 0) return data;
  const long end = std::ftell(file);
  std::rewind(file);
  // An empty file or an ftell failure of -1 gives an empty result; with end 1000 and limit 256,
  // 256 characters are read.
  if (end <= 0) return data;
  data.resize(std::min(static_cast<std::size_t>(end), limit));
  data.resize(std::fread(data.data(), 1, data.size(), file));
  return data;
}

}  // namespace tvk::quellar
