// Replays the kept inputs of the init_dat fuzz target through its body.
#include "fuzz_replay.h"
#include "input_fuzz_bodies.h"

namespace {

TEST(FuzzRegressions, InitDat) {
  tvk::fuzzreplay::replayKeptInputs(TVK_FUZZ_REGRESSIONS_DIR, tvk::inputfuzz::fuzzInitDat);
}

}  // namespace
