/*
 * Runs the simulated machine: load() reads a machine file, fromText() parses it into a
 * description, and the constructor builds the PCI functions, the boards with their flash parts,
 * and one virtual clock. Configuration accesses reach a function's bytes through a location index,
 * and each configuration write re-derives the decode of the board behind that function, so map()
 * sees the BAR and Memory Space bit last written. map() hands out a per-board linear address that
 * the register accessors turn back into a board and an offset inside its window. The destructor
 * writes the rehearsal report that setReport() asked for.
 */
#include "machine.h"

#include <array>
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

// Every load error starts with the file's name so the caller gets one line, such as: cannot load
// machine file "m.json": no such file.
std::string loadFault(const fs::path& file, const std::string& fault) {
  return "cannot load machine file \"" + file.string() + "\": " + fault;
}

}  // namespace

std::unique_ptr<Machine> Machine::load(const fs::path& file, std::string& error) {
  std::error_code ec;
  // The error code is not looked at: a status that cannot be read counts as not existing and gives
  // the "no such file" message.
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
  // Reading up to the end sets only end-of-file, which is expected, so only bad() marks a failed
  // read.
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
  return std::make_unique<Machine>(std::move(description), file);
}

Machine::Machine(MachineDescription description, fs::path file)
    : clockNs_(description.registerReadNs, description.registerWriteNs),
      pace_(description.realTime),
      readNs_(description.registerReadNs),
      writeNs_(description.registerWriteNs),
      functions_(std::move(description.functions)),
      index_(kLocations, -1),
      file_(std::move(file)) {
  // The index has one entry for each of the 65536 16-bit locations, so any location the parser
  // builds (bus at most 255) fits.
  for (std::size_t i = 0; i < functions_.size(); ++i) index_[functions_[i].location] = static_cast<std::int16_t>(i);
  for (BoardDescription& b : description.boards) {
    Flash flash(b.flash, clockNs_, b.times, b.flashFaults, b.status, std::move(b.content));
    boards_.push_back(std::make_unique<Board>(b.function, b.bar0Is64Bit, b.boardFaults, b.wpCtl, std::move(flash),
                                              std::move(b.image), std::move(b.file)));
    Board& board = *boards_.back();
    clockNs_.attach(board.counters());
    // This is the linear address of SPI_CTL inside this board's mapping slot; for example, board 1
    // gets 0x5A010000 + kSpiCtl. The short way in readDword and writeDword compares base + offset
    // against it.
    board.setSpiCtlLinear(kLinearBase + (boards_.size() - 1) * kLinearStride + kSpiCtl);
    // This sets the starting decode from the command and BAR bytes the description placed in
    // configuration space, before any configuration write arrives.
    refreshDecode(board);
  }
}

Machine::~Machine() { writeReport(); }

PciFunction* Machine::function(PciLocation location) {
  // Locations beyond the index and empty ones both give null, so callers may pass any value.
  if (location >= kLocations || index_[location] < 0) return nullptr;
  return &functions_[static_cast<std::size_t>(index_[location])];
}

void Machine::refreshDecode(Board& b) {
  const PciFunction& f = functions_[b.function()];
  // Memory Space enable is tested in the 16-bit command register. The BAR is masked to the
  // window's alignment, which clears its low bits, and the result is used as the window base.
  const bool memorySpace = (f.get(kCfgCommand, 2) & kCommandMemorySpace) != 0;
  b.updateDecode(memorySpace, f.get(b.windowBarOffset(), 4) & ~(kWindowSize - 1));
}

std::int32_t Machine::configRead(PciLocation location, std::uint32_t offset, void* out, std::uint32_t size) {
  std::lock_guard guard(lock_);
  ++configAccesses_;
  // The bound is written as size > limit - offset so that offset + size cannot overflow. With the
  // 256-byte space, offset 252 with size 4 passes, and offset 254 with size 4 gives 0.
  if (offset >= kConfigSpaceSize || size > kConfigSpaceSize - offset || out == nullptr) return 0;
  PciFunction* f = function(location);
  if (f == nullptr) {
    // An empty location reads all ones, as on a PCI bus, and the call still succeeds.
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
  // A write to a board's command register or BAR can move or switch off its window, so the decode
  // is re-derived after every write to a function that has a board.
  if (f->board >= 0) refreshDecode(*boards_[static_cast<std::size_t>(f->board)]);
  return 1;
}

HwLinear Machine::map(std::uint32_t physical, std::uint32_t length) {
  std::lock_guard guard(lock_);
  for (std::size_t i = 0; i < boards_.size(); ++i) {
    Board& b = *boards_[i];
    if (b.windowBase() != physical) continue;
    // These checks are made only for the board whose BAR matches. Any one of them (the mapFails
    // fault, Memory Space off, a zero length, or a length above kWindowSize) fails the call with 0
    // rather than trying another board.
    if (b.faults().mapFails || !b.memorySpace() || length == 0 || length > kWindowSize) return 0;
    b.mapped(physical);
    // Board i's mapping starts at kLinearBase + i * kLinearStride; for example, board 2 gets
    // 0x5A020000.
    return kLinearBase + i * kLinearStride;
  }
  return 0;
}

std::int32_t Machine::unmap(HwLinear base) {
  std::lock_guard guard(lock_);
  const HwLinear relative = base - kLinearBase;
  const HwLinear slot = relative / kLinearStride;
  // Only the start of a slot is a mapping: 0x5A010000 gives slot 1, and 0x5A010004 fails the
  // stride test. Addresses below kLinearBase wrap to a huge slot and fail the size test.
  if (relative % kLinearStride != 0 || slot >= boards_.size()) return 0;
  return boards_[slot]->unmapped() ? 1 : 0;
}

std::int32_t Machine::readDwordElsewhere(HwLinear base, std::uint32_t offset, std::uint32_t* out) {
  paceAccess();
  std::uint32_t within = 0;
  Board* b = locate(base, offset, 4, within);
  if (b == nullptr) return 0;
  // An unaligned dword goes byte by byte through readBytes and never makes its board the short
  // way's board.
  if ((within & 3) != 0) {
    *out = readUnaligned(*b, within, 4);
    return 1;
  }
  *out = b->readRegister(within);
  // Only aligned accesses reach noteHit, so the short way is set up only when SPI_CTL itself was
  // hit.
  noteHit(b, within);
  return 1;
}

std::int32_t Machine::writeDwordElsewhere(HwLinear base, std::uint32_t offset, std::uint32_t value) {
  paceAccess();
  std::uint32_t within = 0;
  Board* b = locate(base, offset, 4, within);
  if (b == nullptr) return 0;
  if ((within & 3) != 0) {
    writeUnaligned(*b, within, value, 4);
    return 1;
  }
  b->writeRegister(within, value);
  noteHit(b, within);
  return 1;
}

// The counters count every register touched; the clock takes one read time
// (or write time) for the whole access: the time of each register after the
// first is taken back before it is counted, and an access of no bytes adds
// its time alone.
void Machine::readBytes(Board& b, std::uint32_t within, std::uint8_t* out, std::uint32_t size) {
  if (size == 0) clockNs_.advance(readNs_);
  std::uint32_t reg = ~0u;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint32_t at = within + i;
    if ((at & ~3u) != reg) {
      // For example, within 2 with size 4 touches registers 0 and 4: both reads are counted, but
      // one read time is taken back, so the clock moves by one read time. 0 - readNs_ is the
      // unsigned value that takes readNs_ back.
      if (i != 0) clockNs_.advance(0 - readNs_);
      reg = at & ~3u;
      value = b.readRegister(reg);
    }
    out[i] = static_cast<std::uint8_t>(value >> (8 * (at & 3)));
  }
}

void Machine::writeBytes(Board& b, std::uint32_t within, const std::uint8_t* data, std::uint32_t size) {
  if (size == 0) clockNs_.advance(writeNs_);
  std::uint32_t i = 0;
  while (i < size) {
    if (i != 0) clockNs_.advance(0 - writeNs_);
    const std::uint32_t reg = (within + i) & ~3u;
    // Each register starts from its latched value, so bytes outside the access keep their
    // contents. For example, within 3 with size 2 replaces byte 3 of register 0 and byte 0 of
    // register 4, and writes each register once.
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
  // The bytes are put together little-endian: the byte at `within` ends up in bits 7 to 0.
  for (std::uint32_t i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return v;
}

void Machine::writeUnaligned(Board& b, std::uint32_t within, std::uint32_t value, std::uint32_t size) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  writeBytes(b, within, bytes.data(), size);
}

std::int32_t Machine::read(HwLinear base, std::uint32_t offset, void* out, std::uint32_t size) {
  paceAccess();
  std::uint32_t within = 0;
  // A null buffer skips locate() and fails the call with 0; the pace count has already been taken.
  Board* b = out != nullptr ? locate(base, offset, size, within) : nullptr;
  if (b == nullptr) return 0;
  readBytes(*b, within, static_cast<std::uint8_t*>(out), size);
  return 1;
}

std::int32_t Machine::write(HwLinear base, std::uint32_t offset, const void* data, std::uint32_t size) {
  paceAccess();
  std::uint32_t within = 0;
  Board* b = data != nullptr ? locate(base, offset, size, within) : nullptr;
  if (b == nullptr) return 0;
  writeBytes(*b, within, static_cast<const std::uint8_t*>(data), size);
  return 1;
}

std::int32_t Machine::delay(std::uint32_t microseconds) {
  // The count is widened to 64 bits before multiplying, so 0xFFFFFFFF microseconds does not
  // overflow.
  clockNs_.advance(static_cast<std::uint64_t>(microseconds) * 1000);
  if (pace_.on()) pace_.keepUp(clockNs_.get());
  return 1;
}

bool Machine::stats(PciLocation location, TvkSimStats& out) {
  std::lock_guard guard(lock_);
  out = TvkSimStats{};
  out.virtualTimeNs = clockNs_.get();
  // The machine-wide count includes accesses to empty locations and out-of-range ones, because
  // configAccesses_ is counted before those checks. A function's own count holds only the accesses
  // that reached it.
  if (location == TVK_SIM_ALL_LOCATIONS) {
    out.configAccesses = configAccesses_;
    for (const auto& b : boards_) {
      out.registerReads += b->counters().registerReads.get();
      out.registerWrites += b->counters().registerWrites.get();
    }
    return true;
  }
  const PciFunction* f = function(location);
  if (f == nullptr) return false;
  out.configAccesses = f->configAccesses;
  // A function without a board reports zero register reads and writes.
  if (f->board >= 0) {
    const BoardCounters& c = boards_[static_cast<std::size_t>(f->board)]->counters();
    out.registerReads = c.registerReads.get();
    out.registerWrites = c.registerWrites.get();
  }
  return true;
}

namespace {

std::string seconds(std::uint64_t ns) {
  std::array<char, 32> text{};
  // Prints seconds with three decimals; for example, 2500000000 ns prints "2.500 s".
  std::snprintf(text.data(), text.size(), "%.3f s", static_cast<double>(ns) / 1e9);
  return text.data();
}

}  // namespace

std::string Machine::report() {
  std::lock_guard guard(lock_);
  std::string text = "rehearsal report of machine file \"" + file_.string() + "\"; virtual clock " +
                     seconds(clockNs_.get()) + "\n";
  for (const auto& b : boards_) {
    const PciFunction& f = functions_[b->function()];
    const std::uint64_t reads = b->counters().registerReads.get();
    const std::uint64_t writes = b->counters().registerWrites.get();
    // Bus time is each count times its fixed cost; for example, 1000 reads at 500 ns and 200
    // writes at 100 ns give 520000 ns.
    const std::uint64_t busNs = reads * readNs_ + writes * writeNs_;
    const std::uint64_t busyNs = b->flash().busyNs();
    // The location packs the bus in bits 15 to 8, the device in bits 7 to 3, and the function in
    // bits 2 to 0.
    text += "board at bus " + std::to_string((f.location >> 8) & 0xFF) + ", device " +
            std::to_string((f.location >> 3) & 0x1F) + ", function " + std::to_string(f.location & 7) + ": " +
            std::string(flashKindName(b->flash().kind())) +
            (b->imagePath().empty() ? std::string() : ", image \"" + b->imagePath().string() + "\"") + "\n";
    text += "  register reads " + std::to_string(reads) + " (" + std::to_string(readNs_) + " ns each), writes " +
            std::to_string(writes) + " (" + std::to_string(writeNs_) + " ns each); configuration accesses " +
            std::to_string(f.configAccesses) + "; status polls " + std::to_string(b->flash().statusReads()) + "\n";
    text += "  modelled hardware time " + seconds(busNs + busyNs) + " = bus transfer " + seconds(busNs) +
            " + flash part busy " + seconds(busyNs) + "\n";
  }
  return text;
}

void Machine::writeReport() {
  // This runs from the destructor, so a failure is printed on standard error rather than thrown.
  if (report_.empty() || report_ == "0") return;
  const std::string text = report();
  if (report_ == "1") {
    std::fputs(("tvkvxd-sim: " + text).c_str(), stderr);
    return;
  }
  // Opening in append mode lets several machines share one report file without overwriting each
  // other.
  std::ofstream out(report_, std::ios::app | std::ios::binary);
  out << text;
  out.flush();
  if (!out) std::fputs(("tvkvxd-sim: cannot write the report to \"" + report_ + "\"\n").c_str(), stderr);
}

Board* Machine::board(PciLocation location) {
  const PciFunction* f = function(location);
  // Null both for an empty location and for a function with no board.
  return f != nullptr && f->board >= 0 ? boards_[static_cast<std::size_t>(f->board)].get() : nullptr;
}

}  // namespace tvk::sim
