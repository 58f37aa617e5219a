// The 29 hardware operations, served by the installed virtual machine, and
// the library's own functions (open, close, counters). The simulated
// hardware library exports these under their C names; tests bind them into
// a hardware table directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hwaccess.h"
#include "machine.h"
#include "tvksim.h"

namespace tvk::sim {

// Variable that asks for the rehearsal report when the machine is dropped:
// "1" for standard error, or the name of a file to append it to.
inline constexpr const char* kSimReportVariable = "TVK_SIM_REPORT";

// Makes `machine` the one the operations serve (null: none, every operation
// then returns 0). Returns the previous one; destroying it writes its report.
std::unique_ptr<Machine> installMachine(std::unique_ptr<Machine> machine);

namespace detail {
// The machine the operations serve; owned by installMachine.
extern std::atomic<Machine*> installed;
}  // namespace detail

inline Machine* installedMachine() { return detail::installed.load(std::memory_order_acquire); }

// The exports beside the 29 (see tvksim.h).
int simOpen();
int simClose();
int simStats(std::uint32_t location, TvkSimStats* out);

// A hardware table whose slots are the operations below.
hw::HwAccess simTable();

namespace ops {
std::int32_t csReadWrite(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t csRead(PciLocation location, std::uint32_t offset, void* buffer, std::uint32_t count);
std::int32_t csReadByte(PciLocation location, std::uint32_t offset, std::uint8_t* out);
std::int32_t csReadWord(PciLocation location, std::uint32_t offset, std::uint16_t* out);
std::int32_t csReadDword(PciLocation location, std::uint32_t offset, std::uint32_t* out);
std::int32_t csWrite(PciLocation location, std::uint32_t offset, const void* buffer, std::uint32_t count);
std::int32_t csWriteByte(PciLocation location, std::uint32_t offset, std::uint32_t value);
std::int32_t csWriteWord(PciLocation location, std::uint32_t offset, std::uint32_t value);
std::int32_t csWriteDword(PciLocation location, std::uint32_t offset, std::uint32_t value);
std::int32_t memReadWrite(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t memRead(HwLinear base, std::uint32_t offset, void* buffer, std::uint32_t count);
// The serial bus's every line change is one of each of these two: inline,
// so that the library's exports reach the machine without a further call.
inline std::int32_t memReadDword(HwLinear base, std::uint32_t offset, std::uint32_t* out) {
  Machine* m = installedMachine();
  return m != nullptr && out != nullptr ? m->readDword(base, offset, out) : 0;
}
std::int32_t memReadWord(HwLinear base, std::uint32_t offset, std::uint16_t* out);
std::int32_t memReadByte(HwLinear base, std::uint32_t offset, std::uint8_t* out);
std::int32_t memWrite(HwLinear base, std::uint32_t offset, const void* buffer, std::uint32_t count);
inline std::int32_t memWriteDword(HwLinear base, std::uint32_t offset, std::uint32_t value) {
  Machine* m = installedMachine();
  return m != nullptr ? m->writeDword(base, offset, value) : 0;
}
std::int32_t memWriteWord(HwLinear base, std::uint32_t offset, std::uint32_t value);
std::int32_t memWriteByte(HwLinear base, std::uint32_t offset, std::uint32_t value);
std::int32_t pciScan(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t pciScanBus(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t pciFindCapability(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t pciFindPMCapability(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t pciFindAGPCapability(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t pciGetTermbase(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t pciGetLocation(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t tmDelay(std::uint32_t microseconds);
HwLinear memMap(std::uint32_t physical, std::uint32_t length);
HwLinear memMapEx(std::uint32_t physical, std::uint32_t length, std::uint32_t caching);
std::int32_t memUnmap(HwLinear base);
}  // namespace ops

}  // namespace tvk::sim
