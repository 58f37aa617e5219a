/*
 * Keeps one flash image file open for reading and writing through the platform's own handle, a
 * Windows HANDLE or a POSIX descriptor chosen at compile time. open() returns a closed object and
 * sets an error text on failure, so callers test isOpen() before calling readAll() or write().
 * Each read or write names its own file offset, so the result never depends on a position left by
 * an earlier call. Both loop until the whole span is done or the system reports a failure. The
 * object is move-only, and a move leaves the source closed, so only the current owner closes the
 * handle.
 */
#include "image_file.h"

#include <algorithm>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tvk::sim {

#if defined(_WIN32)

namespace {

std::string systemMessage(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

// Splits a 64-bit offset into the low and high DWORDs of an OVERLAPPED, which makes ReadFile and
// WriteFile act at that offset. For example, 0x100000010 gives Offset 0x10 and OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

ImageFile::~ImageFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

ImageFile::ImageFile(ImageFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    // The handle held before is closed before the other's is taken over, so assigning onto an open
    // file does not leak it; the source is left null so its destructor does nothing.
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ImageFile ImageFile::open(const std::filesystem::path& path, std::string& error) {
  ImageFile file;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = systemMessage(GetLastError());
    return file;
  }
  file.handle_ = h;
  return file;
}

bool ImageFile::isOpen() const { return handle_ != nullptr; }

bool ImageFile::readAll(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    OVERLAPPED o = at(done);
    DWORD n = 0;
    // Each call asks for at most 1 MiB, which keeps the count within a DWORD whatever the span's
    // size; the loop reads the rest in later passes.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 20));
    // A count of zero means the file ended before the span was full, which is reported as a
    // shortfall just like a failed call.
    if (!ReadFile(handle_, out.data() + done, want, &n, &o) || n == 0) return false;
    done += n;
  }
  return true;
}

std::string ImageFile::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED o = at(offset + done);
    DWORD n = 0;
    // The same 1 MiB cap as in readAll keeps the length within a DWORD, and the loop resumes at
    // offset + done after a partial write.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(handle_, bytes.data() + done, want, &n, &o)) return systemMessage(GetLastError());
    if (n == 0) return "nothing was written";
    done += n;
  }
  return {};
}

#else

namespace {

std::string errnoMessage(int code) { return std::generic_category().message(code); }

}  // namespace

ImageFile::~ImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

ImageFile::ImageFile(ImageFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ImageFile ImageFile::open(const std::filesystem::path& path, std::string& error) {
  ImageFile file;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = errnoMessage(errno);
    return file;
  }
  file.fd_ = fd;
  return file;
}

bool ImageFile::isOpen() const { return fd_ >= 0; }

bool ImageFile::readAll(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The file offset is `done`, so byte i of the span always comes from byte i of the file,
    // counted from its start.
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    // A read interrupted by a signal is retried at the same place, since nothing was transferred.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ImageFile::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoMessage(errno);
    if (n == 0) return "nothing was written";
    done += static_cast<std::size_t>(n);
  }
  return {};
}

#endif

}  // namespace tvk::sim
