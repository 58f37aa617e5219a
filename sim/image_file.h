// The file that holds a board's flash content, open for reading and writing
// for as long as the machine lives, so that every change of the part can be
// written to its place in the file at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tvk::sim {

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&& other) noexcept;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens an existing file for reading and writing; on failure returns a
  // closed file and sets `error` to the system's reason.
  static ImageFile open(const std::filesystem::path& path, std::string& error);

  bool isOpen() const;
  // Reads exactly out.size() bytes from the start; false on any shortfall.
  bool readAll(std::span<std::uint8_t> out);
  // Writes `bytes` at `offset`. Returns an empty string, or what went wrong.
  std::string write(std::uint64_t offset, std::span<const std::uint8_t> bytes);

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace tvk::sim
