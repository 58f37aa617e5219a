/*
 * Serves the hardware operations from whichever machine is installed at the moment of the call:
 * each one loads the installed pointer, returns 0 when there is none, and otherwise forwards to
 * the machine's configuration, memory, delay or mapping calls. Sized reads go through readValue,
 * which has the machine fill a byte buffer and assembles it little-endian into the requested
 * integer. Sized writes split the value into four little-endian bytes and pass only the first
 * `size` of them. simOpen loads a machine from the file named by an environment variable and
 * installs it, simClose installs none, and simTable gathers the operations into a hardware table.
 */
#include "ops.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace tvk::sim {

namespace {

// Owns the installed machine, while detail::installed holds the same raw pointer for the
// operations to read; the machine lives until a later install swaps it out of here.
std::unique_ptr<Machine> g_owned;

Machine* current() { return installedMachine(); }

// Little-endian split: 0x12345678 becomes {0x78, 0x56, 0x34, 0x12}, and a 2-byte write then hands
// the machine only {0x78, 0x56}.
std::array<std::uint8_t, 4> toBytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Reads sizeof(T) bytes through `read` (little-endian) into *out.
template <typename T, typename Read>
std::int32_t readValue(T* out, Read read) {
  // With no machine or a null `out`, this returns 0 without reading and leaves *out untouched.
  Machine* m = current();
  if (m == nullptr || out == nullptr) return 0;
  std::array<std::uint8_t, sizeof(T)> bytes{};
  // A machine read that reports 0 also returns 0 and leaves *out unchanged.
  if (read(*m, bytes.data()) == 0) return 0;
  std::uint32_t v = 0;
  // Least significant byte first: bytes {0x34, 0x12} read into a uint16_t give 0x1234; a 32-bit
  // accumulator covers the 1-, 2- and 4-byte types used below.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  *out = static_cast<T>(v);
  return 1;
}

template <typename T>
std::int32_t configReadValue(PciLocation location, std::uint32_t offset, T* out) {
  // The lambda captures by reference, which holds because readValue calls it before this function
  // returns.
  return readValue(out, [&](Machine& m, std::uint8_t* bytes) { return m.configRead(location, offset, bytes, sizeof(T)); });
}

template <typename T>
std::int32_t memReadValue(HwLinear base, std::uint32_t offset, T* out) {
  return readValue(out, [&](Machine& m, std::uint8_t* bytes) { return m.read(base, offset, bytes, sizeof(T)); });
}

// The value always becomes four bytes; `size` (1, 2 or 4 from the callers) picks how many of them
// the machine takes.
std::int32_t configWriteValue(PciLocation location, std::uint32_t offset, std::uint32_t value, std::uint32_t size) {
  Machine* m = current();
  return m != nullptr ? m->configWrite(location, offset, toBytes(value).data(), size) : 0;
}

std::int32_t memWriteValue(HwLinear base, std::uint32_t offset, std::uint32_t value, std::uint32_t size) {
  Machine* m = current();
  return m != nullptr ? m->write(base, offset, toBytes(value).data(), size) : 0;
}

void report(const std::string& message) { std::fputs(("tvkvxd-sim: " + message + "\n").c_str(), stderr); }

}  // namespace

// Starts null, so every operation returns 0 until a machine is installed.
std::atomic<Machine*> detail::installed{nullptr};

std::unique_ptr<Machine> installMachine(std::unique_ptr<Machine> machine) {
  // The pointer is published before ownership moves; release pairs with the acquire in
  // installedMachine, so a reader that sees the new pointer also sees the machine's finished
  // construction.
  detail::installed.store(machine.get(), std::memory_order_release);
  std::swap(g_owned, machine);
  // After the swap `machine` holds the previous machine, or null, and the caller decides when it
  // is destroyed.
  return machine;
}

int simOpen() {
  // Opening while a machine is installed keeps that machine and succeeds.
  if (current() != nullptr) return 1;
  const char* file = std::getenv(platform::kSimMachineVariable);
  // An unset or empty variable fails with a message instead of attempting a load.
  if (file == nullptr || *file == '\0') {
    report(std::string(platform::kSimMachineVariable) + " names no machine file");
    return 0;
  }
  std::string error;
  std::unique_ptr<Machine> machine = Machine::load(file, error);
  if (machine == nullptr) {
    report(error);
    return 0;
  }
  // Inside this statement `report` is the variable's value, shadowing the report function; the
  // value is passed to the machine unchanged.
  if (const char* report = std::getenv(kSimReportVariable); report != nullptr) machine->setReport(report);
  installMachine(std::move(machine));
  return 1;
}

int simClose() {
  // The returned previous machine is a temporary, so it is destroyed here; this returns 1 even
  // when none was installed.
  installMachine(nullptr);
  return 1;
}

int simStats(std::uint32_t location, TvkSimStats* out) {
  Machine* m = current();
  if (m == nullptr || out == nullptr) return 0;
  // Turns the machine's bool into the 1/0 convention of the exports.
  return m->stats(location, *out) ? 1 : 0;
}

// Each of the 29 slots is bound to the function of the same name in ops.
hw::HwAccess simTable() {
  hw::HwAccess t;
  t.csReadWrite = ops::csReadWrite;
  t.csRead = ops::csRead;
  t.csReadByte = ops::csReadByte;
  t.csReadWord = ops::csReadWord;
  t.csReadDword = ops::csReadDword;
  t.csWrite = ops::csWrite;
  t.csWriteByte = ops::csWriteByte;
  t.csWriteWord = ops::csWriteWord;
  t.csWriteDword = ops::csWriteDword;
  t.memReadWrite = ops::memReadWrite;
  t.memRead = ops::memRead;
  t.memReadDword = ops::memReadDword;
  t.memReadWord = ops::memReadWord;
  t.memReadByte = ops::memReadByte;
  t.memWrite = ops::memWrite;
  t.memWriteDword = ops::memWriteDword;
  t.memWriteWord = ops::memWriteWord;
  t.memWriteByte = ops::memWriteByte;
  t.pciScan = ops::pciScan;
  t.pciScanBus = ops::pciScanBus;
  t.pciFindCapability = ops::pciFindCapability;
  t.pciFindPMCapability = ops::pciFindPMCapability;
  t.pciFindAGPCapability = ops::pciFindAGPCapability;
  t.pciGetTermbase = ops::pciGetTermbase;
  t.pciGetLocation = ops::pciGetLocation;
  t.tmDelay = ops::tmDelay;
  t.memMap = ops::memMap;
  t.memMapEx = ops::memMapEx;
  t.memUnmap = ops::memUnmap;
  return t;
}

namespace ops {

// Generic requests that no caller makes: present, and they do nothing.
std::int32_t csReadWrite(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
// Like csReadWrite, these ignore every argument and always return 0.
std::int32_t memReadWrite(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
std::int32_t pciScan(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
std::int32_t pciScanBus(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
std::int32_t pciFindCapability(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
std::int32_t pciFindPMCapability(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
std::int32_t pciFindAGPCapability(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
std::int32_t pciGetTermbase(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
std::int32_t pciGetLocation(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }

// Raw access passes `count` and the buffer straight through; the result is whatever configRead
// returns.
std::int32_t csRead(PciLocation location, std::uint32_t offset, void* buffer, std::uint32_t count) {
  Machine* m = current();
  return m != nullptr ? m->configRead(location, offset, buffer, count) : 0;
}
std::int32_t csReadByte(PciLocation location, std::uint32_t offset, std::uint8_t* out) {
  return configReadValue(location, offset, out);
}
std::int32_t csReadWord(PciLocation location, std::uint32_t offset, std::uint16_t* out) {
  return configReadValue(location, offset, out);
}
std::int32_t csReadDword(PciLocation location, std::uint32_t offset, std::uint32_t* out) {
  return configReadValue(location, offset, out);
}
std::int32_t csWrite(PciLocation location, std::uint32_t offset, const void* buffer, std::uint32_t count) {
  Machine* m = current();
  return m != nullptr ? m->configWrite(location, offset, buffer, count) : 0;
}
std::int32_t csWriteByte(PciLocation location, std::uint32_t offset, std::uint32_t value) {
  return configWriteValue(location, offset, value, 1);
}
std::int32_t csWriteWord(PciLocation location, std::uint32_t offset, std::uint32_t value) {
  return configWriteValue(location, offset, value, 2);
}
std::int32_t csWriteDword(PciLocation location, std::uint32_t offset, std::uint32_t value) {
  return configWriteValue(location, offset, value, 4);
}

// Raw memory access passes `count` and the buffer straight through; the result is whatever read
// returns.
std::int32_t memRead(HwLinear base, std::uint32_t offset, void* buffer, std::uint32_t count) {
  Machine* m = current();
  return m != nullptr ? m->read(base, offset, buffer, count) : 0;
}
// The dword variants are the inline ones in ops.h.
std::int32_t memReadWord(HwLinear base, std::uint32_t offset, std::uint16_t* out) {
  return memReadValue(base, offset, out);
}
std::int32_t memReadByte(HwLinear base, std::uint32_t offset, std::uint8_t* out) {
  return memReadValue(base, offset, out);
}
std::int32_t memWrite(HwLinear base, std::uint32_t offset, const void* buffer, std::uint32_t count) {
  Machine* m = current();
  return m != nullptr ? m->write(base, offset, buffer, count) : 0;
}
std::int32_t memWriteWord(HwLinear base, std::uint32_t offset, std::uint32_t value) {
  return memWriteValue(base, offset, value, 2);
}
std::int32_t memWriteByte(HwLinear base, std::uint32_t offset, std::uint32_t value) {
  return memWriteValue(base, offset, value, 1);
}

std::int32_t tmDelay(std::uint32_t microseconds) {
  Machine* m = current();
  return m != nullptr ? m->delay(microseconds) : 0;
}
// With no machine this returns linear address 0.
HwLinear memMap(std::uint32_t physical, std::uint32_t length) {
  Machine* m = current();
  return m != nullptr ? m->map(physical, length) : 0;
}
// The caching argument is ignored, so this maps exactly as memMap does.
HwLinear memMapEx(std::uint32_t physical, std::uint32_t length, std::uint32_t) { return memMap(physical, length); }
std::int32_t memUnmap(HwLinear base) {
  Machine* m = current();
  return m != nullptr ? m->unmap(base) : 0;
}

}  // namespace ops

}  // namespace tvk::sim
