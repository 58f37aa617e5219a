// The process-wide table of hardware operations, bound by export name from
// the hardware library (the driver package's, the simulator's, or the Linux
// one). Every slot always holds a callable operation: the stub that returns 0
// until bound, after unbinding, and wherever the library lacks the export.
#pragma once

#include <concepts>
#include <cstdint>

#include "platform.h"

namespace tvk::hw {

// PCI function: bus in bits 8-15, device in bits 3-7, function in bits 0-2.
using PciLocation = std::uint32_t;
// Linear address of a mapping made by memMap (0: none). As wide as a pointer,
// so a 32-bit build keeps the driver package's 32-bit contract exactly.
using HwLinear = std::uintptr_t;

constexpr PciLocation pciLocation(std::uint32_t bus, std::uint32_t device,
                                  std::uint32_t function = 0) {
  return (((bus & 0xFF) << 5 | (device & 0x1F)) << 3) | (function & 7);
}
constexpr std::uint32_t pciBus(PciLocation l) { return (l >> 8) & 0xFF; }
constexpr std::uint32_t pciDevice(PciLocation l) { return (l >> 3) & 0x1F; }
constexpr std::uint32_t pciFunction(PciLocation l) { return l & 7; }
// Configuration address reached by (location, register offset): the layout of
// configuration mechanism 1 without its enable bit.
constexpr std::uint32_t configAddress(PciLocation l, std::uint32_t offset) {
  return (l << 8) | (offset & 0xFF);
}

// Signatures of the 29 operations, in slot order (C calling contract).
extern "C" {
using CsReadWriteFn = std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
using CsReadFn = std::int32_t (*)(PciLocation, std::uint32_t, void*, std::uint32_t);
using CsReadByteFn = std::int32_t (*)(PciLocation, std::uint32_t, std::uint8_t*);
using CsReadWordFn = std::int32_t (*)(PciLocation, std::uint32_t, std::uint16_t*);
using CsReadDwordFn = std::int32_t (*)(PciLocation, std::uint32_t, std::uint32_t*);
using CsWriteFn = std::int32_t (*)(PciLocation, std::uint32_t, const void*, std::uint32_t);
using CsWriteValueFn = std::int32_t (*)(PciLocation, std::uint32_t, std::uint32_t);
using MemReadWriteFn = std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
using MemReadFn = std::int32_t (*)(HwLinear, std::uint32_t, void*, std::uint32_t);
using MemReadDwordFn = std::int32_t (*)(HwLinear, std::uint32_t, std::uint32_t*);
using MemReadWordFn = std::int32_t (*)(HwLinear, std::uint32_t, std::uint16_t*);
using MemReadByteFn = std::int32_t (*)(HwLinear, std::uint32_t, std::uint8_t*);
using MemWriteFn = std::int32_t (*)(HwLinear, std::uint32_t, const void*, std::uint32_t);
using MemWriteValueFn = std::int32_t (*)(HwLinear, std::uint32_t, std::uint32_t);
using PciQueryFn = std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
using TmDelayFn = std::int32_t (*)(std::uint32_t);
using MemMapFn = HwLinear (*)(std::uint32_t, std::uint32_t);
using MemMapExFn = HwLinear (*)(std::uint32_t, std::uint32_t, std::uint32_t);
using MemUnmapFn = std::int32_t (*)(HwLinear);
}

// The stub of every slot type: touches nothing, returns 0.
template <typename Fn>
struct StubOf;
template <typename R, typename... A>
struct StubOf<R (*)(A...)> {
  static R call(A...) noexcept { return R{}; }
};
template <typename Fn>
inline constexpr Fn hwStub = &StubOf<Fn>::call;

struct HwAccess {
  CsReadWriteFn csReadWrite = hwStub<CsReadWriteFn>;
  CsReadFn csRead = hwStub<CsReadFn>;
  CsReadByteFn csReadByte = hwStub<CsReadByteFn>;
  CsReadWordFn csReadWord = hwStub<CsReadWordFn>;
  CsReadDwordFn csReadDword = hwStub<CsReadDwordFn>;
  CsWriteFn csWrite = hwStub<CsWriteFn>;
  CsWriteValueFn csWriteByte = hwStub<CsWriteValueFn>;
  CsWriteValueFn csWriteWord = hwStub<CsWriteValueFn>;
  CsWriteValueFn csWriteDword = hwStub<CsWriteValueFn>;
  MemReadWriteFn memReadWrite = hwStub<MemReadWriteFn>;
  MemReadFn memRead = hwStub<MemReadFn>;
  MemReadDwordFn memReadDword = hwStub<MemReadDwordFn>;
  MemReadWordFn memReadWord = hwStub<MemReadWordFn>;
  MemReadByteFn memReadByte = hwStub<MemReadByteFn>;
  MemWriteFn memWrite = hwStub<MemWriteFn>;
  MemWriteValueFn memWriteDword = hwStub<MemWriteValueFn>;
  MemWriteValueFn memWriteWord = hwStub<MemWriteValueFn>;
  MemWriteValueFn memWriteByte = hwStub<MemWriteValueFn>;
  PciQueryFn pciScan = hwStub<PciQueryFn>;
  PciQueryFn pciScanBus = hwStub<PciQueryFn>;
  PciQueryFn pciFindCapability = hwStub<PciQueryFn>;
  PciQueryFn pciFindPMCapability = hwStub<PciQueryFn>;
  PciQueryFn pciFindAGPCapability = hwStub<PciQueryFn>;
  PciQueryFn pciGetTermbase = hwStub<PciQueryFn>;
  PciQueryFn pciGetLocation = hwStub<PciQueryFn>;
  TmDelayFn tmDelay = hwStub<TmDelayFn>;
  MemMapFn memMap = hwStub<MemMapFn>;
  MemMapExFn memMapEx = hwStub<MemMapExFn>;
  MemUnmapFn memUnmap = hwStub<MemUnmapFn>;
};

inline constexpr int kHwSlotCount = 29;

// The process-wide table.
extern HwAccess hw;

// Calls f(slot, exportName) for every slot of `table`, in slot order.
template <typename F>
void forEachSlot(HwAccess& t, F&& f) {
  f(t.csReadWrite, "csReadWrite");
  f(t.csRead, "csRead");
  f(t.csReadByte, "csReadByte");
  f(t.csReadWord, "csReadWord");
  f(t.csReadDword, "csReadDword");
  f(t.csWrite, "csWrite");
  f(t.csWriteByte, "csWriteByte");
  f(t.csWriteWord, "csWriteWord");
  f(t.csWriteDword, "csWriteDword");
  f(t.memReadWrite, "memReadWrite");
  f(t.memRead, "memRead");
  f(t.memReadDword, "memReadDword");
  f(t.memReadWord, "memReadWord");
  f(t.memReadByte, "memReadByte");
  f(t.memWrite, "memWrite");
  f(t.memWriteDword, "memWriteDword");
  f(t.memWriteWord, "memWriteWord");
  f(t.memWriteByte, "memWriteByte");
  f(t.pciScan, "pciScan");
  f(t.pciScanBus, "pciScanBus");
  f(t.pciFindCapability, "pciFindCapability");
  f(t.pciFindPMCapability, "pciFindPMCapability");
  f(t.pciFindAGPCapability, "pciFindAGPCapability");
  f(t.pciGetTermbase, "pciGetTermbase");
  f(t.pciGetLocation, "pciGetLocation");
  f(t.tmDelay, "tmDelay");
  f(t.memMap, "memMap");
  f(t.memMapEx, "memMapEx");
  f(t.memUnmap, "memUnmap");
}

// Binds every slot from the library's exports (a missing export keeps the
// stub). A null module changes nothing. Returns 1.
int hwBind(platform::LibHandle module);
// The same, looking the exports up through the given platform.
int hwBind(platform::LibHandle module, platform::Platform& os);
// Puts the stub back into every slot. Returns 1.
int hwUnbind();

// Configuration access on the PCI location of an object (a SerialEeprom or a
// BiosContext): each such type provides `pciLocationOf(const T&)`, found by
// argument-dependent lookup.
template <class T>
concept PciObject = requires(const T& object) {
  { pciLocationOf(object) } -> std::convertible_to<PciLocation>;
};

template <PciObject T>
std::int32_t objCfgRead8(const T* object, std::uint32_t offset, std::uint8_t* out) {
  return hw.csReadByte(pciLocationOf(*object), offset, out);
}
template <PciObject T>
std::int32_t objCfgRead16(const T* object, std::uint32_t offset, std::uint16_t* out) {
  return hw.csReadWord(pciLocationOf(*object), offset, out);
}
template <PciObject T>
std::int32_t objCfgRead32(const T* object, std::uint32_t offset, std::uint32_t* out) {
  return hw.csReadDword(pciLocationOf(*object), offset, out);
}
template <PciObject T>
std::int32_t objCfgWrite8(const T* object, std::uint32_t offset, std::uint32_t value) {
  return hw.csWriteByte(pciLocationOf(*object), offset, value);
}
template <PciObject T>
std::int32_t objCfgWrite16(const T* object, std::uint32_t offset, std::uint32_t value) {
  return hw.csWriteWord(pciLocationOf(*object), offset, value);
}
template <PciObject T>
std::int32_t objCfgWrite32(const T* object, std::uint32_t offset, std::uint32_t value) {
  return hw.csWriteDword(pciLocationOf(*object), offset, value);
}

}  // namespace tvk::hw
