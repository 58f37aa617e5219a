// Replays the kept inputs of the command_line fuzz target through its body.
#include "fuzz_replay.h"
#include "input_fuzz_bodies.h"

namespace {

TEST(FuzzRegressions, CommandLine) {
  tvk::fuzzreplay::replayKeptInputs(TVK_FUZZ_REGRESSIONS_DIR, tvk::inputfuzz::fuzzCommandLine);
}

}  // namespace
