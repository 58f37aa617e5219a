// Replays the kept fuzz inputs (crashes once found, and hand-made inputs with
// lying structures) through the BIOS layer's fuzz targets' bodies.
#include <filesystem>

#include "bios_fuzz_bodies.h"
#include "fuzz_replay.h"

namespace {

const std::filesystem::path kDir = TVK_BIOS_REGRESSIONS_DIR;

TEST(FuzzRegressions, Image) { tvk::fuzzreplay::replayKeptInputs(kDir / "image", tvk::biosfuzz::fuzzImage); }
TEST(FuzzRegressions, PinsText) {
  tvk::fuzzreplay::replayKeptInputs(kDir / "pins_text", tvk::biosfuzz::fuzzPinsText);
}
TEST(FuzzRegressions, Straps) { tvk::fuzzreplay::replayKeptInputs(kDir / "straps", tvk::biosfuzz::fuzzStrapText); }

}  // namespace
