/*
 * Keeps the process-wide current Platform, falling back to the host's when none is installed. It
 * also writes a buffer in place of a file: create a temporary file, write it, close it, commit it,
 * and discard the temporary on any failure.
 */
#include "platform.h"

#include <cstdio>
#include <string>

namespace tvk::platform {

namespace {
Platform* current = nullptr;
}

Platform& platform() { return current != nullptr ? *current : hostPlatform(); }

Platform* setPlatform(Platform* p) {
  Platform* previous = current;
  current = p;
  return previous;
}

ReplaceResult replaceFileWith(const char* target, const void* data, std::size_t size, FileProblem* problem) {
  Platform& os = platform();
  std::string tempPath;
  std::FILE* stream = os.createReplacement(target, false, &tempPath, problem);
  if (stream == nullptr) return ReplaceResult::NotCreated;
  const bool written = std::fwrite(data, 1, size, stream) == size;
  // Closing comes first so the stream is closed even after a short write; commit runs only when
  // both succeeded.
  if (!os.closeReplacement(stream) || !written || !os.commitReplacement(tempPath, target)) {
    // The stream is already closed, so only the temporary file is removed.
    os.discardReplacement(nullptr, tempPath);
    return ReplaceResult::NotWritten;
  }
  return ReplaceResult::Written;
}

}  // namespace tvk::platform
