// The BIOS layer's hot paths: writing and reading the parameter text of a
// 1024-byte PINS of each family, and opening a context on a board of the
// virtual machine (which reads the whole part bit by bit) and merging a BIOS
// file into it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bios_context.h"
#include "image_builder.h"
#include "one_board_machine.h"
#include "image_layout.h"
#include "machine.h"
#include "ops.h"
#include "pins_text.h"
#include "tvk_config.h"

namespace {

namespace fs = std::filesystem;
namespace ib = tvk::imagebuilder;
using namespace tvk;
using namespace tvk::bios;
using ByteVector = std::vector<std::uint8_t>;

constexpr PciLocation kBoard = 0x100;
// The console's buffer for a parameter text.
constexpr std::size_t kTextBufferSize = 10239;

ByteVector build(const ib::ImageOptions& options) {
  ib::BuildResult built = ib::buildImage(options);
  if (!built.ok()) throw std::runtime_error(built.error);
  return std::move(built.image);
}

// A 1024-byte PINS of the chip, as a flash image of it holds it.
ByteVector pinsOf(std::uint16_t deviceId) {
  ib::ImageOptions o;
  o.deviceId = deviceId;
  o.pinsLength = 1024;
  const ByteVector image = build(o);
  const Bytes pins = biosPinsBytes(image, biosLocatePins(image));
  return ByteVector(pins.begin(), pins.end());
}

PinsTextInput textInput(const ByteVector& pins, std::uint16_t deviceId) {
  return PinsTextInput{.pins = pins, .deviceId = deviceId, .subsystemWord = 0x00017A11, .straps = {1, 0}};
}

void BM_ExportPinsText(benchmark::State& state, std::uint16_t deviceId) {
  const ByteVector pins = pinsOf(deviceId);
  const PinsTextFamily& family = *biosTextFamily(deviceId);
  std::vector<char> buffer(kTextBufferSize);
  for (auto _ : state) {
    if (biosWritePinsText(family, textInput(pins, deviceId), buffer) != 1) state.SkipWithError("export failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::string_view(buffer.data()).size()));
  state.SetLabel("bytes = text written");
}
BENCHMARK_CAPTURE(BM_ExportPinsText, Corvalin1024, config::TVK_DEVID_CORVALIN_1);
BENCHMARK_CAPTURE(BM_ExportPinsText, Elmira1024, config::TVK_DEVID_ELMIRA_1);

void BM_ImportPinsText(benchmark::State& state, std::uint16_t deviceId) {
  const ByteVector pins = pinsOf(deviceId);
  const PinsTextFamily& family = *biosTextFamily(deviceId);
  std::vector<char> buffer(kTextBufferSize);
  if (biosWritePinsText(family, textInput(pins, deviceId), buffer) != 1) throw std::runtime_error("export failed");
  const std::string_view text(buffer.data());
  ByteVector copy = pins;
  for (auto _ : state) {
    std::uint32_t subsystem = 0;
    if (biosReadPinsText(family, text, copy, subsystem) != 1) state.SkipWithError("import rejected");
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel("bytes = text read");
}
BENCHMARK_CAPTURE(BM_ImportPinsText, Corvalin1024, config::TVK_DEVID_CORVALIN_1);
BENCHMARK_CAPTURE(BM_ImportPinsText, Elmira1024, config::TVK_DEVID_ELMIRA_1);

// One Corvalin board with a flash image of `part` behind the hardware table.
class BenchBoard : public sim::testing::OneBoardMachine {
 public:
  explicit BenchBoard(const std::string& part) : OneBoardMachine(part, build({}), config::TVK_DEVID_CORVALIN_1) {}
};

struct ContextCloser {
  void operator()(BiosContext* context) const {
    biosClose(context);
    std::free(context);
  }
};
using Context = std::unique_ptr<BiosContext, ContextCloser>;

Context allocateContext() { return Context(static_cast<BiosContext*>(std::malloc(biosContextSize()))); }

// A 64 KB BIOS file of a newer version for the board.
ByteVector biosFile() {
  ib::ImageOptions o;
  o.size = ib::ImageSize::BiosFile64K;
  o.versionBuild = 2;
  return build(o);
}

// Open, merge a 64 KB file keeping the board's PINS, close: what an update
// does before it programs.
void BM_OpenAndMerge(benchmark::State& state, const std::string& part) {
  BenchBoard board(part);
  const ByteVector file = biosFile();
  const TvkSimStats before = BenchBoard::stats();
  for (auto _ : state) {
    Context context = allocateContext();
    if (biosOpen(context.get(), kBoard) != 1) state.SkipWithError("open failed");
    if (biosMergeImage(context.get(), file.data(), static_cast<std::uint32_t>(file.size()), false) != 1)
      state.SkipWithError("merge failed");
  }
  const TvkSimStats after = BenchBoard::stats();
  const auto perIteration = [&](std::uint64_t total) {
    return benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
  };
  state.counters["accesses"] = perIteration(after.registerReads - before.registerReads + after.registerWrites -
                                            before.registerWrites);
  state.counters["virtual_s"] =
      benchmark::Counter(static_cast<double>(after.virtualTimeNs - before.virtualTimeNs) / 1e9,
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_OpenAndMerge, AT25F1024, std::string("AT25F1024"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenAndMerge, SST25VF010, std::string("SST25VF010"))->Unit(benchmark::kMillisecond);

// The merge alone, on a context opened once: the image built aside, the
// PINS located, the ROM checksum fixed.
void BM_Merge(benchmark::State& state, bool takeFilePins) {
  BenchBoard board("AT25F1024");
  const ByteVector file = biosFile();
  Context context = allocateContext();
  if (biosOpen(context.get(), kBoard) != 1) throw std::runtime_error("open failed");
  for (auto _ : state) {
    if (biosMergeImage(context.get(), file.data(), static_cast<std::uint32_t>(file.size()), takeFilePins) != 1)
      state.SkipWithError("merge failed");
    benchmark::DoNotOptimize(context->image);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK_CAPTURE(BM_Merge, KeepBoardPins, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Merge, TakeFilePins, true)->Unit(benchmark::kMicrosecond);

}  // namespace
