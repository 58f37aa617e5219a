// The simulated hardware library: the 29 operations under their export names
// with the C calling contract, and the library's own functions. The machine
// is dropped, with its report, when the library is unloaded (the installed
// machine is a static object of the library).
#include <cstdint>
#include <type_traits>

#include "hwaccess.h"
#include "ops.h"
#include "tvksim.h"

using tvk::hw::HwLinear;
using tvk::hw::PciLocation;
namespace ops = tvk::sim::ops;

extern "C" {

TVK_SIM_API std::int32_t csReadWrite(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return ops::csReadWrite(a, b, c, d);
}
TVK_SIM_API std::int32_t csRead(PciLocation l, std::uint32_t o, void* buffer, std::uint32_t count) {
  return ops::csRead(l, o, buffer, count);
}
TVK_SIM_API std::int32_t csReadByte(PciLocation l, std::uint32_t o, std::uint8_t* out) { return ops::csReadByte(l, o, out); }
TVK_SIM_API std::int32_t csReadWord(PciLocation l, std::uint32_t o, std::uint16_t* out) { return ops::csReadWord(l, o, out); }
TVK_SIM_API std::int32_t csReadDword(PciLocation l, std::uint32_t o, std::uint32_t* out) {
  return ops::csReadDword(l, o, out);
}
TVK_SIM_API std::int32_t csWrite(PciLocation l, std::uint32_t o, const void* buffer, std::uint32_t count) {
  return ops::csWrite(l, o, buffer, count);
}
TVK_SIM_API std::int32_t csWriteByte(PciLocation l, std::uint32_t o, std::uint32_t v) { return ops::csWriteByte(l, o, v); }
TVK_SIM_API std::int32_t csWriteWord(PciLocation l, std::uint32_t o, std::uint32_t v) { return ops::csWriteWord(l, o, v); }
TVK_SIM_API std::int32_t csWriteDword(PciLocation l, std::uint32_t o, std::uint32_t v) { return ops::csWriteDword(l, o, v); }
TVK_SIM_API std::int32_t memReadWrite(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return ops::memReadWrite(a, b, c, d);
}
TVK_SIM_API std::int32_t memRead(HwLinear base, std::uint32_t o, void* buffer, std::uint32_t count) {
  return ops::memRead(base, o, buffer, count);
}
TVK_SIM_API std::int32_t memReadDword(HwLinear base, std::uint32_t o, std::uint32_t* out) {
  return ops::memReadDword(base, o, out);
}
TVK_SIM_API std::int32_t memReadWord(HwLinear base, std::uint32_t o, std::uint16_t* out) {
  return ops::memReadWord(base, o, out);
}
TVK_SIM_API std::int32_t memReadByte(HwLinear base, std::uint32_t o, std::uint8_t* out) {
  return ops::memReadByte(base, o, out);
}
TVK_SIM_API std::int32_t memWrite(HwLinear base, std::uint32_t o, const void* buffer, std::uint32_t count) {
  return ops::memWrite(base, o, buffer, count);
}
TVK_SIM_API std::int32_t memWriteDword(HwLinear base, std::uint32_t o, std::uint32_t v) {
  return ops::memWriteDword(base, o, v);
}
TVK_SIM_API std::int32_t memWriteWord(HwLinear base, std::uint32_t o, std::uint32_t v) { return ops::memWriteWord(base, o, v); }
TVK_SIM_API std::int32_t memWriteByte(HwLinear base, std::uint32_t o, std::uint32_t v) { return ops::memWriteByte(base, o, v); }
TVK_SIM_API std::int32_t pciScan(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return ops::pciScan(a, b, c, d);
}
TVK_SIM_API std::int32_t pciScanBus(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return ops::pciScanBus(a, b, c, d);
}
TVK_SIM_API std::int32_t pciFindCapability(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return ops::pciFindCapability(a, b, c, d);
}
TVK_SIM_API std::int32_t pciFindPMCapability(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return ops::pciFindPMCapability(a, b, c, d);
}
TVK_SIM_API std::int32_t pciFindAGPCapability(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return ops::pciFindAGPCapability(a, b, c, d);
}
TVK_SIM_API std::int32_t pciGetTermbase(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return ops::pciGetTermbase(a, b, c, d);
}
TVK_SIM_API std::int32_t pciGetLocation(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return ops::pciGetLocation(a, b, c, d);
}
TVK_SIM_API std::int32_t tmDelay(std::uint32_t microseconds) { return ops::tmDelay(microseconds); }
TVK_SIM_API HwLinear memMap(std::uint32_t physical, std::uint32_t length) { return ops::memMap(physical, length); }
TVK_SIM_API HwLinear memMapEx(std::uint32_t physical, std::uint32_t length, std::uint32_t caching) {
  return ops::memMapEx(physical, length, caching);
}
TVK_SIM_API std::int32_t memUnmap(HwLinear base) { return ops::memUnmap(base); }

TVK_SIM_API int tvkSimOpen(void) { return tvk::sim::simOpen(); }
TVK_SIM_API int tvkSimClose(void) { return tvk::sim::simClose(); }
TVK_SIM_API int tvkSimStats(uint32_t location, TvkSimStats* out) { return tvk::sim::simStats(location, out); }

}  // extern "C"

// Every export has exactly the type of its slot in the hardware table.
namespace {
static_assert(std::is_same_v<decltype(&csReadWrite), tvk::hw::CsReadWriteFn>);
static_assert(std::is_same_v<decltype(&csRead), tvk::hw::CsReadFn>);
static_assert(std::is_same_v<decltype(&csReadByte), tvk::hw::CsReadByteFn>);
static_assert(std::is_same_v<decltype(&csReadWord), tvk::hw::CsReadWordFn>);
static_assert(std::is_same_v<decltype(&csReadDword), tvk::hw::CsReadDwordFn>);
static_assert(std::is_same_v<decltype(&csWrite), tvk::hw::CsWriteFn>);
static_assert(std::is_same_v<decltype(&csWriteByte), tvk::hw::CsWriteValueFn>);
static_assert(std::is_same_v<decltype(&csWriteWord), tvk::hw::CsWriteValueFn>);
static_assert(std::is_same_v<decltype(&csWriteDword), tvk::hw::CsWriteValueFn>);
static_assert(std::is_same_v<decltype(&memReadWrite), tvk::hw::MemReadWriteFn>);
static_assert(std::is_same_v<decltype(&memRead), tvk::hw::MemReadFn>);
static_assert(std::is_same_v<decltype(&memReadDword), tvk::hw::MemReadDwordFn>);
static_assert(std::is_same_v<decltype(&memReadWord), tvk::hw::MemReadWordFn>);
static_assert(std::is_same_v<decltype(&memReadByte), tvk::hw::MemReadByteFn>);
static_assert(std::is_same_v<decltype(&memWrite), tvk::hw::MemWriteFn>);
static_assert(std::is_same_v<decltype(&memWriteDword), tvk::hw::MemWriteValueFn>);
static_assert(std::is_same_v<decltype(&memWriteWord), tvk::hw::MemWriteValueFn>);
static_assert(std::is_same_v<decltype(&memWriteByte), tvk::hw::MemWriteValueFn>);
static_assert(std::is_same_v<decltype(&pciScan), tvk::hw::PciQueryFn>);
static_assert(std::is_same_v<decltype(&pciScanBus), tvk::hw::PciQueryFn>);
static_assert(std::is_same_v<decltype(&pciFindCapability), tvk::hw::PciQueryFn>);
static_assert(std::is_same_v<decltype(&pciFindPMCapability), tvk::hw::PciQueryFn>);
static_assert(std::is_same_v<decltype(&pciFindAGPCapability), tvk::hw::PciQueryFn>);
static_assert(std::is_same_v<decltype(&pciGetTermbase), tvk::hw::PciQueryFn>);
static_assert(std::is_same_v<decltype(&pciGetLocation), tvk::hw::PciQueryFn>);
static_assert(std::is_same_v<decltype(&tmDelay), tvk::hw::TmDelayFn>);
static_assert(std::is_same_v<decltype(&memMap), tvk::hw::MemMapFn>);
static_assert(std::is_same_v<decltype(&memMapEx), tvk::hw::MemMapExFn>);
static_assert(std::is_same_v<decltype(&memUnmap), tvk::hw::MemUnmapFn>);
static_assert(std::is_same_v<decltype(&tvkSimOpen), TvkSimOpenFn>);
static_assert(std::is_same_v<decltype(&tvkSimStats), TvkSimStatsFn>);
}  // namespace
