// The Linux hardware library's exports: the 29 operations under their export
// names with the C calling contract. Register reads and writes are plain
// volatile accesses to the mapping, with no system call; configuration
// accesses, mapping and unmapping go through the kernel.
#include <cstdint>

#include "hw_exports.h"
#include "hwaccess.h"
#include "linux_hw.h"

// Gives each export default visibility, so it stays in the shared library's dynamic symbol table
// even when the build hides symbols by default.
#define TVK_LINUX_API __attribute__((visibility("default")))

using tvk::hw::HwLinear;
using tvk::hw::PciLocation;
namespace lx = tvk::linuxhw;

namespace {

// Reads sizeof(T) bytes into a local buffer and assembles them least significant first, so bytes
// 0x34 0x12 give the word 0x1234. On failure *out stays as it was; an absent function yields all
// ones, such as 0xFFFF for a word, with result 1.
template <typename T>
std::int32_t configReadValue(PciLocation location, std::uint32_t offset, T* out) {
  std::uint8_t bytes[sizeof(T)];
  if (out == nullptr || lx::configRead(location, offset, bytes, sizeof bytes) == 0) return 0;
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | static_cast<T>(bytes[i]) << (8 * i));
  *out = value;
  return 1;
}

// Splits `value` into four bytes, least significant first, and passes on only the first `size`:
// for size 2, 0x12345678 writes 0x78 then 0x56 and the upper half is dropped.
std::int32_t configWriteValue(PciLocation location, std::uint32_t offset, std::uint32_t value, std::uint32_t size) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return lx::configWrite(location, offset, bytes, size);
}

// The volatile pointer makes every access a real load or store of exactly T's width, which
// registers need; offset must stay inside the window that memMap returned.
template <typename T>
volatile T* at(HwLinear base, std::uint32_t offset) {
  return reinterpret_cast<volatile T*>(base + offset);
}

// A null `out` gives 0; otherwise one access of T's width and result 1.
template <typename T>
std::int32_t memReadValue(HwLinear base, std::uint32_t offset, T* out) {
  if (out == nullptr) return 0;
  *out = *at<T>(base, offset);
  return 1;
}

// The value is cut to T's width, so memWriteWord with 0x12345678 stores 0x5678; the result is
// always 1.
template <typename T>
std::int32_t memWriteValue(HwLinear base, std::uint32_t offset, std::uint32_t value) {
  *at<T>(base, offset) = static_cast<T>(value);
  return 1;
}

}  // namespace

extern "C" {

// Generic and enumeration entries that nothing calls: present, doing nothing.
TVK_LINUX_API std::int32_t csReadWrite(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
// Forwards to configRead: a null buffer or a range past the configuration space gives 0, and an
// absent function fills the buffer with 0xFF and gives 1.
TVK_LINUX_API std::int32_t csRead(PciLocation l, std::uint32_t o, void* buffer, std::uint32_t count) {
  return lx::configRead(l, o, buffer, count);
}
TVK_LINUX_API std::int32_t csReadByte(PciLocation l, std::uint32_t o, std::uint8_t* out) {
  return configReadValue(l, o, out);
}
TVK_LINUX_API std::int32_t csReadWord(PciLocation l, std::uint32_t o, std::uint16_t* out) {
  return configReadValue(l, o, out);
}
TVK_LINUX_API std::int32_t csReadDword(PciLocation l, std::uint32_t o, std::uint32_t* out) {
  return configReadValue(l, o, out);
}
TVK_LINUX_API std::int32_t csWrite(PciLocation l, std::uint32_t o, const void* buffer, std::uint32_t count) {
  return lx::configWrite(l, o, buffer, count);
}
TVK_LINUX_API std::int32_t csWriteByte(PciLocation l, std::uint32_t o, std::uint32_t v) {
  return configWriteValue(l, o, v, 1);
}
TVK_LINUX_API std::int32_t csWriteWord(PciLocation l, std::uint32_t o, std::uint32_t v) {
  return configWriteValue(l, o, v, 2);
}
TVK_LINUX_API std::int32_t csWriteDword(PciLocation l, std::uint32_t o, std::uint32_t v) {
  return configWriteValue(l, o, v, 4);
}
TVK_LINUX_API std::int32_t memReadWrite(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
// Copies with one byte-wide access per address in ascending order, never wider ones; count 0 reads
// nothing and still returns 1.
TVK_LINUX_API std::int32_t memRead(HwLinear base, std::uint32_t o, void* buffer, std::uint32_t count) {
  if (buffer == nullptr) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t i = 0; i < count; ++i) out[i] = *at<std::uint8_t>(base, o + i);
  return 1;
}
TVK_LINUX_API std::int32_t memReadDword(HwLinear base, std::uint32_t o, std::uint32_t* out) {
  return memReadValue(base, o, out);
}
TVK_LINUX_API std::int32_t memReadWord(HwLinear base, std::uint32_t o, std::uint16_t* out) {
  return memReadValue(base, o, out);
}
TVK_LINUX_API std::int32_t memReadByte(HwLinear base, std::uint32_t o, std::uint8_t* out) {
  return memReadValue(base, o, out);
}
// Same order and width as memRead: one byte store per address, lowest first.
TVK_LINUX_API std::int32_t memWrite(HwLinear base, std::uint32_t o, const void* buffer, std::uint32_t count) {
  if (buffer == nullptr) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  for (std::uint32_t i = 0; i < count; ++i) *at<std::uint8_t>(base, o + i) = in[i];
  return 1;
}
TVK_LINUX_API std::int32_t memWriteDword(HwLinear base, std::uint32_t o, std::uint32_t v) {
  return memWriteValue<std::uint32_t>(base, o, v);
}
TVK_LINUX_API std::int32_t memWriteWord(HwLinear base, std::uint32_t o, std::uint32_t v) {
  return memWriteValue<std::uint16_t>(base, o, v);
}
TVK_LINUX_API std::int32_t memWriteByte(HwLinear base, std::uint32_t o, std::uint32_t v) {
  return memWriteValue<std::uint8_t>(base, o, v);
}
TVK_LINUX_API std::int32_t pciScan(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
TVK_LINUX_API std::int32_t pciScanBus(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
TVK_LINUX_API std::int32_t pciFindCapability(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
TVK_LINUX_API std::int32_t pciFindPMCapability(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return 0;
}
TVK_LINUX_API std::int32_t pciFindAGPCapability(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  return 0;
}
TVK_LINUX_API std::int32_t pciGetTermbase(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
TVK_LINUX_API std::int32_t pciGetLocation(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
// Spins the calling thread for the whole time without yielding.
TVK_LINUX_API std::int32_t tmDelay(std::uint32_t microseconds) { return lx::busyDelay(microseconds); }
// Returns 0 for a zero length, a window held by a kernel driver, memory that cannot be opened or a
// refused mapping; each refusal but the zero length is explained once on standard error.
TVK_LINUX_API HwLinear memMap(std::uint32_t physical, std::uint32_t length) {
  return lx::mapPhysical(physical, length);
}
// Registers are always mapped uncached, whatever caching is asked for.
TVK_LINUX_API HwLinear memMapEx(std::uint32_t physical, std::uint32_t length, std::uint32_t) {
  return lx::mapPhysical(physical, length);
}
// `base` must be the exact address memMap returned, not its page start; any other value, or a
// second unmap, returns 0.
TVK_LINUX_API std::int32_t memUnmap(HwLinear base) { return lx::unmapPhysical(base); }

}  // extern "C"

// Every export has exactly the type of its slot in the hardware table.
TVK_HW_EXPORTS(TVK_HW_CHECK_EXPORT)
