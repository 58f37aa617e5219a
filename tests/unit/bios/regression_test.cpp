// Replays the kept fuzz inputs (crashes once found, and hand-made inputs with
// lying structures) through the fuzz targets' bodies. A broken promise aborts
// the test program; an input that reads or writes outside its buffers shows
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bios_fuzz_bodies.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replay(const char* target, void (*body)(std::span<const std::uint8_t>)) {
  const fs::path dir = fs::path(TVK_BIOS_REGRESSIONS_DIR) / target;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<std::uint8_t> input = readFile(entry.path());
    ASSERT_FALSE(input.empty());
    body(input);
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no kept inputs in " << dir;
}

TEST(FuzzRegressions, Image) { replay("image", tvk::biosfuzz::fuzzImage); }
TEST(FuzzRegressions, PinsText) { replay("pins_text", tvk::biosfuzz::fuzzPinsText); }
TEST(FuzzRegressions, Straps) { replay("straps", tvk::biosfuzz::fuzzStrapText); }

}  // namespace
