// Register reads and writes of the Linux hardware library, through its
// exports bound into a hardware table, against direct volatile accesses to
// the same mapping. The mapping is of a regular file standing in for
// physical memory (the library's test hook), so what is measured is the
// cost the library adds, not the bus: on the stand-in a direct access is a
// cache hit, so the difference is the two calls per line change, which an
// uncached register access on a real board (a bus read takes far longer)
// hides.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "fake_linux_machine.h"
#include "hwaccess.h"
#include "linux_hw.h"

namespace {

using namespace tvk;

constexpr std::uint32_t kWindow = 0x4000;
constexpr std::uint32_t kSpiCtl = 0x304;
constexpr std::uint32_t kClock = 0x2;

// The library loaded by file, a window mapped through it.
class MappedWindow {
 public:
  MappedWindow() {
    setenv(linuxhw::kRootVariable, machine_.root().c_str(), 1);
    library_ = dlopen(TVK_LINUX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) throw std::runtime_error(dlerror());
    hw::forEachSlot(table_, [&](auto& slot, const char* name) {
      void* symbol = dlsym(library_, name);
      if (symbol == nullptr) throw std::runtime_error(name);
      std::memcpy(&slot, &symbol, sizeof slot);
    });
    window_ = table_.memMap(kWindow, 0x1FFF);
    if (window_ == 0) throw std::runtime_error("window not mapped");
  }
  ~MappedWindow() {
    table_.memUnmap(window_);
    dlclose(library_);
    unsetenv(linuxhw::kRootVariable);
  }
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;

  const hw::HwAccess& table() const { return table_; }
  hw::HwLinear window() const { return window_; }

 private:
  test::FakeLinuxMachine machine_;
  void* library_ = nullptr;
  hw::HwAccess table_;
  hw::HwLinear window_ = 0;
};

// One line change as the serial bus layer makes it: read SPI_CTL, write it
// back with the clock toggled.
void BM_LineChangeThroughExports(benchmark::State& state) {
  MappedWindow m;
  const hw::HwAccess& t = m.table();
  for (auto _ : state) {
    std::uint32_t v = 0;
    t.memReadDword(m.window(), kSpiCtl, &v);
    t.memWriteDword(m.window(), kSpiCtl, v ^ kClock);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * 2);  // register accesses
}
BENCHMARK(BM_LineChangeThroughExports);

void BM_LineChangeDirect(benchmark::State& state) {
  MappedWindow m;
  auto* reg = reinterpret_cast<volatile std::uint32_t*>(m.window() + kSpiCtl);
  for (auto _ : state) {
    const std::uint32_t v = *reg;
    *reg = v ^ kClock;
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LineChangeDirect);

}  // namespace
