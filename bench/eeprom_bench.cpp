// The serial EEPROM layer on the virtual machine: a whole-part read through
// eeRead and a whole-part program (unprotect, erase, program, read back and
// compare, protect) through eeProgram, for each of the four parts. Besides
// the wall time, each reports the register accesses and the virtual time of
// one operation: what it would cost on a board.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "eeprom.h"
#include "one_board_machine.h"
#include "tvk_config.h"

namespace {

namespace fs = std::filesystem;
using namespace tvk;

constexpr std::uint32_t kPartSize = 131072;
constexpr hw::PciLocation kBoard = 0x100;

// One board of `part` behind the process-wide hardware table, attached,
// for the lifetime of the object.
class AttachedBoard : public sim::testing::OneBoardMachine {
 public:
  explicit AttachedBoard(const std::string& part)
      : OneBoardMachine(part, std::vector<std::uint8_t>(kPartSize), config::TVK_DEVID_CORVALIN_1) {
    if (ee::eeInit(object(), kBoard) != ee::EE_OK) throw std::runtime_error("board not attached");
  }
  ~AttachedBoard() { ee::eeRelease(object()); }

  ee::SerialEeprom* object() { return reinterpret_cast<ee::SerialEeprom*>(storage_.get()); }

 private:
  std::unique_ptr<std::byte[]> storage_ = std::make_unique<std::byte[]>(ee::eeObjectSize());
};

// Wall time per register access.
benchmark::Counter perAccess(double accesses) {
  return benchmark::Counter(accesses, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs `op` per iteration and reports register accesses and virtual seconds
// per run, and the wall time per access.
template <typename Op>
void measure(benchmark::State& state, Op op) {
  const TvkSimStats before = AttachedBoard::stats();
  for (auto _ : state) {
    if (op() != ee::EE_OK) state.SkipWithError("operation failed");
  }
  const TvkSimStats after = AttachedBoard::stats();
  const double n = static_cast<double>(state.iterations());
  const double accesses = static_cast<double>(after.registerReads + after.registerWrites - before.registerReads -
                                              before.registerWrites);
  state.counters["accesses"] = accesses / n;
  state.counters["ns_per_access"] = perAccess(accesses);
  state.counters["virtual_s"] = static_cast<double>(after.virtualTimeNs - before.virtualTimeNs) / n / 1e9;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPartSize);
}

void BM_EeReadWholePart(benchmark::State& state, const char* part) {
  AttachedBoard board(part);
  std::vector<std::uint8_t> buffer(kPartSize);
  measure(state, [&] { return ee::eeRead(board.object(), 0, kPartSize, buffer.data()); });
  benchmark::DoNotOptimize(buffer.data());
}

void BM_EeProgramWholePart(benchmark::State& state, const char* part) {
  AttachedBoard board(part);
  std::vector<std::uint8_t> data(kPartSize);
  std::mt19937 random(7);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
  measure(state, [&] { return ee::eeProgram(board.object(), data.data(), 0, kPartSize); });
}

// The least any hardware library can do behind the table: SPI_CTL kept in a
// variable and every access counted, no part behind the lines (the data line
// reads 0). What remains is the serial bus layer's own work and its calls
// through the line operations and the hardware table: the floor under every
// simulated run, per register access.
namespace bare {
std::uint32_t spiCtl = 0;
std::uint64_t accesses = 0;
std::int32_t readDword(hw::HwLinear, std::uint32_t, std::uint32_t* out) {
  ++accesses;
  *out = spiCtl;
  return 1;
}
std::int32_t writeDword(hw::HwLinear, std::uint32_t, std::uint32_t value) {
  ++accesses;
  spiCtl = value;
  return 1;
}
std::int32_t delay(std::uint32_t) { return 1; }
}  // namespace bare

// Runs `op` on a board attached on the virtual machine whose register
// accesses then go to the bare register instead; reports accesses per run
// and the wall time per access.
template <typename Op>
void measureBare(benchmark::State& state, Op op) {
  AttachedBoard board("AT25F1024");
  const hw::HwAccess simulated = hw::hw;
  hw::hw.memReadDword = bare::readDword;
  hw::hw.memWriteDword = bare::writeDword;
  hw::hw.tmDelay = bare::delay;
  bare::accesses = 0;
  for (auto _ : state) {
    if (op(board.object()) != ee::EE_OK) state.SkipWithError("operation failed");
  }
  hw::hw = simulated;
  const double accesses = static_cast<double>(bare::accesses);
  state.counters["accesses"] = accesses / static_cast<double>(state.iterations());
  state.counters["ns_per_access"] = perAccess(accesses);
}

void BM_BareRegisterRead(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(kPartSize);
  measureBare(state, [&](ee::SerialEeprom* ee) { return ee::eeRead(ee, 0, kPartSize, buffer.data()); });
}
BENCHMARK(BM_BareRegisterRead)->Unit(benchmark::kMillisecond);

// Random data, as in the simulated runs: the bits sent decide the layer's
// branches. Every status poll finds the part ready at once, and every verify
// fails (the data line reads 0), so the layer makes all three attempts; the
// outcome does not matter here, only the time per access.
void BM_BareRegisterProgram(benchmark::State& state) {
  std::vector<std::uint8_t> data(kPartSize);
  std::mt19937 random(7);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
  measureBare(state, [&](ee::SerialEeprom* ee) {
    const int failedVerify = ee::eeProgram(ee, data.data(), 0, kPartSize);
    return failedVerify == ee::EE_ERR_PROGRAM ? ee::EE_OK : failedVerify;
  });
}
BENCHMARK(BM_BareRegisterProgram)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_EeReadWholePart, AT25F1024, "AT25F1024")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EeReadWholePart, SST25VF010, "SST25VF010")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EeProgramWholePart, AT25F1024, "AT25F1024")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_EeProgramWholePart, PM25LV010, "PM25LV010")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_EeProgramWholePart, SST25VF010, "SST25VF010")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_EeProgramWholePart, SA25F010, "SA25F010")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
