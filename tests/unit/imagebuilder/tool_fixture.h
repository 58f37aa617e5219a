// A test of the tvkimage command line: runs it in-process on files in a
// fresh temporary folder and keeps what it wrote to its two streams.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "image_reader.h"
#include "tool.h"

namespace tvk::imagetest {

class Tool : public ::testing::Test {
 protected:
  using Path = std::filesystem::path;

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("tvkimage-" + std::string(info->name()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  int run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return tvk::imagetool::runTool(args, out_, err_);
  }

  static Bytes read(const Path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }

  // Writes `bytes` to a file of the test folder and returns its path.
  std::string write(const char* name, const Bytes& bytes) const {
    const std::string file = path(name);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  Path dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

}  // namespace tvk::imagetest
