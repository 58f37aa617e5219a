// A small file system of its own for a test (tmpfs), mounted when the system
// lets the test mount one (as root).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tvk::test {

class SmallDisk {
 public:
  SmallDisk(const std::string& path, const char* size) : path_(path) {
    std::filesystem::create_directories(path);
    const std::string command = "mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + path + "' 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) [[maybe_unused]] int rc = std::system(("umount '" + path_ + "'").c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Takes every free byte.
  void fill() const {
    std::FILE* filler = std::fopen((path_ + "/filler").c_str(), "wb");
    if (filler == nullptr) return;
    const std::string block(512, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  // From now on nobody may write, not even root. False when it stays writable.
  bool makeReadOnly() const {
    return mounted_ && std::system(("mount -o remount,ro '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace tvk::test
