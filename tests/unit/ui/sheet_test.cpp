// A small two-page wizard driven by a script through the headless layer:
// message order, links, a box answered by the script, a posted button press,
// a close request ignored by a subclass, a message sent from a worker thread,
// the transcript and a screenshot.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_ui.h"
#include "paint.h"
#include "process.h"

namespace tvk::uitest {
// runDemo passes this to the headless layer through setResources, so the page templates 201 and
// 202 and the cursor 301 can be loaded.
const tvk::ui::Resources& resources();
}

namespace tvk::wizard {
namespace {

using namespace tvk::ui;
using nlohmann::json;

// What the demonstration wizard saw, in order.
struct Demo {
  // Each entry is "page:what" as built by record, in the order the messages arrived; the test
  // finds entries in it with at.
  std::vector<std::string> log;
  // Set when page 1 is initialised and cleared in its WM_KEYUP handler; while it is true,
  // sheetSubclass turns away a close request.
  std::atomic<bool> busy{false};
  // Written by sheetSubclass on the UI thread and polled by the worker thread, hence atomic; it is
  // what releases the worker.
  std::atomic<bool> closeIgnored{false};
  // The sheet's procedure before subclassing; sheetSubclass hands every message it does not
  // consume on to it.
  WndProc sheetProc = nullptr;
  Hwnd sheet = nullptr;
  // Started in page 1's WM_INITDIALOG and joined by runDemo after propertySheet returns, before
  // the headless layer is dropped.
  std::thread worker;
  // Taken in runDemo so the WM_KEYUP handler can tell whether it runs on the thread that drives
  // the sheet.
  std::thread::id uiThread;
  bool keyUpOnUiThread = false;
  // What sendMessage returned to the worker: the 11 from page 1's WM_KEYUP handler.
  LRESULT workerGot = 0;
  int answer = 0;
};
// The dialog procedures and the subclass are plain functions with no pointer of their own, so they
// reach the run's state through this; it points into lastDemo.
Demo* demo = nullptr;
std::unique_ptr<Demo> lastDemo;  // kept after a run for the test to look at

// For example, page 1 and "keyup 7" give "1:keyup 7".
void record(int page, const std::string& what) { demo->log.push_back(std::to_string(page) + ":" + what); }

// Only the tracked messages get a name; the empty string makes the callers skip recording. For
// WM_NOTIFY, l points to an Nmhdr, and codes other than the two page changes become "notify".
std::string name(UINT msg, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG: return "init";
    case WM_SHOWWINDOW: return "show";
    case WM_PAINT: return "paint";
    case WM_NOTIFY: {
      const UINT code = reinterpret_cast<const Nmhdr*>(l)->code;
      return code == PSN_SETACTIVE ? "setactive" : code == PSN_KILLACTIVE ? "killactive" : "notify";
    }
    default: return "";
  }
}

// Only SC_CLOSE while busy is consumed, and it returns 0 without calling the original procedure,
// so the sheet stays open; any other message, or a close once busy is cleared, reaches the sheet
// as usual.
LRESULT sheetSubclass(Hwnd h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_SYSCOMMAND && w == SC_CLOSE && demo->busy) {
    demo->closeIgnored = true;
    return 0;
  }
  return api().callWindowProc(demo->sheetProc, h, msg, w, l);
}

// The gradient band is the sheet's screen rectangle from top to bottom and the clip is the page's
// rectangle, so both pages show parts of one continuous gradient. Page 0 draws the picture shadow
// and picture at placeholder 12, the title at 13 and the two link texts at 10 and 11; page 1 only
// draws an outline at 20.
void paintPage(Hwnd page, int number) {
  Ui& ui = api();
  PaintStruct ps;
  Hdc dc = ui.beginPaint(page, &ps);
  Rect sheetRect, pageRect;
  ui.getWindowRect(demo->sheet, &sheetRect);
  ui.getWindowRect(page, &pageRect);
  fillGradient(dc, sheetRect.top, sheetRect.bottom, pageRect.left, pageRect.top, pageRect.right,
               pageRect.bottom);
  if (number == 0) {
    drawPictureShadow(dc, placeholderRect(page, 12));
    drawSidePicture(page, dc, 300, 12);
    drawShadowText(dc, "Demonstration wizard", placeholderRect(page, 13), 1, true, 0);
    drawShadowText(dc, "> Next page", placeholderRect(page, 10), 2, true, 0);
    drawShadowText(dc, "> Ask a question", placeholderRect(page, 11), 2, true, 0);
  } else {
    drawOutline(dc, placeholderRect(page, 20), false);
  }
  ui.endPaint(page, &ps);
}

INT_PTR firstPage(Hwnd page, UINT msg, WPARAM, LPARAM l) {
  Ui& ui = api();
  // Recording happens before the switch, so tracked messages are logged even where the procedure
  // returns 0.
  if (const std::string n = name(msg, l); !n.empty()) record(0, n);
  switch (msg) {
    case WM_INITDIALOG:
      // The page's parent is the sheet; subclassing it here happens once, when page 0 is
      // initialised.
      demo->sheet = ui.getParent(page);
      demo->sheetProc = ui.subclassWindow(demo->sheet, sheetSubclass);
      return 1;
    case WM_PAINT:
      paintPage(page, 0);
      return 1;
    case WM_MOUSEMOVE: {
      // The links are rebuilt on each message from the current placeholder rectangles, so no link
      // state survives between messages.
      WizardLink links[2];
      links[0].hit = placeholderRect(page, 10);
      links[1].hit = placeholderRect(page, 11);
      links[0].active = links[1].active = true;
      // Over either link, cursor 301 is set; the test expects the first cursor event in the
      // transcript to be the hand shape.
      if (hitLink(links, 2, l) != nullptr) ui.setCursor(ui.loadCursor(301));
      return 1;
    }
    case WM_LBUTTONDOWN: {
      WizardLink links[2];
      links[0].hit = placeholderRect(page, 10);
      links[1].hit = placeholderRect(page, 11);
      links[0].active = links[1].active = true;
      const WizardLink* hit = hitLink(links, 2, l);
      // Posted rather than sent, so the sheet handles the press from its queue after this handler
      // has returned.
      if (hit == &links[0]) ui.postMessage(demo->sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
      if (hit == &links[1])
        demo->answer = ui.messageBox(nullptr, "Shall we?\nReally?", "Demo", MB_YESNO | MB_ICONWARNING);
      return 1;
    }
    default:
      return 0;
  }
}

INT_PTR secondPage(Hwnd page, UINT msg, WPARAM w, LPARAM l) {
  Ui& ui = api();
  if (const std::string n = name(msg, l); !n.empty()) record(1, n);
  switch (msg) {
    case WM_INITDIALOG:
      // Busy is set before the worker starts, so the first close request arriving after this is
      // turned away.
      demo->busy = true;
      demo->worker = std::thread([page] {
        // Wait until the user's close request was turned away, then report
        // to the page the way a programming worker does.
        while (!demo->closeIgnored) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // This appears in the transcript as one progress event of width 210 with 105 filled.
        api().reportProgress(210, 105);
        // Sent from the worker; the test expects the handler to run on the UI thread and its
        // return value to come back here.
        demo->workerGot = api().sendMessage(page, WM_KEYUP, 7, 0);
      });
      return 1;
    case WM_PAINT:
      paintPage(page, 1);
      return 1;
    case WM_KEYUP:
      record(1, "keyup " + std::to_string(w));
      demo->keyUpOnUiThread = std::this_thread::get_id() == demo->uiThread;
      // Cleared before the box, so the script's last close reaches the original procedure and
      // closes the sheet.
      demo->busy = false;
      ui.messageBox(nullptr, "Done.", "Demo", MB_OK | MB_ICONINFORMATION);
      // This value becomes workerGot.
      return 11;
    default:
      return 0;
  }
}

struct DemoRun {
  int exitCode = 0;
  INT_PTR sheetResult = 0;
  std::vector<json> events;
};

// Runs the demonstration wizard under `script` in this process.
DemoRun runDemo(const std::string& script, const std::string& logPath,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  // Scripted mode lets windows come up and be driven by the script; stepTimeout bounds how long a
  // single step may take.
  headless::Options options;
  options.scripted = true;
  options.script = script;
  options.logPath = logPath;
  options.stepTimeout = timeout;
  headless::HeadlessUi ui(options);
  setUi(&ui);
  ui.setResources(&tvk::uitest::resources());
  // Each run gets a fresh Demo; lastDemo keeps it alive after the function returns, so the test
  // can still read it through demo.
  lastDemo = std::make_unique<Demo>();
  Demo& state = *lastDemo;
  demo = &state;
  state.uiThread = std::this_thread::get_id();
  PropSheetPage pages[2];
  pages[0].flags = pages[1].flags = PSP_USETITLE;
  pages[0].title = pages[1].title = "Demonstration wizard";
  pages[0].templateId = 201;
  pages[0].dlgProc = firstPage;
  pages[1].templateId = 202;
  pages[1].dlgProc = secondPage;
  PropSheetHeader header;
  header.flags = PSH_WIZARD | PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
  header.pages = pages;
  header.pageCount = 2;
  DemoRun run;
  // Returns once the sheet is closed; the test expects 0 here.
  run.sheetResult = ui.propertySheet(header);
  // The worker calls api(), so it must end before setUi(nullptr) and before the headless layer
  // goes out of scope.
  if (state.worker.joinable()) state.worker.join();
  // The exit code given here is written as the transcript's last event, {"event":"end","exit":1}.
  run.exitCode = ui.finish(1);
  setUi(nullptr);
  std::ifstream in(logPath);
  // The transcript holds one JSON object per line.
  for (std::string line; std::getline(in, line);) run.events.push_back(json::parse(line));
  return run;
}

std::vector<json> eventsOf(const DemoRun& run, const std::string& kind) {
  std::vector<json> out;
  for (const json& e : run.events)
    if (e["event"] == kind) out.push_back(e);
  return out;
}

// Index of `entry` in the log, failing when it is absent.
std::size_t at(const std::vector<std::string>& log, const std::string& entry, std::size_t from = 0) {
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i] == entry) return i;
  ADD_FAILURE() << "missing " << entry;
  return log.size();
}

// The script hovers link 11 for the hand cursor, clicks it and answers yes, takes a shot, clicks
// 10 to go to page 1, sends a close that is turned away while busy, answers the worker's "Done."
// box and then closes for good.
TEST(DemoWizard, ScriptDrivesPagesBoxesThreadsAndTranscript) {
  test::TempDir dir;
  const std::string shot = dir / "page0.png";
  const std::string script = "# the demonstration\n"
                             "move 11\n"
                             "click 11      # asks\n"
                             "answer yes\n"
                             "shot " + shot + "\n"
                             "click 10\n"
                             "wait-page 1\n"
                             "close         # turned away while busy\n"
                             "answer ok\n"
                             "close\n";
  const DemoRun run = runDemo(script, dir / "log.jsonl");
  // demo still points into lastDemo after runDemo has returned.
  const Demo& d = *demo;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.sheetResult, 0);

  // Message order: page 0 created and initialised before it is shown and
  // painted; page 1 created on selection, the old page hidden before the new
  // one is shown.
  const auto& log = d.log;
  const std::size_t init0 = at(log, "0:init");
  const std::size_t active0 = at(log, "0:setactive");
  const std::size_t show0 = at(log, "0:show");
  const std::size_t paint0 = at(log, "0:paint");
  EXPECT_LT(init0, active0);
  EXPECT_LT(active0, show0);
  EXPECT_LT(show0, paint0);
  const std::size_t kill0 = at(log, "0:killactive", paint0);
  const std::size_t init1 = at(log, "1:init", paint0);
  // WM_SHOWWINDOW is named "show" whether it shows or hides, so the second "0:show" after show0 is
  // page 0 being hidden.
  const std::size_t hide0 = at(log, "0:show", show0 + 1);
  const std::size_t show1 = at(log, "1:show", init1);
  const std::size_t paint1 = at(log, "1:paint", show1);
  EXPECT_LT(kill0, init1);
  EXPECT_LT(init1, hide0);
  EXPECT_LT(hide0, show1);
  EXPECT_LT(show1, paint1);

  // The box was answered, the close request turned away once, the worker's
  // message handled on the UI thread while the worker waited for its result.
  EXPECT_EQ(d.answer, IDYES);
  EXPECT_TRUE(d.closeIgnored);
  EXPECT_TRUE(d.keyUpOnUiThread);
  EXPECT_EQ(d.workerGot, 11);
  at(log, "1:keyup 7");

  const std::vector<json> pages = eventsOf(run, "page");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]["index"], 0);
  EXPECT_EQ(pages[1]["index"], 1);
  const std::vector<json> boxes = eventsOf(run, "box");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]["text"], "Shall we?\nReally?");
  EXPECT_EQ(boxes[0]["caption"], "Demo");
  EXPECT_EQ(boxes[0]["icon"], "warning");
  EXPECT_EQ(boxes[0]["buttons"], "yesno");
  EXPECT_EQ(boxes[0]["answer"], "yes");
  EXPECT_EQ(boxes[1]["icon"], "information");
  EXPECT_EQ(boxes[1]["answer"], "ok");
  const std::vector<json> cursors = eventsOf(run, "cursor");
  ASSERT_FALSE(cursors.empty());
  EXPECT_EQ(cursors[0]["shape"], "hand");
  const std::vector<json> progress = eventsOf(run, "progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["width"], 210);
  EXPECT_EQ(progress[0]["filled"], 105);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back(), json({{"event", "end"}, {"exit", 1}}));

  // The screenshot is a PNG of the whole sheet.
  std::ifstream png(shot, std::ios::binary);
  std::string magic(8, '\0');
  png.read(magic.data(), 8);
  // The eight-byte signature that starts every PNG file.
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
}

class ScriptFailure : public ::testing::Test {
 protected:
  // With the threadsafe style the death test's child process starts afresh, which matters here
  // because the demo starts a worker thread.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  test::TempDir dir_;
};

TEST_F(ScriptFailure, BoxWithNoStepLeftEndsWithExitCode3) {
  // The script ends after the click, while the box it opened is still waiting for an answer.
  EXPECT_EXIT(runDemo("click 11\n", dir_ / "log.jsonl"), ::testing::ExitedWithCode(3),
              "wizard script: a message box came up .*Shall we.* with no step left to answer it");
}

TEST_F(ScriptFailure, BoxAnsweredWithTheWrongWordEndsWithExitCode3) {
  EXPECT_EXIT(runDemo("click 11\nanswer ok\n", dir_ / "log.jsonl"), ::testing::ExitedWithCode(3),
              "line 2 \\(answer ok\\) does not answer");
}

// Nothing in the script moves to page 1, so the wait fails after the 200 ms step timeout.
TEST_F(ScriptFailure, StepThatCannotBeCarriedOutTimesOut) {
  EXPECT_EXIT(runDemo("wait-page 1\n", dir_ / "log.jsonl", std::chrono::milliseconds(200)),
              ::testing::ExitedWithCode(3),
              "line 1 \\(wait-page 1\\) could not be carried out .*page 1 was not shown");
}

TEST_F(ScriptFailure, MalformedScriptsAreRejectedWithTheirLine) {
  const struct {
    const char* script;
    const char* message;
  } cases[] = {{"jump 3\n", "line 1: unknown step"},
               {"close\nclick\n", "line 2: expected one number"},
               {"click-at 4\n", "expected two numbers"},
               {"answer maybe\n", "expected yes, no or ok"},
               {"# fine\nopen\n", "line 2: expected a path"},
               {"close now\n", "takes no argument"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EXIT(runDemo(c.script, dir_ / "log.jsonl"), ::testing::ExitedWithCode(3), c.message);
  }
}

// The first close ends the sheet, as nothing is busy on page 0, so the second step is still left
// when the program ends.
TEST_F(ScriptFailure, StepsLeftWhenTheProgramEndsFailTheRun) {
  EXPECT_EXIT(runDemo("close\nclose\n", dir_ / "log.jsonl"), ::testing::ExitedWithCode(3),
              "line 2 \\(close\\) was not carried out: the program ended");
}

// Without the scripted option no window can come up, and propertySheet returns -1 at once.
TEST(WithoutScript, NoWindowCanBeShown) {
  headless::HeadlessUi ui{headless::Options{}};
  EXPECT_FALSE(ui.canShowWindows());
  PropSheetHeader header;
  EXPECT_EQ(ui.propertySheet(header), -1);
}

}  // namespace
}  // namespace tvk::wizard
