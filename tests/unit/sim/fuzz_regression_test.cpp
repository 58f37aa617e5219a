// Replays the kept inputs of the machine_file fuzz target through its body.
#include "fuzz_replay.h"
#include "input_fuzz_bodies.h"

namespace {

TEST(FuzzRegressions, MachineFile) {
  tvk::fuzzreplay::replayKeptInputs(TVK_FUZZ_REGRESSIONS_DIR, tvk::inputfuzz::fuzzMachineFile);
}

}  // namespace
