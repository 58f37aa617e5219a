// A tiny hardware library for tests: exports a few of the table's operations
// and records the configuration addresses they were asked for.
#include <cstdint>

#ifdef _WIN32
#define TVK_EXPORT extern "C" __declspec(dllexport)
#else
#define TVK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
std::uint32_t lastConfigAddress = 0;
std::uint32_t accessCount = 0;

// Configuration space answers with the low half of the address in each word,
// so a test can tell which register it reached.
std::uint32_t configValue(std::uint32_t address) { return 0xC0DE0000u | (address & 0xFFFF); }

std::uint32_t record(std::uint32_t location, std::uint32_t offset) {
  lastConfigAddress = (location << 8) | (offset & 0xFF);
  ++accessCount;
  return lastConfigAddress;
}
}  // namespace

TVK_EXPORT std::int32_t csReadDword(std::uint32_t location, std::uint32_t offset, std::uint32_t* out) {
  *out = configValue(record(location, offset));
  return 1;
}

TVK_EXPORT std::int32_t csReadWord(std::uint32_t location, std::uint32_t offset, std::uint16_t* out) {
  *out = static_cast<std::uint16_t>(configValue(record(location, offset)));
  return 1;
}

TVK_EXPORT std::int32_t csWriteByte(std::uint32_t location, std::uint32_t offset, std::uint32_t) {
  record(location, offset);
  return 1;
}

TVK_EXPORT std::uint32_t testHwLastConfigAddress() { return lastConfigAddress; }
TVK_EXPORT std::uint32_t testHwAccessCount() { return accessCount; }
