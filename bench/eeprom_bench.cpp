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

// Runs `op` per iteration and reports register accesses and virtual seconds per run.
template <typename Op>
void measure(benchmark::State& state, Op op) {
  const TvkSimStats before = AttachedBoard::stats();
  for (auto _ : state) {
    if (op() != ee::EE_OK) state.SkipWithError("operation failed");
  }
  const TvkSimStats after = AttachedBoard::stats();
  const double n = static_cast<double>(state.iterations());
  state.counters["accesses"] = static_cast<double>(after.registerReads + after.registerWrites -
                                                   before.registerReads - before.registerWrites) / n;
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

BENCHMARK_CAPTURE(BM_EeReadWholePart, AT25F1024, "AT25F1024")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EeReadWholePart, SST25VF010, "SST25VF010")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EeProgramWholePart, AT25F1024, "AT25F1024")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_EeProgramWholePart, PM25LV010, "PM25LV010")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_EeProgramWholePart, SST25VF010, "SST25VF010")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_EeProgramWholePart, SA25F010, "SA25F010")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
