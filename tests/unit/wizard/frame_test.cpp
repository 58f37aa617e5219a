// The shared wizard frame on the headless user interface: a three-page
// wizard (start, programming, restart) whose boards are written by a fake
// programming function, driven by scripts; the progress bar, closing while
// programming, failures of the first and the second board, the restart
// link, the discovery window's close request, and the restart on a
// simulated machine.
#include "frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_ui.h"
#include "platform.h"
#include "process.h"
#include "transcript.h"

namespace tvk::wizardtest {
// testConfig hands this to the frame as its resources, and the tests pass it on to the headless
// layer.
const tvk::ui::Resources& resources();
}

namespace tvk::wizard {
namespace {

using namespace tvk::ui;
using nlohmann::json;

// Returns nullptr for any id not listed.
const char* testText(unsigned id) {
  static const std::map<unsigned, const char*> texts = {
      {1, "Frame test"},        {509, "Do not switch off."}, {512, "Writing..."},
      {110, "Not updated."},    {117, "Left writable."},      {511, "Restart to finish."},
      {510, "Restart"},         {516, "Please wait..."}};
  const auto it = texts.find(id);
  return it != texts.end() ? it->second : nullptr;
}

// A board as the fake programming function sees it.
struct FakeBoard {
  int result = 1;            // what programming returns
  // 512 reports of 256 bytes each make the total of 131072 that every report passes.
  int reports = 512;         // progress reports of 256 bytes
  // The close request is sent right after report 256, halfway through.
  bool closeMidway = false;  // the user asks to close halfway
  bool leftUnprotected = false;
  // Counts how often fakeProgram was called with this board's context.
  int calls = 0;
  bios::BiosContext context{};
  ee::SerialEeprom eeprom{};
};
// Set by runWizard to the fixture's boards_; fakeProgram and fakeTargets reach the boards only
// through it.
std::vector<FakeBoard>* gBoards = nullptr;

// Finds the board by the address of its context, reports progress i * 256 of 131072 for each
// report, then returns the board's result; a context that matches no board returns 0 without a
// report.
int fakeProgram(bios::BiosContext* context, bios::UpdateReporter& reporter) {
  for (FakeBoard& b : *gBoards) {
    if (&b.context != context) continue;
    ++b.calls;
    for (int i = 1; i <= b.reports; ++i) {
      reporter.progress(static_cast<std::uint32_t>(i) * 256, 131072);
      // Sent from inside programming, while the frame is still on the programming page.
      if (b.closeMidway && i == b.reports / 2) api().sendMessage(state().sheet, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    // Set after all reports, so the frame sees the flag only once programming has returned.
    b.eeprom.leftUnprotected = b.leftUnprotected ? 1 : 0;
    return b.result;
  }
  return 0;
}

// Each target holds a pointer to a context inside *gBoards, and each context points to its board's
// eeprom, so boards_ must not be resized while the wizard runs.
std::vector<ProgrammingTarget> fakeTargets() {
  std::vector<ProgrammingTarget> targets;
  for (FakeBoard& b : *gBoards) {
    b.context.eeprom = &b.eeprom;
    targets.push_back({&b.context, {}});
  }
  return targets;
}

void goProgramming(Hwnd) { goToPage(1); }
// Global so the link built in WM_INITDIALOG is still there for the later messages handed to
// handleLinks.
WizardLink gStartLink;

INT_PTR startPage(Hwnd page, UINT msg, WPARAM, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG:
      // The link sits on placeholder 1013, which the scripts click to start programming.
      gStartLink = linkAt(page, 1013, 0, goProgramming);
      setUpSheet(page);
      return 1;
    case WM_PAINT:
      paintPage(page, {});
      return 1;
    default:
      // All other messages go to handleLinks, which runs goProgramming when the start link is
      // used.
      return handleLinks(page, msg, l, {&gStartLink, 1});
  }
}

FrameConfig testConfig() {
  FrameConfig c;
  c.text = testText;
  c.resources = &tvk::wizardtest::resources();
  c.titleText = 1;
  c.bitmapId = 40;
  c.pictureId = 1015;
  c.handCursorId = 41;
  c.discoveryDialog = 53;
  c.discoveryTextId = 1016;
  c.discoveryText = 516;
  c.programmingPage = 1;
  c.warningId = 1008;
  c.warningText = 509;
  c.busyId = 1009;
  c.busyText = 512;
  c.frameId = 1024;
  c.barId = 1025;
  c.failureText = 110;
  c.unprotectedText = 117;
  c.programmingTargets = fakeTargets;
  c.programBoard = fakeProgram;
  c.restartTextId = 1026;
  c.restartText = 511;
  c.restartLinkId = 1027;
  c.restartLinkText = 510;
  return c;
}

// Besides the transcript, holds what the frame's state showed after the sheet ended.
struct WizardRun : test::Transcript {
  bool restartRequested = false;
  bool programmingAfter = false;
  headless::Image lastFrame;
  // The filled widths of the bar, in order.
  std::vector<int> filled() const {
    std::vector<int> out;
    for (const json& e : of("progress")) out.push_back(e["filled"].get<int>());
    return out;
  }
};

class FrameTest : public ::testing::Test {
 protected:
  // The headless layer lives in the inner block; the log is read only after the block ends and the
  // layer has been destroyed.
  WizardRun runWizard(const std::string& script) {
    headless::Options options;
    options.scripted = true;
    options.script = script;
    options.logPath = dir_ / "log.jsonl";
    options.stepTimeout = std::chrono::milliseconds(20000);
    WizardRun run;
    {
      headless::HeadlessUi ui(options);
      setUi(&ui);
      // State is reset before each run, as it outlives a run, and read below before the layer is
      // dropped.
      resetState();
      gBoards = &boards_;
      const FrameConfig c = testConfig();
      const PageEntry pages[] = {{50, startPage}, {51, programmingPageProc}, {52, restartPageProc}};
      runSheet(c, pages);
      run.restartRequested = state().restartRequested;
      run.programmingAfter = state().programmingInProgress;
      ui.finish(0);
      setUi(nullptr);
      setConfig(nullptr);
    }
    std::ifstream in(dir_ / "log.jsonl");
    for (std::string line; std::getline(in, line);) run.events.push_back(json::parse(line));
    return run;
  }

  std::vector<FakeBoard> boards_;
  test::TempDir dir_;
};

// For width 351: i = 1 gives 0, i = 256 gives 175 and i = 512 gives 351.
std::vector<int> oneBarOfReports(int width) {
  std::vector<int> out;
  for (int i = 1; i <= 512; ++i) out.push_back(i * width / 512);
  return out;
}

TEST_F(FrameTest, BarGrowsByTheScaleOfTheFirstReportAndTheRestartLinkRequestsARestart) {
  boards_.resize(1);
  const WizardRun run = runWizard("click 1013\nwait-page 2\nclick 1027\n");
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 1, 2}));
  const std::vector<int> filled = run.filled();
  ASSERT_EQ(filled.size(), 512u);
  const int width = run.of("progress")[0]["width"].get<int>();
  // 234 dialog units times 6 / 4 gives 351 pixels.
  EXPECT_EQ(width, 351) << "234 dialog units";
  EXPECT_EQ(filled[0], 0) << "after 1 report: 1 x 351 / 512";
  EXPECT_EQ(filled[255], 175) << "after 256 reports";
  EXPECT_EQ(filled[511], 351) << "after 512 reports the bar is full";
  EXPECT_EQ(filled, oneBarOfReports(width));
  EXPECT_TRUE(run.restartRequested);
  EXPECT_FALSE(run.programmingAfter) << "cleared by the restart page";
  EXPECT_TRUE(run.of("box").empty());
}

TEST_F(FrameTest, CloseIsIgnoredWhileProgrammingAndClosesTheRestartPageWithoutRestart) {
  boards_.resize(1);
  boards_[0].closeMidway = true;
  const WizardRun run = runWizard("click 1013\nwait-page 2\nclose\n");
  EXPECT_EQ(run.pages(), (std::vector<int>{0, 1, 2})) << "the close request halfway changed nothing";
  EXPECT_EQ(run.filled().size(), 512u) << "programming ran to its end";
  EXPECT_FALSE(run.restartRequested);
}

TEST_F(FrameTest, BoardWithCompanionFillsTheBarTwiceTheSecondTimeFromEmpty) {
  boards_.resize(2);
  const WizardRun run = runWizard("click 1013\nwait-page 2\nclose\n");
  const std::vector<int> filled = run.filled();
  ASSERT_EQ(filled.size(), 1024u);
  std::vector<int> twice = oneBarOfReports(351);
  // The second board's reports start again from an empty bar, so the expected widths are the
  // single bar twice.
  twice.insert(twice.end(), twice.begin(), twice.end());
  EXPECT_EQ(filled, twice);
  EXPECT_EQ(boards_[0].calls, 1);
  EXPECT_EQ(boards_[1].calls, 1);
}

TEST_F(FrameTest, FailureShowsTheMessageEndsTheWizardAndWritesNoFurtherBoard) {
  struct Case {
    const char* what;
    int firstResult, secondResult;
    bool leftUnprotected;
    int secondCalls;
    const char* text;
  };
  const Case cases[] = {
      {"the first board fails: its companion is not attempted", 10003, 1, false, 0, "Not updated."},
      {"the companion fails after the first succeeded", 1, 20007, false, 1, "Not updated."},
      {"the part was left writable", 10003, 1, true, 0, "Not updated.\n\nLeft writable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boards_.assign(2, FakeBoard{});
    boards_[0].result = c.firstResult;
    boards_[1].result = c.secondResult;
    // The writable flag goes on the board that fails: the first one if its result is not 1,
    // otherwise the companion.
    boards_[c.firstResult != 1 ? 0 : 1].leftUnprotected = c.leftUnprotected;
    // The script only answers the error box; no restart page is expected.
    const WizardRun run = runWizard("click 1013\nanswer ok\n");
    EXPECT_EQ(run.pages(), (std::vector<int>{0, 1})) << "no restart page";
    ASSERT_EQ(run.of("box").size(), 1u);
    EXPECT_EQ(run.of("box")[0]["text"], c.text);
    EXPECT_EQ(run.of("box")[0]["icon"], "error");
    EXPECT_EQ(run.of("box")[0]["caption"], "Frame test");
    EXPECT_EQ(boards_[1].calls, c.secondCalls);
    EXPECT_FALSE(run.restartRequested);
  }
}

TEST_F(FrameTest, ReportsOfZeroOrBeyondTheTotalNeverOverfillTheBar) {
  headless::Options options;
  options.scripted = true;
  options.logPath = dir_ / "log.jsonl";
  headless::HeadlessUi ui(options);
  setUi(&ui);
  resetState();
  const FrameConfig c = testConfig();
  setConfig(&c);
  ui.setResources(c.resources);
  const Hwnd page = ui.createWindow({0, 0, 600, 400}, nullptr);
  // No placeholder on this window: the bar has no width, and nothing is
  // drawn outside it.
  state().programmingPage = page;
  // A report of zero bytes leaves progressUnit at 0.
  onProgrammingProgress(0, 131072, nullptr);
  EXPECT_EQ(state().progressUnit, 0u) << "a report of nothing sets no scale";
  // When the first report exceeds the total, its size becomes the unit and counts as one step.
  onProgrammingProgress(200000, 131072, nullptr);
  EXPECT_EQ(state().progressUnit, 200000u);
  EXPECT_EQ(state().progressSteps, 1u) << "a first report beyond the total is one step";
  resetProgress();
  EXPECT_EQ(state().progressUnit, 0u);
  ui.destroyWindow(page);
  resetState();
  setConfig(nullptr);
  setUi(nullptr);
}

// A close request made at any moment after the window's thread started
// (before, while or after the window comes up) closes it: every thread ends.
TEST(DiscoveryWindow, CloseRequestIsNeverLostWhateverTheTiming) {
  headless::Options options;
  options.scripted = true;
  headless::HeadlessUi ui(options);
  setUi(&ui);
  const FrameConfig c = testConfig();
  setConfig(&c);
  ui.setResources(c.resources);
  // A fixed seed keeps the 300 timings the same on every run.
  std::mt19937 random(11);
  constexpr int kRuns = 300;
  int shown = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto window = std::make_unique<DiscoveryWindow>();
    window->open();
    // Waits of 0 to 3 give sleeps of 0, 50, 200 or 450 microseconds before the close request.
    const int wait = static_cast<int>(random() % 4);  // 0: at once
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(50 * wait * wait));
    window->close();
    // The join runs on another thread so a window that stays open fails the test after 10 seconds
    // instead of hanging it.
    auto joined = std::async(std::launch::async, [&] { window->join(); });
    const bool ended = joined.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
      // A second close lets the stuck thread end before the assertion below stops the test.
      window->close();  // the window is up by now: let its thread end
      joined.wait();
    }
    ASSERT_TRUE(ended) << "run " << i << ": the window stayed open";
    shown += window->shownCount();
  }
  // Summed over all runs, the shown counts must equal the number of runs.
  EXPECT_EQ(shown, kRuns) << "each window came up once and was closed";
  setConfig(nullptr);
  setUi(nullptr);
}

// Without the scripted option the window is never shown, and close and join still return.
TEST(DiscoveryWindow, WithoutWindowsNothingIsShownAndCloseReturns) {
  headless::HeadlessUi ui{headless::Options{}};
  setUi(&ui);
  const FrameConfig c = testConfig();
  setConfig(&c);
  DiscoveryWindow window;
  window.open();
  window.close();
  window.join();
  EXPECT_EQ(window.shownCount(), 0);
  setConfig(nullptr);
  setUi(nullptr);
}

void recordRestart();
// Counts calls, so the test can see whether a real restart was attempted.
int gRestarts = 0;
void recordRestart() { ++gRestarts; }

TEST(Restart, OnASimulatedMachineItIsRecordedAndNeverPerformed) {
  test::TempDir dir;
  headless::Options options;
  options.logPath = dir / "log.jsonl";
  const char* before = std::getenv(platform::kSimMachineVariable);
  // The variable's earlier value is kept and put back after the test.
  const std::string saved = before != nullptr ? before : "";
  {
    headless::HeadlessUi ui(options);
    setUi(&ui);
    gRestarts = 0;
    ::setenv(platform::kSimMachineVariable, "machine.json", 1);
    carryOutRestart(recordRestart);
    EXPECT_EQ(gRestarts, 0);
    ::unsetenv(platform::kSimMachineVariable);
    carryOutRestart(recordRestart);
    EXPECT_EQ(gRestarts, 1) << "real hardware restarts";
    setUi(nullptr);
  }
  if (before != nullptr) ::setenv(platform::kSimMachineVariable, saved.c_str(), 1);
  std::ifstream in(dir / "log.jsonl");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  // Across both calls, the transcript holds exactly one line, a restart event with no other field.
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"event":"restart"})"}));
}

}  // namespace
}  // namespace tvk::wizard
