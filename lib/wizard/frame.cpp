/*
 * Runs the wizard's property sheet and the parts every page shares, all through one config pointer
 * and one process-wide WizardState reached by config() and state(). runSheet installs the config,
 * describes one page per entry and blocks in the sheet; the first page calls setUpSheet to
 * subclass, centre and trim it. The programming page starts a worker thread that writes each
 * target in turn, draws progress on the page's bar, and sends its result back as WM_KEYUP;
 * endOfProgramming then presses Next or Cancel. The discovery window runs its own modal dialog on
 * another thread and meets close requests under a mutex.
 */
#include "frame.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "bios_update.h"
#include "eeprom.h"
#include "platform.h"

namespace tvk::wizard {

using namespace tvk::ui;

namespace {

// Null until setConfig; config() then falls back to kNoConfig, whose zero and null fields make
// text() return "" and leave the programming page with no targets.
const FrameConfig* gConfig = nullptr;
const FrameConfig kNoConfig{};

// Built on first use and kept to process end; its destructor detaches a worker still running.
WizardState& stateObject() {
  static WizardState s;
  return s;
}

// A null load leaves `hand` null, so the load is tried again on the next call.
Hcursor handCursor() {
  static Hcursor hand = nullptr;  // loaded once, kept for the process
  if (hand == nullptr) hand = api().loadCursor(config().handCursorId);
  return hand;
}

// The sheet's replacement window procedure: the gradient as its background,
// and no closing while a board is being written.
LRESULT sheetProc(Hwnd sheet, UINT msg, WPARAM w, LPARAM l) {
  Ui& ui = api();
  WizardState& s = state();
  // The band is the whole window, so the gradient's colours run over the full window height; pages
  // pass the same band in paintBackground, so sheet and pages form one gradient. Returning 1 tells
  // the system the background is erased.
  if (msg == WM_ERASEBKGND) {
    Rect band, client;
    ui.getWindowRect(sheet, &band);
    ui.getClientRect(sheet, &client);
    Point topLeft{client.left, client.top};
    Point bottomRight{client.right, client.bottom};
    ui.clientToScreen(sheet, &topLeft);
    ui.clientToScreen(sheet, &bottomRight);
    fillGradient(reinterpret_cast<Hdc>(w), band.top, band.bottom, topLeft.x, topLeft.y,
                 bottomRight.x + 1, bottomRight.y + 1);
    return 1;
  }
  // Only the close command is swallowed while programming; restartClicked's SC_CLOSE passes
  // because the restart page has cleared the flag by then.
  if (msg == WM_SYSCOMMAND && w == SC_CLOSE && s.programmingInProgress) return 0;
  return ui.callWindowProc(s.previousSheetProc, sheet, msg, w, l);
}

// Clears or sets WS_SYSMENU, which removes the caption's close box while a board is written.
void setSysMenu(Hwnd sheet, bool on) {
  Ui& ui = api();
  const auto style = static_cast<std::uint32_t>(ui.getWindowLong(sheet, GWL_STYLE));
  ui.setWindowLong(sheet, GWL_STYLE, static_cast<long>(on ? style | WS_SYSMENU : style & ~WS_SYSMENU));
}

// Forwards the shared programming operation's progress to the bar.
class ProgressReporter final : public bios::UpdateReporter {
 public:
  // Events are dropped; only byte counts reach the bar, and they arrive on the worker thread.
  void report(bios::UpdateEvent, const std::string&) override {}
  void progress(std::uint32_t done, std::uint32_t total) override { onProgrammingProgress(done, total, nullptr); }
};

// Runs on its own thread with the targets moved in. Boards are written in order and the loop stops
// at the first result other than 1. Example: with three targets where the second's prepare returns
// 0, the second is not programmed, its EEPROM is recorded, the third is skipped and WM_KEYUP
// carries 0.
void programmingWorker(std::vector<ProgrammingTarget> targets, Hwnd page) {
  ProgressReporter reporter;
  int result = 1;
  for (std::size_t i = 0; i < targets.size() && result == 1; ++i) {
    // Each board after the first starts with an empty bar and a new scale.
    if (i > 0) resetProgress();
    ProgrammingTarget& target = targets[i];
    if (target.prepare) result = target.prepare(target.context);
    // A null programBoard in the config means the shared operation.
    const auto program = config().programBoard != nullptr ? config().programBoard : bios::programWithProgress;
    if (result == 1) result = program(target.context, reporter);
    if (result != 1 && target.context != nullptr) state().failedEeprom = target.context->eeprom;
  }
  // sendMessage blocks until the page has run endOfProgramming, so the worker ends only after
  // that. The cast through unsigned lets a negative result, such as -1, come back as -1 through
  // the page's cast to int.
  api().sendMessage(page, WM_KEYUP, static_cast<WPARAM>(static_cast<unsigned>(result)), 0);
}

// On failure the box gets a second paragraph only when the failed board's part was left
// unprotected, then Cancel is pressed; on success Next is pressed. Posting lets the press run
// after this handler returns.
void endOfProgramming(int result) {
  WizardState& s = state();
  Ui& ui = api();
  // The worker ends on its own once this message is handled; the sheet's
  // end waits for it.
  s.programmingResult = result;
  if (result != 1) {
    std::string message = text(config().failureText);
    if (s.failedEeprom != nullptr && ee::eeLeftUnprotected(s.failedEeprom) == 1)
      message += std::string("\n\n") + text(config().unprotectedText);
    showBox(message, MB_OK | MB_ICONERROR);
    ui.postMessage(s.sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  } else {
    ui.postMessage(s.sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
  }
}

// Closes through the sheet's own procedure, so restartRequested is set before the sheet ends.
void restartClicked(Hwnd) {
  state().restartRequested = true;
  api().sendMessage(state().sheet, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// The restart page's one link.
WizardLink gRestartLink;

}  // namespace

WizardState& state() { return stateObject(); }

// The worker is joined first so it cannot write fields while they are reset. The config pointer is
// left as it is.
void resetState() {
  WizardState& s = stateObject();
  if (s.worker.joinable()) s.worker.join();
  s.currentBoard = 0;
  s.companion = {};
  s.programmingInProgress = false;
  s.restartRequested = false;
  s.sheet = nullptr;
  s.previousSheetProc = nullptr;
  s.programmingPage = nullptr;
  s.progressUnit = 0;
  s.progressSteps = 0;
  s.failedEeprom = nullptr;
  s.programmingResult = 1;
}

const FrameConfig& config() { return gConfig != nullptr ? *gConfig : kNoConfig; }
// Only the pointer is kept, so the FrameConfig must outlive every use of config().
void setConfig(const FrameConfig* c) { gConfig = c; }

// An unknown id or a missing table gives "", so callers can pass the result on without a null
// check.
const char* text(unsigned id) {
  const char* t = config().text != nullptr ? config().text(id) : nullptr;
  return t != nullptr ? t : "";
}

// Every page gets the sheet's title and lParam 0. `described` must live until propertySheet
// returns because the header points into it.
INT_PTR runSheet(const FrameConfig& frame, std::span<const PageEntry> pages) {
  setConfig(&frame);
  Ui& ui = api();
  ui.setResources(frame.resources);
  const char* title = text(frame.titleText);
  std::vector<PropSheetPage> described;
  for (const PageEntry& p : pages) {
    PropSheetPage page;
    page.flags = PSP_USETITLE;
    page.templateId = p.dialogId;
    page.dlgProc = p.proc;
    page.title = title;
    page.lParam = 0;
    described.push_back(page);
  }
  PropSheetHeader header;
  // Wizard mode, pages given as an array, icon by resource id, no Apply button.
  header.flags = PSH_WIZARD | PSH_PROPSHEETPAGE | PSH_USEHICON | PSH_NOAPPLYNOW;
  header.parent = nullptr;
  header.iconId = frame.iconId;
  header.pages = described.data();
  header.pageCount = static_cast<UINT>(described.size());
  header.startPage = 0;
  const INT_PTR result = ui.propertySheet(header);
  // The worker has sent its last message before the sheet could close.
  WizardState& s = state();
  // Joined here so the next run, or resetState, finds no worker left over.
  if (s.worker.joinable()) s.worker.join();
  s.sheet = nullptr;
  return result;
}

// Meant to run once per sheet: a second call would subclass again and keep sheetProc as the
// previous procedure.
void setUpSheet(Hwnd page) {
  Ui& ui = api();
  WizardState& s = state();
  const Hwnd sheet = ui.getParent(page);
  s.sheet = sheet;
  s.previousSheetProc = ui.subclassWindow(sheet, sheetProc);

  Rect desktop, r;
  ui.getWindowRect(ui.getDesktopWindow(), &desktop);
  ui.getWindowRect(sheet, &r);
  // Example: a 1920-pixel-wide desktop and a 500-pixel-wide sheet give x = 710.
  ui.setWindowPos(sheet, (desktop.width() - r.width()) / 2, (desktop.height() - r.height()) / 2, 0, 0,
                  SWP_NOSIZE | SWP_NOZORDER);

  const Hwnd cancel = ui.getDlgItem(sheet, IDCANCEL);
  Rect button;
  // Read again because the move changed the sheet's screen position.
  ui.getWindowRect(sheet, &r);
  if (cancel != nullptr && ui.getWindowRect(cancel, &button)) {
    // The new bottom lies above the Cancel button by the gap that was below it. Example: sheet top
    // 100, bottom 500, button 440 to 470 gives a gap of 30, a bottom of 410 and a height of 310.
    const int bottom = button.top - (r.bottom - button.bottom);
    ui.setWindowPos(sheet, 0, 0, r.width(), bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
  }
  // Zero flags leave Back, Next and Finish all disabled; the pages move the sheet themselves.
  ui.postMessage(sheet, PSM_SETWIZBUTTONS, 0, 0);
  if (cancel != nullptr) ui.enableWindow(cancel, false);
}

// Both rectangles are in screen coordinates, so a page's rows line up with the sheet's gradient.
// The shadow goes down before the picture so the picture covers it.
void paintBackground(Hwnd page, Hdc dc) {
  Ui& ui = api();
  Rect band, clip;
  ui.getWindowRect(ui.getParent(page), &band);
  ui.getWindowRect(page, &clip);
  fillGradient(dc, band.top, band.bottom, clip.left, clip.top, clip.right, clip.bottom);
  drawPictureShadow(dc, placeholderRect(page, config().pictureId));
  drawSidePicture(page, dc, config().bitmapId, config().pictureId);
}

void paintText(Hwnd page, Hdc dc, int placeholderId, const char* t, int colorIndex, UINT format) {
  drawShadowText(dc, t, placeholderRect(page, placeholderId), colorIndex, true, format);
}

// `after` draws last, inside the same paint pair, so it lies on top of the texts.
void paintPage(Hwnd page, std::span<const PageText> texts, void (*after)(Hwnd, Hdc)) {
  Ui& ui = api();
  PaintStruct ps;
  Hdc dc = ui.beginPaint(page, &ps);
  paintBackground(page, dc);
  for (const PageText& t : texts) paintText(page, dc, t.id, t.text.c_str(), t.color, t.format);
  if (after != nullptr) after(page, dc);
  ui.endPaint(page, &ps);
}

int showBox(const std::string& message, UINT type) {
  return api().messageBox(nullptr, message.c_str(), text(config().titleText), type);
}

// Sets the cursor only over an active link; elsewhere the cursor is left as it is.
void trackLinks(std::span<const WizardLink> links, LPARAM lParam) {
  if (hitLink(links.data(), links.size(), lParam) != nullptr) api().setCursor(handCursor());
}

// Returns false when no active link is hit or the hit link has no action; the first match in table
// order wins.
bool clickLinks(Hwnd page, std::span<const WizardLink> links, LPARAM lParam) {
  const WizardLink* link = hitLink(links.data(), links.size(), lParam);
  if (link == nullptr || link->action == nullptr) return false;
  link->action(page);
  return true;
}

// Both messages return 1 even when no link was hit.
INT_PTR handleLinks(Hwnd page, UINT msg, LPARAM lParam, std::span<const WizardLink> links) {
  if (msg == WM_MOUSEMOVE) {
    trackLinks(links, lParam);
    return 1;
  }
  if (msg == WM_LBUTTONDOWN) {
    clickLinks(page, links, lParam);
    return 1;
  }
  return 0;
}

// The hit rectangle is relative to the page's window; a missing placeholder gives an empty
// rectangle.
WizardLink linkAt(Hwnd page, int placeholderId, unsigned textId, void (*action)(Hwnd), bool active) {
  WizardLink link;
  link.hit = placeholderRect(page, placeholderId);
  link.active = active;
  link.textId = textId;
  link.action = action;
  return link;
}

// Synchronous; the index is the page's position in runSheet's list.
void goToPage(int index) { api().sendMessage(state().sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0); }

// ---- Programming page ----------------------------------------------------------

INT_PTR programmingPageProc(Hwnd page, UINT msg, WPARAM w, LPARAM) {
  Ui& ui = api();
  WizardState& s = state();
  const FrameConfig& c = config();
  switch (msg) {
    // The page is recorded for the progress callback and marked busy so sheetProc refuses to
    // close. The targets are asked for here on the UI thread, and an earlier worker is joined
    // because assigning to a joinable std::thread terminates the program.
    case WM_INITDIALOG: {
      s.programmingPage = page;
      s.programmingInProgress = true;
      // Falls back when setUpSheet has not recorded this sheet.
      if (s.sheet == nullptr) s.sheet = ui.getParent(page);
      setSysMenu(s.sheet, false);
      s.progressUnit = 0;
      s.progressSteps = 0;
      s.failedEeprom = nullptr;
      std::vector<ProgrammingTarget> targets;
      if (c.programmingTargets != nullptr) targets = c.programmingTargets();
      if (s.worker.joinable()) s.worker.join();
      s.worker = std::thread(programmingWorker, std::move(targets), page);
      return 1;
    }
    case WM_PAINT: {
      const PageText texts[] = {
          {c.warningId, text(c.warningText), 2, DT_EXTERNALLEADING | DT_WORDBREAK},
          {c.busyId, text(c.busyText), 1, DT_EXTERNALLEADING | DT_WORDBREAK | DT_CENTER}};
      // The frame is drawn hollow around the bar's area; the bar itself is drawn by the progress
      // callback.
      paintPage(page, texts, [](Hwnd p, Hdc dc) { drawOutline(dc, placeholderRect(p, config().frameId), false); });
      return 1;
    }
    // The message carries the worker's result in WPARAM, not a key.
    case WM_KEYUP:
      endOfProgramming(static_cast<int>(w));
      return 1;
    default:
      return 0;
  }
}

// Runs on the worker thread and does nothing before the programming page exists.
void onProgrammingProgress(std::uint32_t done, std::uint32_t total, void*) {
  Ui& ui = api();
  WizardState& s = state();
  const Hwnd page = s.programmingPage;
  if (page == nullptr) return;
  // The first report of a board sets the scale. A report of zero bytes
  // cannot, and is passed over; a first report larger than the total makes
  // one step; the bar never grows past its width.
  if (s.progressUnit == 0) {
    if (done == 0) return;
    s.progressUnit = done;
    s.progressSteps = std::max<std::uint32_t>(total / done, 1);
  }
  const Rect bar = placeholderRect(page, config().barId);
  const int width = bar.width();
  // Example: a first report of 4096 of 65536 bytes gives a unit of 4096 and 16 steps; a later
  // 32768 is 8 steps, which fills 8 × 200 / 16 = 100 pixels of a 200-pixel bar. The 64-bit product
  // keeps wide bars from overflowing.
  const std::uint64_t steps = done / s.progressUnit;
  const int filled = static_cast<int>(std::min<std::uint64_t>(steps * static_cast<std::uint64_t>(width) /
                                                                  s.progressSteps,
                                                              static_cast<std::uint64_t>(width)));
  Hdc dc = ui.getDC(page);
  drawOutline(dc, {bar.left, bar.top, bar.left + filled, bar.bottom}, true);
  ui.releaseDC(page, dc);
  ui.reportProgress(width, filled);
}

// Called from the worker between boards. The scale is cleared even without a page, so the next
// board's first report sets its own.
void resetProgress() {
  Ui& ui = api();
  WizardState& s = state();
  s.progressUnit = 0;
  s.progressSteps = 0;
  const Hwnd page = s.programmingPage;
  if (page == nullptr) return;
  Hdc dc = ui.getDC(page);
  drawOutline(dc, placeholderRect(page, config().barId), false);
  ui.releaseDC(page, dc);
  // The repaint brings back the background and empty frame over the old fill.
  ui.redrawWindow(page, RDW_FRAME | RDW_UPDATENOW | RDW_INVALIDATE);
}

// ---- Restart page ---------------------------------------------------------------

INT_PTR restartPageProc(Hwnd page, UINT msg, WPARAM, LPARAM l) {
  Ui& ui = api();
  WizardState& s = state();
  const FrameConfig& c = config();
  switch (msg) {
    // Clearing the busy flag lets SC_CLOSE through sheetProc again; the sheet's frame is redrawn
    // so the returned close box shows.
    case WM_INITDIALOG:
      s.programmingInProgress = false;
      gRestartLink = linkAt(page, c.restartLinkId, c.restartLinkText, restartClicked);
      if (s.sheet == nullptr) s.sheet = ui.getParent(page);
      setSysMenu(s.sheet, true);
      ui.redrawWindow(s.sheet, RDW_FRAME | RDW_UPDATENOW | RDW_INVALIDATE);
      return 1;
    case WM_PAINT: {
      const PageText texts[] = {
          {c.restartTextId, text(c.restartText), 1, DT_EXTERNALLEADING | DT_WORDBREAK},
          {c.restartLinkId, text(c.restartLinkText), 2, DT_EXTERNALLEADING | DT_WORDBREAK | DT_RIGHT}};
      paintPage(page, texts);
      return 1;
    }
    default:
      // Mouse moves and presses go to the page's one link; other messages get the default
      // handling.
      return handleLinks(page, msg, l, {&gRestartLink, 1});
  }
}

// ---- Discovery window -------------------------------------------------------------

namespace {
DiscoveryWindow* gDiscovery = nullptr;
}

// Destruction waits until the dialog has ended.
DiscoveryWindow::~DiscoveryWindow() { join(); }

// The previous window's thread is joined first, and the state is cleared under the lock so an
// earlier close request cannot close the new window.
void DiscoveryWindow::open() {
  join();
  {
    std::lock_guard lock(mu_);
    window_ = nullptr;
    closeRequested_ = false;
  }
  gDiscovery = this;
  thread_ = std::thread([this] { run(); });
}

void DiscoveryWindow::run() {
  // Blocks this thread until the dialog ends; `this` reaches proc through WM_INITDIALOG's LPARAM.
  api().dialogBox(config().discoveryDialog, nullptr, proc, reinterpret_cast<LPARAM>(this));
  std::lock_guard lock(mu_);
  window_ = nullptr;  // a late close request finds no window to send to
}

// Safe from any thread. WM_CLOSE is sent outside the lock because proc's WM_INITDIALOG takes the
// same lock on the dialog thread.
void DiscoveryWindow::close() {
  Hwnd window = nullptr;
  {
    std::lock_guard lock(mu_);
    closeRequested_ = true;
    window = window_;
  }
  // Without a window yet, the window closes itself when it comes up.
  if (window != nullptr) api().sendMessage(window, WM_CLOSE, 0, 0);
}

void DiscoveryWindow::join() {
  if (thread_.joinable()) thread_.join();
}

INT_PTR DiscoveryWindow::proc(Hwnd window, UINT msg, WPARAM, LPARAM l) {
  Ui& ui = api();
  const FrameConfig& c = config();
  switch (msg) {
    // Static, so the object is known only from this message's LPARAM. Under the lock either
    // close() already asked, and the dialog ends at once, or close() will find the window and send
    // WM_CLOSE.
    case WM_INITDIALOG: {
      auto* self = reinterpret_cast<DiscoveryWindow*>(l);
      ++self->shown_;
      ui.sendMessage(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(ui.loadIcon(c.iconId)));
      Rect desktop, r;
      ui.getWindowRect(ui.getDesktopWindow(), &desktop);
      ui.getWindowRect(window, &r);
      ui.setWindowPos(window, (desktop.width() - r.width()) / 2, (desktop.height() - r.height()) / 2, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER);
      ui.setWindowLong(window, GWL_STYLE,
                       static_cast<long>(static_cast<std::uint32_t>(ui.getWindowLong(window, GWL_STYLE)) &
                                         ~WS_SYSMENU));
      ui.setWindowText(window, text(c.titleText));
      bool closeNow = false;
      {
        std::lock_guard lock(self->mu_);
        self->window_ = window;
        closeNow = self->closeRequested_;
      }
      if (closeNow) ui.endDialog(window, 0);
      return 1;
    }
    case WM_PAINT: {
      PaintStruct ps;
      Hdc dc = ui.beginPaint(window, &ps);
      Rect own;
      ui.getWindowRect(window, &own);
      fillGradient(dc, own.top, own.bottom, own.left, own.top, own.right, own.bottom);
      Rect r = placeholderRect(window, c.discoveryTextId);
      // Relative to the client area rather than the window's corner.
      Rect client;
      Point origin{0, 0};
      ui.getClientRect(window, &client);
      ui.clientToScreen(window, &origin);
      // Example: a 3-pixel border and a 22-pixel caption give an offset of (3, 25), so a
      // placeholder at (13, 45) from the window's corner is drawn at (10, 20).
      const int dx = origin.x - own.left, dy = origin.y - own.top;
      r = {r.left - dx, r.top - dy, r.right - dx, r.bottom - dy};
      drawShadowText(dc, text(c.discoveryText), r, 1, true, 0);
      ui.endPaint(window, &ps);
      return 1;
    }
    case WM_CLOSE:
      // Ending the dialog makes run() return and clear window_.
      ui.endDialog(window, 0);
      return 1;
    default:
      return 0;
  }
}

void WizardGatherClient::showBoardError(const std::string& message) { showBox(message, MB_OK | MB_ICONERROR); }

// ---- Restart ----------------------------------------------------------------------

bool simulatedMachine() {
  const char* machine = std::getenv(platform::kSimMachineVariable);
  return machine != nullptr && *machine != '\0';
}

// On real hardware the caller's function restarts the machine; on a simulated one the restart is
// reported to the ui layer and noted on standard error.
void carryOutRestart(void (*restartComputer)()) {
  if (!simulatedMachine()) {
    restartComputer();
    return;
  }
  api().reportRestart();
  constexpr std::string_view note = "restart requested: not carried out on a simulated machine\n";
  platform::platform().writeStderr(note.data(), note.size());
}

}  // namespace tvk::wizard
