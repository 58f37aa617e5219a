// The utility's console on the bundled one-board machine, run in-process
// from its entry: `-q` (start, discovery, board report) and a full update
// from the bundled newer BIOS file (`-q -k`: -q keeps the run from waiting
// at its end prompt). Besides the wall time, each reports the register
// accesses, configuration accesses and virtual time of one run: what the
// run would cost on a board.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "discovery.h"
#include "entry.h"
#include "platform.h"
#include "tvksim.h"

namespace {

namespace fs = std::filesystem;

// A copy of the bundled machine in a temporary folder, made the current
// folder and the machine the driver package resolves to. The simulated
// hardware library is held open here as well, so the machine and its
// counters outlive each run's release of the driver package.
class BundledMachine {
 public:
  BundledMachine() {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path examples = bin.parent_path() / "examples";
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("tvk-console-bench-" + std::to_string(random()));
    fs::create_directories(dir_ / "objects");
    for (const char* file : {"at25f1024.json", "at25f1024.bin", "corvalin-update.bin"})
      fs::copy_file(examples / file, dir_ / file);
    previous_ = fs::current_path();
    fs::current_path(dir_);
    setenv(tvk::platform::kSimMachineVariable, (dir_ / "at25f1024.json").c_str(), 1);
    setenv("TVK_OBJECT_DIR", (dir_ / "objects").c_str(), 1);
    setenv("TVK_WINDOWS_DIR", (dir_ / "windows").c_str(), 1);
    library_ = dlopen((bin / "libtvkvxd-sim.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) throw std::runtime_error("the simulated hardware library does not load");
    stats_ = reinterpret_cast<TvkSimStatsFn>(dlsym(library_, "tvkSimStats"));
    close_ = reinterpret_cast<TvkSimCloseFn>(dlsym(library_, "tvkSimClose"));
    auto open = reinterpret_cast<TvkSimOpenFn>(dlsym(library_, "tvkSimOpen"));
    if (stats_ == nullptr || close_ == nullptr || open == nullptr || open() != 1)
      throw std::runtime_error("the machine does not load");
  }
  ~BundledMachine() {
    close_();  // the next machine is loaded afresh
    dlclose(library_);
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  BundledMachine(const BundledMachine&) = delete;
  BundledMachine& operator=(const BundledMachine&) = delete;

  TvkSimStats stats() const {
    TvkSimStats s{};
    stats_(TVK_SIM_ALL_LOCATIONS, &s);
    return s;
  }

 private:
  fs::path dir_;
  fs::path previous_;
  void* library_ = nullptr;
  TvkSimStatsFn stats_ = nullptr;
  TvkSimCloseFn close_ = nullptr;
};

// Standard output and input go to /dev/null while the object lives.
class Silenced {
 public:
  Silenced() {
    std::fflush(stdout);
    savedOut_ = dup(STDOUT_FILENO);
    savedIn_ = dup(STDIN_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDIN_FILENO);
    close(null);
  }
  ~Silenced() {
    dup2(savedOut_, STDOUT_FILENO);
    dup2(savedIn_, STDIN_FILENO);
    close(savedOut_);
    close(savedIn_);
  }
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;

 private:
  int savedOut_;
  int savedIn_;
};

// Console runs leave their board records to the process end; a benchmark
// runs many in one process and frees them after each.
void freeBoardRecords() { tvk::bios::boardTable() = tvk::bios::BoardTable{}; }

void runConsoleLine(benchmark::State& state, const char* line) {
  BundledMachine machine;
  const TvkSimStats before = machine.stats();
  int exitCode = 1;
  {
    Silenced quiet;
    for (auto _ : state) {
      exitCode &= tvk::quellar::quellarMain(line);
      freeBoardRecords();
    }
  }
  if (exitCode != 1) state.SkipWithError("the console run failed");
  const TvkSimStats after = machine.stats();
  const auto perRun = benchmark::Counter::kAvgIterations;
  state.counters["register_accesses"] = benchmark::Counter(
      static_cast<double>(after.registerReads + after.registerWrites - before.registerReads - before.registerWrites),
      perRun);
  state.counters["config_accesses"] =
      benchmark::Counter(static_cast<double>(after.configAccesses - before.configAccesses), perRun);
  state.counters["virtual_s"] =
      benchmark::Counter(static_cast<double>(after.virtualTimeNs - before.virtualTimeNs) / 1e9, perRun);
}

void BM_ConsoleQuery(benchmark::State& state) { runConsoleLine(state, "-q"); }
BENCHMARK(BM_ConsoleQuery)->Unit(benchmark::kMillisecond);

void BM_ConsoleUpdate(benchmark::State& state) { runConsoleLine(state, "-q -k corvalin-update.bin"); }
BENCHMARK(BM_ConsoleUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
