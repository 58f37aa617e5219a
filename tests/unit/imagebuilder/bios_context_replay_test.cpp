// Replays the kept inputs of the BIOS context fuzz target (crashes once
// found, and hand-made inputs for each path through it): each one opens a
// context on a simulated board, runs every operation on it and merges a file;
// a broken promise aborts the test program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bios_context_fuzz_body.h"

namespace {

namespace fs = std::filesystem;

TEST(BiosContextFuzzRegressions, EveryKeptInputRunsThrough) {
  const fs::path dir = TVK_BIOS_CONTEXT_REGRESSIONS_DIR;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(input.empty());
    tvk::biosfuzz::fuzzBiosContext(input);
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no kept inputs in " << dir;
}

}  // namespace
