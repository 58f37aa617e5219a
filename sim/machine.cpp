#include "machine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace tvk::sim {

namespace fs = std::filesystem;

namespace {

std::string loadFault(const fs::path& file, const std::string& fault) {
  return "cannot load machine file \"" + file.string() + "\": " + fault;
}

}  // namespace

std::unique_ptr<Machine> Machine::load(const fs::path& file, std::string& error) {
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (!fs::exists(st)) {
    error = loadFault(file, "no such file");
    return nullptr;
  }
  if (!fs::is_regular_file(st)) {
    error = loadFault(file, "not a regular file");
    return nullptr;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = loadFault(file, "cannot be opened (" + std::generic_category().message(errno) + ")");
    return nullptr;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = loadFault(file, "cannot be read");
    return nullptr;
  }
  return fromText(text, file, error);
}

std::unique_ptr<Machine> Machine::fromText(std::string_view text, const fs::path& file, std::string& error) {
  MachineDescription description;
  std::string fault;
  if (!parseMachineFile(text, file, description, fault)) {
    error = loadFault(file, fault);
    return nullptr;
  }
  return std::make_unique<Machine>(std::move(description));
}

Machine::Machine(MachineDescription description)
    : readNs_(description.registerReadNs),
      writeNs_(description.registerWriteNs),
      functions_(std::move(description.functions)),
      index_(kLocations, -1) {
  for (std::size_t i = 0; i < functions_.size(); ++i) index_[functions_[i].location] = static_cast<std::int16_t>(i);
  for (BoardDescription& b : description.boards) {
    Flash flash(b.flash, clockNs_, b.times, b.flashFaults, b.status, std::move(b.content));
    boards_.push_back(std::make_unique<Board>(b.function, b.bar0Is64Bit, b.boardFaults, b.wpCtl, std::move(flash),
                                              std::move(b.image)));
    refreshDecode(*boards_.back());
  }
}

Machine::~Machine() { writeBack(); }

PciFunction* Machine::function(PciLocation location) {
  if (location >= kLocations || index_[location] < 0) return nullptr;
  return &functions_[static_cast<std::size_t>(index_[location])];
}

void Machine::refreshDecode(Board& b) {
  const PciFunction& f = functions_[b.function()];
  const bool memorySpace = (f.get(kCfgCommand, 2) & kCommandMemorySpace) != 0;
  b.updateDecode(memorySpace, f.get(b.windowBarOffset(), 4) & ~(kWindowSize - 1));
}

std::int32_t Machine::configRead(PciLocation location, std::uint32_t offset, void* out, std::uint32_t size) {
  std::lock_guard guard(lock_);
  ++configAccesses_;
  if (offset >= kConfigSpaceSize || size > kConfigSpaceSize - offset || out == nullptr) return 0;
  PciFunction* f = function(location);
  if (f == nullptr) {
    std::memset(out, 0xFF, size);
    return 1;
  }
  ++f->configAccesses;
  std::memcpy(out, &f->bytes[offset], size);
  return 1;
}

std::int32_t Machine::configWrite(PciLocation location, std::uint32_t offset, const void* data, std::uint32_t size) {
  std::lock_guard guard(lock_);
  ++configAccesses_;
  if (offset >= kConfigSpaceSize || size > kConfigSpaceSize - offset || data == nullptr) return 0;
  PciFunction* f = function(location);
  if (f == nullptr) return 1;  // nobody answers; the write goes nowhere
  ++f->configAccesses;
  f->write(offset, static_cast<const std::uint8_t*>(data), size);
  if (f->board >= 0) refreshDecode(*boards_[static_cast<std::size_t>(f->board)]);
  return 1;
}

HwLinear Machine::map(std::uint32_t physical, std::uint32_t length) {
  std::lock_guard guard(lock_);
  for (std::size_t i = 0; i < boards_.size(); ++i) {
    Board& b = *boards_[i];
    if (b.windowBase() != physical) continue;
    if (b.faults().mapFails || !b.memorySpace() || length == 0 || length > kWindowSize) return 0;
    b.mapped(physical);
    return kLinearBase + i * kLinearStride;
  }
  return 0;
}

std::int32_t Machine::unmap(HwLinear base) {
  std::lock_guard guard(lock_);
  const HwLinear relative = base - kLinearBase;
  const HwLinear slot = relative / kLinearStride;
  if (relative % kLinearStride != 0 || slot >= boards_.size()) return 0;
  Board& b = *boards_[slot];
  if (!b.unmapped()) return 0;
  writeBack(b);
  return 1;
}

void Machine::readBytes(Board& b, std::uint32_t within, std::uint8_t* out, std::uint32_t size) {
  std::uint32_t reg = ~0u;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint32_t at = within + i;
    if ((at & ~3u) != reg) {
      reg = at & ~3u;
      value = b.readRegister(reg);
    }
    out[i] = static_cast<std::uint8_t>(value >> (8 * (at & 3)));
  }
}

void Machine::writeBytes(Board& b, std::uint32_t within, const std::uint8_t* data, std::uint32_t size) {
  std::uint32_t i = 0;
  while (i < size) {
    const std::uint32_t reg = (within + i) & ~3u;
    std::uint32_t value = b.latchedRegister(reg);
    for (; i < size && ((within + i) & ~3u) == reg; ++i) {
      const std::uint32_t shift = 8 * ((within + i) & 3);
      value = (value & ~(0xFFu << shift)) | static_cast<std::uint32_t>(data[i]) << shift;
    }
    b.writeRegister(reg, value);
  }
}

std::uint32_t Machine::readUnaligned(Board& b, std::uint32_t within, std::uint32_t size) {
  std::array<std::uint8_t, 4> bytes{};
  readBytes(b, within, bytes.data(), size);
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return v;
}

void Machine::writeUnaligned(Board& b, std::uint32_t within, std::uint32_t value, std::uint32_t size) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  writeBytes(b, within, bytes.data(), size);
}

std::int32_t Machine::read(HwLinear base, std::uint32_t offset, void* out, std::uint32_t size) {
  std::lock_guard guard(lock_);
  std::uint32_t within = 0;
  Board* b = out != nullptr ? locate(base, offset, size, within) : nullptr;
  if (b == nullptr) return 0;
  clockNs_ += readNs_;
  readBytes(*b, within, static_cast<std::uint8_t*>(out), size);
  return 1;
}

std::int32_t Machine::write(HwLinear base, std::uint32_t offset, const void* data, std::uint32_t size) {
  std::lock_guard guard(lock_);
  std::uint32_t within = 0;
  Board* b = data != nullptr ? locate(base, offset, size, within) : nullptr;
  if (b == nullptr) return 0;
  clockNs_ += writeNs_;
  writeBytes(*b, within, static_cast<const std::uint8_t*>(data), size);
  return 1;
}

std::int32_t Machine::delay(std::uint32_t microseconds) {
  std::lock_guard guard(lock_);
  clockNs_ += static_cast<std::uint64_t>(microseconds) * 1000;
  return 1;
}

bool Machine::stats(PciLocation location, TvkSimStats& out) {
  std::lock_guard guard(lock_);
  out = TvkSimStats{};
  out.virtualTimeNs = clockNs_;
  if (location == TVK_SIM_ALL_LOCATIONS) {
    out.configAccesses = configAccesses_;
    for (const auto& b : boards_) {
      out.registerReads += b->counters().registerReads;
      out.registerWrites += b->counters().registerWrites;
    }
    return true;
  }
  const PciFunction* f = function(location);
  if (f == nullptr) return false;
  out.configAccesses = f->configAccesses;
  if (f->board >= 0) {
    const BoardCounters& c = boards_[static_cast<std::size_t>(f->board)]->counters();
    out.registerReads = c.registerReads;
    out.registerWrites = c.registerWrites;
  }
  return true;
}

std::uint64_t Machine::nowNs() {
  std::lock_guard guard(lock_);
  return clockNs_;
}

bool Machine::writeBack(Board& b) {
  const std::string fault = b.writeBack();
  if (fault.empty()) return true;
  const std::string line = "tvkvxd-sim: cannot write back image \"" + b.imagePath().string() + "\": " + fault + "\n";
  std::fputs(line.c_str(), stderr);
  return false;
}

bool Machine::writeBack() {
  std::lock_guard guard(lock_);
  bool ok = true;
  for (const auto& b : boards_) ok = writeBack(*b) && ok;
  return ok;
}

Board* Machine::board(PciLocation location) {
  const PciFunction* f = function(location);
  return f != nullptr && f->board >= 0 ? boards_[static_cast<std::size_t>(f->board)].get() : nullptr;
}

}  // namespace tvk::sim
