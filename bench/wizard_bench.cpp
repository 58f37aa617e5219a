// The utility's wizard on the headless user interface and the bundled
// two-board machine.
//
// WizardRepaint/<page>: a full repaint of the sheet with the page shown (the
// gradient background, the side picture, every text), as a window that is
// uncovered repaints: the goal is well under 16 ms, so a live window can
// repaint at 60 frames per second. The wizard runs on its own thread, as on
// a desktop; each repaint is asked for from the benchmark's thread and
// handled on the wizard's, so a little of each time is the hand-over. The
// programming page is painted only while its worker writes the board and is
// not measured here; it paints the same background and fewer texts.
//
// WizardScriptedUpdate: the real program, started for each iteration, updates
// the board from the bundled newer BIOS file through a script and closes on
// the restart page.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "deploy.h"
#include "discovery.h"
#include "frame.h"
#include "headless_ui.h"
#include "platform.h"
#include "wizard.h"

namespace {

namespace fs = std::filesystem;
using namespace tvk;

fs::path binDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// A copy of the bundled examples in a temporary folder, made the current one.
class ExampleFolder {
 public:
  explicit ExampleFolder(const std::string& machine) {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("tvk-wizard-bench-" + std::to_string(random()));
    fs::create_directories(dir_ / "objects");
    fs::copy(binDir().parent_path() / "examples", dir_, fs::copy_options::recursive);
    previous_ = fs::current_path();
    fs::current_path(dir_);
    setenv(platform::kSimMachineVariable, (dir_ / machine).c_str(), 1);
    setenv("TVK_OBJECT_DIR", (dir_ / "objects").c_str(), 1);
    setenv("TVK_WINDOWS_DIR", (dir_ / "windows").c_str(), 1);
  }
  ~ExampleFolder() {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  ExampleFolder(const ExampleFolder&) = delete;
  ExampleFolder& operator=(const ExampleFolder&) = delete;
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  fs::path previous_;
};

// The wizard on its own thread on the two-board machine, kept open until
// the benchmarks are done: its script waits for the restart page and then
// for the home page again, which the benchmarks show last.
class RunningWizard {
 public:
  RunningWizard() : folder_("two-boards.json") {
    ui::headless::Options options;
    options.scripted = true;
    options.script = "wait-page 4\nwait-page 0\nclose\n";
    options.stepTimeout = std::chrono::milliseconds(600000);
    ui_ = std::make_unique<ui::headless::HeadlessUi>(options);
    ui::setUi(ui_.get());
    if (hw::deployAndBind() == 0) throw std::runtime_error("the simulated hardware library does not load");
    quellar::prepareWizard();
    bios::PciLocation locations[bios::kMaxBoards] = {};
    std::uint32_t count = 0;
    bios::scanBoards(locations, &count);
    wizard::WizardGatherClient client({"Tarvik Graphics Card", "Serial number :", "", ""});
    bios::gatherBoards(locations, count, client);
    thread_ = std::thread([] { quellar::runWizard(bios::CompanionInfo{}); });
    while (wizard::state().sheet == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RunningWizard() {
    show(0);
    thread_.join();
    bios::boardTable() = bios::BoardTable{};
    hw::unbindAndCleanUp();
    ui::setUi(nullptr);
  }
  RunningWizard(const RunningWizard&) = delete;
  RunningWizard& operator=(const RunningWizard&) = delete;

  void show(int page) { ui::api().sendMessage(wizard::state().sheet, ui::PSM_SETCURSEL, static_cast<ui::WPARAM>(page), 0); }
  void repaint() {
    ui::api().redrawWindow(wizard::state().sheet,
                           ui::RDW_INVALIDATE | ui::RDW_ERASE | ui::RDW_UPDATENOW | ui::RDW_ALLCHILDREN);
  }

 private:
  ExampleFolder folder_;
  std::unique_ptr<ui::headless::HeadlessUi> ui_;
  std::thread thread_;
};

RunningWizard* gWizard = nullptr;

void BM_WizardRepaint(benchmark::State& state) {
  gWizard->show(static_cast<int>(state.range(0)));
  for (auto _ : state) gWizard->repaint();
}
BENCHMARK(BM_WizardRepaint)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_WizardScriptedUpdate(benchmark::State& state) {
  ExampleFolder folder("at25f1024.json");
  std::ofstream(folder.dir() / "update.txt") << "click 1012\nopen corvalin-update.bin\nanswer yes\nwait-page 4\nclose\n";
  const std::string program = (binDir() / "quellar").string();
  const auto original = fs::path(folder.dir() / "at25f1024.bin");
  fs::copy_file(original, folder.dir() / "original.bin");
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(folder.dir() / "original.bin", original, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    const pid_t child = fork();
    if (child == 0) {
      setenv("TVK_UI_SCRIPT", "update.txt", 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
      state.SkipWithError("the scripted update failed");
      break;
    }
  }
}
BENCHMARK(BM_WizardScriptedUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    RunningWizard wizard;
    gWizard = &wizard;
    benchmark::RunSpecifiedBenchmarks();
    gWizard = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
