// libFuzzer entry: see fuzzBiosContext in bios_context_fuzz_body.h.
#include <cstddef>
#include <cstdint>

#include "bios_context_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tvk::biosfuzz::fuzzBiosContext({data, size});
  return 0;
}
