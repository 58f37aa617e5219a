// The fix tools' frame: program entry with its boards, and the wizard's home
// and card selection pages on the shared frame with its programming and
// restart pages.
#include "fixtool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "deploy.h"
#include "discovery.h"
#include "card_sets.h"
#include "frame.h"
#include "platform.h"

namespace tvk::fixtool {

namespace {

using namespace tvk::ui;
using wizard::state;
using wizard::WizardLink;

// Pages of the sheet.
enum Page { kHomePage = 0, kCardPage = 1, kProgrammingPage = 2, kRestartPage = 3 };

// Placeholders every tool shares.
constexpr int kPicture = 2027;
constexpr int kTitle = 2009;
constexpr int kName = 2011;
constexpr int kSerialLabel = 2012;
constexpr int kSerial = 2013;
constexpr int kVersionLabel = 2015;
constexpr int kVersion = 2016;
constexpr int kState = 2019;
constexpr int kRule = 2020;

// Finding this mutex already present ends the run with the otherTool text and exit code 1, before
// the driver is bound.
constexpr const char* kMutexName = "TVK_FLASH_TOOLS_MUTEX_NAME";

// The tool being run and its boards.
struct Run {
  const ToolDefinition* tool = nullptr;
  // Slots 0 to count-1 hold the kept boards in the order they initialised; later slots stay empty.
  std::array<FixBoardRecordPtr, bios::kMaxBoards> boards{};
  std::uint32_t count = 0;
  // Set when any board's name lookup reports NoInitDat; the home page shows the noInitDat box when
  // it is set up.
  bool initDatMissing = false;
  bool optionEnabled = false;  // of the current board, as the home page shows it
  // Written by programBoard, from the worker that programs the board, and read by fixToolMain
  // after the wizard; it stays 1 when nothing is programmed.
  std::atomic<int> programmingResult{1};
};
Run gRun;

// texts and option dereference gRun.tool, so they work only once fixToolMain has set it.
const ToolTexts& texts() { return gRun.tool->texts; }
const OptionDefinition& option() { return gRun.tool->option; }
const char* text(unsigned id) { return wizard::text(id); }

// Null when currentBoard is past the kept boards, for instance with none kept, so callers check
// for it.
FixBoardRecord* current() {
  const std::uint32_t i = state().currentBoard;
  return i < gRun.count ? gRun.boards[i].get() : nullptr;
}

// ---- Boards ------------------------------------------------------------------------

int initRecord(hw::PciLocation location, FixBoardRecord& record) {
  // Returns 1 when the board is ready, 0 when no context can be made, else the failing result of
  // biosOpen or biosGetPins.
  record.location = location;
  // Looked up first so the error box can name a board that fails later; a missing init.dat only
  // sets a flag.
  if (bios::lookupBoardName(location, record.name, sizeof record.name, text(texts().defaultName)) ==
      bios::NameSource::NoInitDat)
    gRun.initDatMissing = true;
  record.bios = bios::biosNewContext();
  if (record.bios == nullptr) return 0;
  const int opened = bios::biosOpen(record.bios.get(), location);
  if (opened != 1) return opened;
  static_cast<void>(bios::biosGetIdentity(record.bios.get(), &record.identity));  // cannot fail on an open context
  std::uint32_t length = 0;
  const int pins = bios::biosGetPins(record.bios.get(), record.pins, sizeof record.pins, &length);
  if (pins != 1) return pins;
  // The serial number is the 16 bytes at offsets 12 to 27 of the PINS copy, copied without adding
  // a terminator.
  std::memcpy(record.serialNumber, record.pins + kSerialOffset, sizeof record.serialNumber);
  // The tool's hook runs last so it can read the PINS copy, as ostrelo's model class does with
  // byte 417.
  if (option().initRecord != nullptr) option().initRecord(record);
  return 1;
}

// Keeps the boards that initialise; a board that does not is shown in the
// error box and left out. Returns the last initialisation's result.
int gatherFixBoards(const hw::PciLocation* locations, std::uint32_t candidates, bios::GatherClient& client) {
  const bool waitWindow = candidates > 1;
  if (waitWindow) client.openWaitWindow();
  int last = 1;
  for (std::uint32_t i = 0; i < candidates && gRun.count < bios::kMaxBoards; ++i) {
    auto record = std::make_unique<FixBoardRecord>();  // value-initialised: zero-filled
    // Only the latest result survives: if the third of three candidates fails with 0, two boards
    // are kept yet 0 is returned; with no candidates 1 is returned.
    last = initRecord(locations[i], *record);
    if (last == 1) {
      gRun.boards[gRun.count++] = std::move(record);
    } else {
      const std::string_view name(record->name, strnlen(record->name, sizeof record->name));
      client.showBoardError(bios::boardErrorText(name, serialText(record->serialNumber), last, client.boardTexts()));
    }
  }
  if (waitWindow) client.closeWaitWindow();
  return last;
}

void releaseBoards() {
  for (auto& record : gRun.boards) record.reset();
  gRun.count = 0;
}

// ---- Home page ---------------------------------------------------------------------

std::array<WizardLink, 2> gHomeLinks{};

void goToCardPage(Hwnd) { wizard::goToPage(kCardPage); }

int boxOnPage(Hwnd page, const std::string& message, UINT type) {
  return api().messageBox(page, message.c_str(), text(texts().title), type);
}

// The direction comes from optionEnabled as WM_SHOWWINDOW last set it; only the record's PINS copy
// is changed, and the programming page writes it to the board.
void switchOption(Hwnd page) {
  FixBoardRecord* r = current();
  if (r == nullptr) return;
  const OptionDefinition& o = option();
  std::uint8_t& value = r->pins[o.byte];
  const bool enabling = !gRun.optionEnabled;
  if (enabling) {
    // A refusal names the minimum version between the gateStart and gateEnd texts and closes the
    // whole sheet.
    if (const auto minimum = gateRejection(o, r->identity.productId, r->identity.version, r->modelClass)) {
      boxOnPage(page, std::string(text(texts().gateStart)) + text(*minimum) + text(texts().gateEnd),
                MB_OK | MB_ICONWARNING);
      api().sendMessage(state().sheet, WM_SYSCOMMAND, SC_CLOSE, 0);
      return;
    }
  }
  // Any answer but Yes leaves the byte untouched. Example for lirenza: 0x01 while enabling becomes
  // 0x41, then the programming page follows.
  if (boxOnPage(page, text(o.confirmationFor(value, enabling)), MB_YESNO | MB_ICONWARNING) != IDYES) return;
  value = o.switched(value, enabling);
  wizard::goToPage(kProgrammingPage);
}

void setHomeLinks(Hwnd page) {
  const HomeLayout& home = gRun.tool->home;
  // The first link's text is set by WM_SHOWWINDOW to match the board; the second is active only
  // with more than one kept board.
  gHomeLinks[0] = wizard::linkAt(page, home.link1, texts().enableLink, switchOption);
  gHomeLinks[1] = wizard::linkAt(page, home.link2, texts().selectAnother, goToCardPage, gRun.count > 1);
}

INT_PTR homePageProc(Hwnd page, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG:
      if (gRun.initDatMissing) wizard::showBox(text(texts().noInitDat), MB_OK | MB_ICONINFORMATION);
      state().currentBoard = 0;
      setHomeLinks(page);
      wizard::setUpSheet(page);
      return 1;
    case WM_SHOWWINDOW: {
      const FixBoardRecord* r = current();
      // Recomputed on every show, so after the card page picks another board the state and link
      // follow that board.
      gRun.optionEnabled = r != nullptr && option().enabled(r->pins[option().byte]);
      if (w != 0) gHomeLinks[0].textId = gRun.optionEnabled ? texts().disableLink : texts().enableLink;
      api().redrawWindow(page, RDW_INVALIDATE | RDW_UPDATENOW);
      return 1;
    }
    case WM_PAINT: {
      const FixBoardRecord* r = current();
      if (r == nullptr) return 0;
      const ToolTexts& t = texts();
      const HomeLayout& home = gRun.tool->home;
      std::vector<wizard::PageText> painted{{kTitle, text(t.information)},
                                            {kName, std::string(r->name, strnlen(r->name, sizeof r->name))},
                                            {kSerialLabel, text(t.serialLabel)},
                                            {kSerial, serialText(r->serialNumber)},
                                            {kVersionLabel, text(t.versionLabel)},
                                            {kVersion, versionLine(r->identity)}};
      if (home.heading != 0) painted.push_back({home.heading, text(t.heading)});
      painted.push_back({home.optionLabel, text(t.optionLabel)});
      painted.push_back({kState, text(gRun.optionEnabled ? t.enabled : t.disabled)});
      painted.push_back({kRule, text(t.rule)});
      painted.push_back({home.select, text(t.select)});
      // Same order as gHomeLinks: entry 0 is link1, entry 1 link2; inactive links are not painted.
      const int linkIds[] = {home.link1, home.link2};
      for (std::size_t i = 0; i < gHomeLinks.size(); ++i)
        if (gHomeLinks[i].active) painted.push_back({linkIds[i], text(gHomeLinks[i].textId), 2});
      wizard::paintPage(page, painted);
      return 1;
    }
    default:
      return wizard::handleLinks(page, msg, l, gHomeLinks);
  }
}

// ---- Card selection ------------------------------------------------------------------

constexpr int kCardTitle = 2100;
constexpr std::array<int, 5> kItemIds = {2101, 2102, 2103, 2104, 2105};
constexpr int kCardBack = 2106;
// More than five boards are shown five at a time.
wizard::CardSets gCards;

INT_PTR cardPageProc(Hwnd page, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG:
      gCards.init(page, kItemIds, kCardBack, kCardTitle);
      return 1;
    case WM_SHOWWINDOW:
      if (w != 0) gCards.rewind();
      return 1;
    case WM_PAINT: {
      std::vector<wizard::PageText> painted{{kCardTitle, text(texts().cardTitle)}};
      // Items are numbered from 1: the board at index first()+i is labelled first()+i+1.
      for (std::uint32_t i = 0; i < gCards.shown(gRun.count); ++i)
        painted.push_back({kItemIds[i], wizard::cardItemText(gCards.first() + i + 1, gRun.boards[gCards.first() + i]->name,
                                                               serialText(gRun.boards[gCards.first() + i]->serialNumber)), 2});
      painted.push_back({kCardBack, text(texts().back), 2});
      // The turn text is drawn only when the boards need more than one set.
      wizard::paintPage(page, painted, [](Hwnd, Hdc dc) {
        if (gCards.severalSets(gRun.count))
          wizard::drawShadowText(dc, text(gCards.turnText(gRun.count, texts().moreCards, texts().firstCards)),
                                 gCards.turnRect(), 2, true, 0);
      });
      return 1;
    }
    case WM_MOUSEMOVE:
      gCards.track(gRun.count, l);
      return 1;
    case WM_LBUTTONDOWN: {
      std::uint32_t item = 0;
      // An item makes that board current; an item or Back returns to the home page, whose
      // WM_SHOWWINDOW re-reads that board's option state.
      const wizard::CardSets::Hit hit = gCards.press(page, gRun.count, l, &item);
      // No companion is looked for: a fix tool writes one chip.
      if (hit == wizard::CardSets::Hit::Item) state().currentBoard = item;
      if (hit == wizard::CardSets::Hit::Item || hit == wizard::CardSets::Hit::Back) wizard::goToPage(kHomePage);
      return 1;
    }
    default:
      return 0;
  }
}

// ---- Programming -------------------------------------------------------------------

// The worker writes the edited copy into the board's context, then programs
// the board.
std::vector<wizard::ProgrammingTarget> programmingTargets() {
  std::vector<wizard::ProgrammingTarget> targets;
  FixBoardRecord* r = current();
  if (r == nullptr) return targets;
  const std::uint8_t* pins = r->pins;
  // The lambda holds a pointer into the record's PINS copy, so the whole 1024-byte copy as
  // switchOption left it is written; the record lives until releaseBoards, after the wizard.
  targets.push_back({r->bios.get(), [pins](bios::BiosContext* context) {
                       return bios::biosSetPins(context, pins, static_cast<std::uint32_t>(kPinsCopySize));
                     }});
  return targets;
}

int programBoard(bios::BiosContext* context, bios::UpdateReporter& reporter) {
  // Kept for fixToolMain, which then makes the exit code 0 for any value but 1.
  const int result = bios::programWithProgress(context, reporter);
  gRun.programmingResult = result;
  return result;
}

wizard::FrameConfig frameConfig(const ToolDefinition& tool) {
  const ToolTexts& t = tool.texts;
  wizard::FrameConfig f;
  f.text = tool.loadString;
  f.resources = tool.resources;
  f.titleText = t.title;
  f.iconId = 1032;
  f.bitmapId = 1006;
  f.pictureId = kPicture;
  f.handCursorId = 130;
  f.discoveryDialog = 1035;
  f.discoveryTextId = 2028;
  f.discoveryText = t.retrieving;
  f.programmingPage = kProgrammingPage;
  f.warningId = 2023;
  f.warningText = t.warning;
  f.busyId = 2024;
  f.busyText = t.busy;
  f.frameId = 2025;
  f.barId = 2026;
  f.failureText = t.failure;
  f.unprotectedText = t.unprotected;
  f.programmingTargets = programmingTargets;
  f.programBoard = programBoard;
  f.restartTextId = 2025;
  f.restartText = t.restart;
  f.restartLinkId = 2026;
  f.restartLinkText = t.restartLink;
  return f;
}

void runWizard(const wizard::FrameConfig& config) {
  // Without windows a single line goes to stderr and no page runs.
  if (!api().canShowWindows()) {
    const std::string line = std::string(gRun.tool->programName) +
                             ": the wizard needs a desktop (Windows, or a display on Linux) or a script "
                             "(TVK_UI_SCRIPT, see docs/wizard-scripts.md)\n";
    platform::platform().writeStderr(line.data(), line.size());
    return;
  }
  wizard::resetState();
  // Entries follow the Page enum, whose values goToPage and the frame's programmingPage are given.
  const wizard::PageEntry pages[] = {{1021, homePageProc},
                                     {1036, cardPageProc},
                                     {1022, wizard::programmingPageProc},
                                     {1023, wizard::restartPageProc}};
  wizard::runSheet(config, pages);
}

// Releases the driver package and asks the system to restart.
void restartComputer() {
  auto& os = platform::platform();
  platform::OsVersion version;
  // Nothing is done, not even unbinding, when the version cannot be read.
  if (!os.versionInfo(&version)) return;
  hw::unbindAndCleanUp();
  // The shutdown privilege is raised only on NT platforms and dropped again after the reboot
  // request.
  if (version.platformId == platform::kPlatformWin32Nt) os.setShutdownPrivilege(true);
  os.requestReboot();
  if (version.platformId == platform::kPlatformWin32Nt) os.setShutdownPrivilege(false);
}

void showNote(const std::string& note) {
  if (note.empty()) return;
  const std::string line = note + "\n";
  platform::platform().writeStderr(line.data(), line.size());
}

}  // namespace

std::optional<unsigned> gateRejection(const OptionDefinition& option, const char* productId, std::uint32_t version,
                                      std::uint8_t modelClass) {
  // Major sits in bits 20 to 27, minor in bits 10 to 17: 0x00100C00 is 1.3.
  const unsigned major = (version >> 20) & 0xFF;
  const unsigned minor = (version >> 10) & 0xFF;
  // The first row matching product and model class decides; a product with no row, or a class of 8
  // or more, is never refused.
  for (const GateRow& row : option.gate) {
    if (std::strcmp(row.productId, productId) != 0) continue;
    if (modelClass >= 8 || (row.modelClasses & (1u << modelClass)) == 0) continue;
    // Major 0, or major 1 below the row's minor, is refused; major 2 and up passes. Lirenza's R40
    // row needs 1.5, so 1.3 returns 405.
    if (major == 0 || (major == 1 && minor < row.minimumMinor)) return row.text;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string serialText(const char (&serial)[16]) { return std::string(serial, strnlen(serial, sizeof serial)); }

std::string versionLine(const bios::BiosIdentity& identity) {
  char line[128];
  const std::uint32_t v = identity.version;
  // The low byte is printed after the dash and the label is bounded by its field; 0x00101403 gives
  // "1.5 - 3 " followed by the label.
  std::snprintf(line, sizeof line, "%d.%d - %d %.*s", static_cast<int>((v >> 20) & 0xFF),
                static_cast<int>((v >> 10) & 0xFF), static_cast<int>(v & 0xFF),
                static_cast<int>(sizeof identity.versionLabel), identity.versionLabel);
  return line;
}

int fixToolMain(const ToolDefinition& tool) {
  auto& os = platform::platform();
  gRun.tool = &tool;
  gRun.programmingResult = 1;
  const ToolTexts& t = tool.texts;
  const wizard::FrameConfig config = frameConfig(tool);
  // The frame holds a pointer to this local config until it is cleared before returning.
  wizard::setConfig(&config);
  api().setResources(tool.resources);

  int exitCode = 0;
  bool driverBound = false;
  bool alreadyExists = false;
  platform::Handle mutex = os.createMutex(kMutexName, &alreadyExists);
  // Each outcome sets its own exit code: 1 for another holder of the mutex or no board found, 0
  // for a driver that cannot be bound.
  if (alreadyExists) {
    // Before any window: the system's box, which needs no script.
    os.messageBox(text(t.title), text(t.otherTool));
    showNote(os.mutexHolderNote(kMutexName));
    exitCode = 1;
  } else if (hw::deployAndBind() == 0) {
    os.messageBox(text(t.title), text(t.noDriver));
    showNote(os.objectFolderNote());
    exitCode = 0;
  } else {
    driverBound = true;
    hw::PciLocation locations[bios::kMaxBoards] = {};
    std::uint32_t candidates = 0;
    if (!bios::scanBoards(locations, &candidates)) {
      wizard::showBox(text(t.noBoard), MB_OK | MB_ICONERROR);
      exitCode = 1;
    } else {
      wizard::WizardGatherClient client(
          bios::BoardTexts{text(t.defaultName), text(t.serialLabel), text(t.noInformation), text(t.badPins)});
      // The wizard runs only when a board was kept; the exit code starts as the last
      // initialisation's result.
      exitCode = gatherFixBoards(locations, candidates, client);
      if (gRun.count > 0) runWizard(config);
      // A board that could not be written is never reported as success.
      if (gRun.programmingResult != 1) exitCode = 0;
    }
    releaseBoards();
  }

  if (driverBound) hw::unbindAndCleanUp();
  if (mutex != nullptr) os.closeHandle(mutex);
  // A requested restart comes last, after the driver is unbound and the mutex closed;
  // restartComputer unbinds again itself.
  if (state().restartRequested) wizard::carryOutRestart(restartComputer);
  exitCode = api().finish(exitCode);
  wizard::setConfig(nullptr);
  return exitCode;
}

}  // namespace tvk::fixtool
