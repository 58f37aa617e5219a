// Replays the kept inputs of a fuzz target (crashes once found, and
// hand-made inputs) through its body in a unit test. A broken promise aborts
// the test program; an input that reads or writes outside its buffers shows
// under AddressSanitizer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace tvk::fuzzreplay {

inline std::vector<std::uint8_t> readInput(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of `dir` through `body`; the folder must hold at least one.
inline void replayKeptInputs(const std::filesystem::path& dir, void (*body)(std::span<const std::uint8_t>)) {
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<std::uint8_t> input = readInput(entry.path());
    ASSERT_FALSE(input.empty());
    body(input);
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no kept inputs in " << dir;
}

}  // namespace tvk::fuzzreplay
