// libFuzzer entry: see fuzzImage in bios_fuzz_bodies.h.
#include <cstddef>
#include <cstdint>

#include "bios_fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tvk::biosfuzz::fuzzImage({data, size});
  return 0;
}
