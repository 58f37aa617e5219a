// libFuzzer entry: see fuzzCommandLine in input_fuzz_bodies.h.
#include <cstddef>
#include <cstdint>

#include "input_fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tvk::inputfuzz::fuzzCommandLine({data, size});
  return 0;
}
