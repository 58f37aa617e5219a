// The 29 exports of a hardware library with the type of their slot in the
// hardware table, as one list: TVK_HW_EXPORTS(X) calls X(name, SlotType) for
// each, in slot order. A hardware library checks its exports with it.
#pragma once

#include <type_traits>

#include "hwaccess.h"

#define TVK_HW_EXPORTS(X)                  \
  X(csReadWrite, CsReadWriteFn)            \
  X(csRead, CsReadFn)                      \
  X(csReadByte, CsReadByteFn)              \
  X(csReadWord, CsReadWordFn)              \
  X(csReadDword, CsReadDwordFn)            \
  X(csWrite, CsWriteFn)                    \
  X(csWriteByte, CsWriteValueFn)           \
  X(csWriteWord, CsWriteValueFn)           \
  X(csWriteDword, CsWriteValueFn)          \
  X(memReadWrite, MemReadWriteFn)          \
  X(memRead, MemReadFn)                    \
  X(memReadDword, MemReadDwordFn)          \
  X(memReadWord, MemReadWordFn)            \
  X(memReadByte, MemReadByteFn)            \
  X(memWrite, MemWriteFn)                  \
  X(memWriteDword, MemWriteValueFn)        \
  X(memWriteWord, MemWriteValueFn)         \
  X(memWriteByte, MemWriteValueFn)         \
  X(pciScan, PciQueryFn)                   \
  X(pciScanBus, PciQueryFn)                \
  X(pciFindCapability, PciQueryFn)         \
  X(pciFindPMCapability, PciQueryFn)       \
  X(pciFindAGPCapability, PciQueryFn)      \
  X(pciGetTermbase, PciQueryFn)            \
  X(pciGetLocation, PciQueryFn)            \
  X(tmDelay, TmDelayFn)                    \
  X(memMap, MemMapFn)                      \
  X(memMapEx, MemMapExFn)                  \
  X(memUnmap, MemUnmapFn)

// Fails to compile unless the export `name` has exactly the slot's type.
#define TVK_HW_CHECK_EXPORT(name, SlotType) \
  static_assert(std::is_same_v<decltype(&name), ::tvk::hw::SlotType>, #name " has not the type of its slot");
