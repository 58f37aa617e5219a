// The frame every self-painted wizard shares: the property sheet and its
// set-up, the page background, links, message boxes, the programming page
// with its worker thread and progress bar, the restart page, the window shown
// while boards are gathered, and the wizard's state. A program describes
// itself with a FrameConfig (its texts, resource numbers and page indices)
// and supplies its own pages; the programming and restart pages are the
// frame's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bios_context.h"
#include "bios_update.h"
#include "discovery.h"
#include "paint.h"
#include "ui.h"

namespace tvk::wizard {

// One board the programming page writes: its context and, optionally, work
// the worker does on it first (1 to go on; anything else ends programming
// with that result).
struct ProgrammingTarget {
  bios::BiosContext* context = nullptr;
  std::function<int(bios::BiosContext*)> prepare;
};

// What a program tells the frame about itself.
struct FrameConfig {
  const char* (*text)(unsigned id) = nullptr;  // the program's string table
  const ui::Resources* resources = nullptr;    // for hosts without resources
  unsigned titleText = 0;                      // caption of boxes and windows, page title
  int iconId = 0;
  int bitmapId = 0;      // side picture
  int pictureId = 0;     // its placeholder on every page
  int handCursorId = 0;  // cursor over links

  // The window shown while boards are gathered.
  int discoveryDialog = 0;
  int discoveryTextId = 0;
  unsigned discoveryText = 0;

  // Programming page.
  int programmingPage = 0;  // index in the sheet
  int warningId = 0;
  unsigned warningText = 0;
  int busyId = 0;
  unsigned busyText = 0;
  int frameId = 0;  // progress frame
  int barId = 0;    // progress bar
  unsigned failureText = 0;
  unsigned unprotectedText = 0;  // second paragraph when the part was left writable
  // The boards to write, in order; asked on the UI thread when the page
  // starts. A board is written only when the one before it succeeded.
  std::vector<ProgrammingTarget> (*programmingTargets)() = nullptr;
  // How one board is written, with progress reports (null: the shared
  // programming operation).
  int (*programBoard)(bios::BiosContext* context, bios::UpdateReporter& reporter) = nullptr;

  // Restart page.
  int restartTextId = 0;
  unsigned restartText = 0;
  int restartLinkId = 0;
  unsigned restartLinkText = 0;
};

// The wizard's state: one per process, reset between runs (and tests).
struct WizardState {
  std::uint32_t currentBoard = 0;   // index into the program's board table
  bios::CompanionInfo companion{};  // second chip of the current board
  std::atomic<bool> programmingInProgress{false};
  bool restartRequested = false;
  ui::Hwnd sheet = nullptr;
  ui::WndProc previousSheetProc = nullptr;
  ui::Hwnd programmingPage = nullptr;
  // Progress scale of the board being written: bytes per step and steps.
  std::uint32_t progressUnit = 0;
  std::uint32_t progressSteps = 0;
  std::thread worker;
  // The serial EEPROM of the board whose programming failed, if any.
  const ee::SerialEeprom* failedEeprom = nullptr;
  // How the last programming ended (1: every board written); a failure is
  // never ended with the success code.
  int programmingResult = 1;

  WizardState() = default;
  WizardState(const WizardState&) = delete;
  WizardState& operator=(const WizardState&) = delete;
  // A process that ends while a board is being written (a failed script
  // ends it at once) leaves the worker to the end of the process.
  ~WizardState() {
    if (worker.joinable()) worker.detach();
  }
};

WizardState& state();
// Back to a fresh state (a programming worker still running is waited for).
void resetState();

// The frame's configuration, installed by runSheet.
const FrameConfig& config();
void setConfig(const FrameConfig* config);
// A text of the program's string table.
const char* text(unsigned id);

struct PageEntry {
  int dialogId = 0;
  ui::DlgProc proc = nullptr;
};

// Runs the wizard's sheet modally on this thread with `pages`, starting on
// the first; returns when it is closed (the programming worker has ended by
// then).
ui::INT_PTR runSheet(const FrameConfig& config, std::span<const PageEntry> pages);

// Sheet set-up, run by the first page once: subclasses the sheet, centres it
// on the desktop, cuts off the row of wizard buttons and disables them.
void setUpSheet(ui::Hwnd page);

// Page background: the gradient of the sheet's band, the side picture's
// shadow and the side picture.
void paintBackground(ui::Hwnd page, ui::Hdc dc);
// A shadowed text in a placeholder's rectangle.
void paintText(ui::Hwnd page, ui::Hdc dc, int placeholderId, const char* text, int colorIndex,
               ui::UINT format = 0);

// A whole page: its background, then its texts in order (shadowed), then
// whatever `after` draws.
struct PageText {
  int id = 0;  // placeholder
  std::string text;
  int color = 1;
  ui::UINT format = 0;
};
void paintPage(ui::Hwnd page, std::span<const PageText> texts, void (*after)(ui::Hwnd page, ui::Hdc dc) = nullptr);

// A message box with the program's caption and no owner.
int showBox(const std::string& text, ui::UINT type);

// Link handling: the hand cursor over an active link; a press runs the first
// active link hit. `links` are in the page's table order.
void trackLinks(std::span<const WizardLink> links, ui::LPARAM lParam);
bool clickLinks(ui::Hwnd page, std::span<const WizardLink> links, ui::LPARAM lParam);
// WM_MOUSEMOVE and WM_LBUTTONDOWN of a page with links: 1 when `msg` is one
// of them, 0 for the default handling.
ui::INT_PTR handleLinks(ui::Hwnd page, ui::UINT msg, ui::LPARAM lParam, std::span<const WizardLink> links);
// Hit rectangle of a placeholder as a link.
WizardLink linkAt(ui::Hwnd page, int placeholderId, unsigned textId, void (*action)(ui::Hwnd page),
                  bool active = true);
// Moves the sheet to another page.
void goToPage(int index);

// The programming and restart pages.
ui::INT_PTR programmingPageProc(ui::Hwnd page, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);
ui::INT_PTR restartPageProc(ui::Hwnd page, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);
// Progress of the board being written (the serial EEPROM layer's callback).
void onProgrammingProgress(std::uint32_t done, std::uint32_t total, void* context);
// Empties the progress bar for the next board.
void resetProgress();

// The window that asks the user to wait while boards are gathered, on a
// thread of its own. A close request made before the window exists closes
// it as soon as it does: the window and the request meet under one lock.
class DiscoveryWindow {
 public:
  DiscoveryWindow() = default;
  DiscoveryWindow(const DiscoveryWindow&) = delete;
  DiscoveryWindow& operator=(const DiscoveryWindow&) = delete;
  ~DiscoveryWindow();

  void open();
  // Closes the window without waiting for its thread.
  void close();
  // Waits until the thread has ended (program exit).
  void join();
  // Times the window was shown (its WM_INITDIALOG), for tests.
  int shownCount() const { return shown_; }

 private:
  static ui::INT_PTR proc(ui::Hwnd window, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);
  void run();

  std::mutex mu_;
  ui::Hwnd window_ = nullptr;
  bool closeRequested_ = false;
  std::thread thread_;
  std::atomic<int> shown_{0};
};

// Gathering through the wizard: board errors in the wizard's boxes and the
// discovery window while more than one candidate is gathered.
class WizardGatherClient final : public bios::GatherClient {
 public:
  explicit WizardGatherClient(bios::BoardTexts texts) : texts_(std::move(texts)) {}
  const bios::BoardTexts& boardTexts() const override { return texts_; }
  void showBoardError(const std::string& message) override;
  void openWaitWindow() override { window_.open(); }
  void closeWaitWindow() override { window_.close(); }

 private:
  bios::BoardTexts texts_;
  DiscoveryWindow window_;
};

// True when the hardware library is the simulator (a machine file is named).
bool simulatedMachine();
// Carries out the restart the restart page asked for. On a simulated machine
// it is recorded (transcript and standard error) and never performed.
void carryOutRestart(void (*restartComputer)());

}  // namespace tvk::wizard
