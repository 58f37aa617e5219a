// The virtual machine's hot path: register accesses through the hardware
// table, and whole erase, program and verify cycles driven bit by bit the
// way the serial bus layer drives a board (one register read and one write
// per line change, the usual status polls with their delays), by the small
// SPI master in sim/testing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "one_board_machine.h"
#include "spi_master.h"

namespace {

namespace fs = std::filesystem;
using namespace tvk;
using namespace tvk::sim;

constexpr std::uint32_t kWindowBase = 0xF0000000;

// A machine with one board of `part`, its whole part unprotected, and the
// board's register window mapped.
class BenchMachine : public testing::OneBoardMachine {
 public:
  explicit BenchMachine(const std::string& part)
      : OneBoardMachine(part, std::vector<std::uint8_t>(kFlashSize), 0x0C10, R"(, "status": 0)") {
    window_ = table_.memMap(kWindowBase, 0x1FFF);
  }

  const hw::HwAccess& table() const { return table_; }
  hw::HwLinear window() const { return window_; }

 private:
  hw::HwAccess table_ = simTable();
  hw::HwLinear window_ = 0;
};

// One line change: read SPI_CTL, write it back with the clock toggled,
// while the part is selected and streams its status register.
void BM_RegisterLineChange(benchmark::State& state) {
  BenchMachine m("AT25F1024");
  const hw::HwAccess& t = m.table();
  testing::SpiMaster spi(t, m.window());
  spi.begin();
  spi.select();
  spi.writeByte(0x05);
  for (auto _ : state) {
    std::uint32_t v = 0;
    t.memReadDword(m.window(), kSpiCtl, &v);
    t.memWriteDword(m.window(), kSpiCtl, v ^ kSpiClock);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * 2);  // register accesses
  state.SetLabel("items = register accesses");
}
BENCHMARK(BM_RegisterLineChange);

void BM_RegisterRead(benchmark::State& state) {
  BenchMachine m("AT25F1024");
  const hw::HwAccess& t = m.table();
  for (auto _ : state) {
    std::uint32_t v = 0;
    t.memReadDword(m.window(), kSpiCtl, &v);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterRead);

// Erase, program and verify the whole part: unprotect, chip erase, program
// every page (or every byte), read it all back and compare, protect.
void fullCycle(benchmark::State& state, const std::string& part, std::uint8_t erase, std::uint8_t enableStatus,
               bool aai) {
  BenchMachine m(part);
  testing::SpiMaster spi(m.table(), m.window());
  std::vector<std::uint8_t> data(kFlashSize);
  std::mt19937 random(7);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());

  const TvkSimStats before = m.stats();
  for (auto _ : state) {
    spi.writeProtect(false);
    spi.writeStatus(enableStatus, 0x80);
    if (!spi.eraseChip(erase)) state.SkipWithError("erase did not complete");
    if (aai) {
      spi.programAai(data);
    } else {
      spi.programPages(data);
    }
    if (spi.read(0, kFlashSize) != data) state.SkipWithError("verify failed");
    spi.writeStatus(enableStatus, 0x8C);
    spi.writeProtect(true);
  }
  const TvkSimStats after = m.stats();
  const double n = static_cast<double>(state.iterations());
  state.counters["accesses"] = static_cast<double>(after.registerReads + after.registerWrites -
                                                   before.registerReads - before.registerWrites) / n;
  state.counters["virtual_s"] = static_cast<double>(after.virtualTimeNs - before.virtualTimeNs) / n / 1e9;
}

void BM_FullCycleAt25f1024(benchmark::State& state) { fullCycle(state, "AT25F1024", 0x62, 0x06, false); }
BENCHMARK(BM_FullCycleAt25f1024)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullCycleSst25vf010(benchmark::State& state) { fullCycle(state, "SST25VF010", 0x60, 0x50, true); }
BENCHMARK(BM_FullCycleSst25vf010)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
