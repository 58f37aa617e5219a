// The utility's wizard: the home page (board information, readme, backup,
// update from a file), card selection and the TV output standard page, on
// the shared frame with its programming and restart pages.
#include "wizard.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bios_update.h"
#include "discovery.h"
#include "entry.h"
#include "card_sets.h"
#include "frame.h"
#include "image_layout.h"
#include "platform.h"
#include "ui.h"

namespace tvk::quellar {

// Supplies the generated resources that frameConfig stores and prepareWizard installs through
// api().setResources.
const ui::Resources& resources();  // generated from the resource script

// Declared ahead of the home page so that rebuildHomeLinks can name it as the third link's action;
// it is defined further down.
void updateFromFile(ui::Hwnd page);

namespace {

using namespace tvk::ui;
using wizard::showBox;
using wizard::state;
using wizard::WizardLink;

// Pages of the sheet.
enum Page { kHomePage = 0, kCardPage = 1, kTvPage = 2, kProgrammingPage = 3, kRestartPage = 4 };

// Placeholders shared by several dialogs.
constexpr int kPicture = 1015;
constexpr int kTitle = 1002;
constexpr int kName = 1004;
constexpr int kSerialLabel = 1005;
constexpr int kSerial = 1006;
constexpr int kValueLabel = 1007;
constexpr int kValue = 1008;
constexpr int kRule = 1010;
constexpr int kSelect = 1009;
constexpr int kBack = 1106;

// Size of the staging array in chooseStandard, into which the board's gathered product information
// is copied before the TV standard is changed.
constexpr std::uint32_t kPinsCopySize = 1024;

// Yields null while currentBoard does not index a gathered board, for example when the table is
// empty. Every caller in this file checks for null before using the record.
bios::BoardRecord* current() {
  bios::BoardTable& boards = bios::boardTable();
  const std::uint32_t i = state().currentBoard;
  return i < boards.count ? boards.boards[i].get() : nullptr;
}

// Linear search by PCI location that returns the first match or null. Used to turn the companion's
// location into a record for programming and updating.
bios::BoardRecord* recordAt(bios::PciLocation location) {
  bios::BoardTable& boards = bios::boardTable();
  for (std::uint32_t i = 0; i < boards.count; ++i)
    if (boards.boards[i]->location == location) return boards.boards[i].get();
  return nullptr;
}

std::string serialText(const bios::BoardRecord& r) {
  // The serial field need not end with a terminator; strnlen stops at the field's size, so a
  // full-width serial keeps all of its bytes and nothing past the field is read.
  return std::string(r.serialNumber, strnlen(r.serialNumber, sizeof r.serialNumber));
}

// An empty string when the current folder cannot be read. proposedBiosFile then proposes nothing,
// and the file dialogs get an empty start folder.
std::string currentFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// Major, minor and build as the wizard shows them.
int major(std::uint32_t v) { return static_cast<int>((v >> 20) & 0xFF); }
// Bits 10 to 17. For v = 0x100C05 this gives major 1 (bits 20 to 27), minor 3 and build 5, shown
// as "1.3 - 5". Bits 8 and 9 appear in no part.
int minor(std::uint32_t v) { return static_cast<int>((v >> 10) & 0xFF); }
int build(std::uint32_t v) { return static_cast<int>(v & 0xFF); }

// Set before the flash read in createBackup and before the file search in updateFromFile.
void setWaitCursor() { api().setCursor(api().loadCursor(IDC_WAIT)); }

using PaintedText = wizard::PageText;
using wizard::paintPage;

// The board's name, serial number and one labelled value, as the home and
// TV pages show them.
std::vector<PaintedText> boardTexts(const bios::BoardRecord& r, unsigned valueLabel, const std::string& value) {
  // The third field is the paint style passed to paintPage: labels and values here use 1, and the
  // link texts on the pages use 2.
  return {{kTitle, text(300), 1},         {kName, r.name, 1},      {kSerialLabel, text(403), 1},
          {kSerial, serialText(r), 1},    {kValueLabel, text(valueLabel), 1}, {kValue, value, 1}};
}

// ---- Home page ------------------------------------------------------------------

constexpr int kEepromLabel = 1017;
constexpr int kEeprom = 1018;
// Slots 0 to 2 always hold readme, backup and update. Slots 3 and 4 are filled by rebuildHomeLinks
// according to TV output and the number of boards.
constexpr std::array<int, 5> kHomeLinkIds = {1013, 1011, 1012, 1014, 1016};
// Rebuilt when the dialog is created and each time it is shown, and read by the paint and link
// handlers.
std::array<WizardLink, 5> gHomeLinks{};

std::string biosLine(const bios::BoardRecord& r) {
  // A board whose product id is empty shows the fallback text 6 instead of a version line.
  if (r.identity.productId[0] == '\0') return text(6);
  char line[128];
  const std::uint32_t v = r.identity.version;
  std::snprintf(line, sizeof line, "%s, version %d.%d - %d %s", r.identity.productId, major(v), minor(v), build(v),
                r.identity.versionLabel);
  return line;
}

std::string eepromLine(const bios::BoardRecord& r) {
  // The part size is in bytes and is shown in whole KBytes, so 131072 gives "128 KBytes".
  if (r.flashInfo.partName[0] == '\0') return text(6);
  char line[128];
  std::snprintf(line, sizeof line, "%s, %d KBytes", r.flashInfo.partName.data(),
                static_cast<int>(r.flashInfo.partSize / 1024));
  return line;
}

void showReadme(Hwnd page) {
  // ShellExecute reports failure with a value of 32 or less, and then the error box with text 112
  // appears.
  if (api().shellExecute(page, "open", "readme.txt", nullptr, nullptr, SW_SHOWDEFAULT) <= 32)
    showBox(text(112), MB_OK | MB_ICONERROR);
}

void createBackup(Hwnd page) {
  setWaitCursor();
  bios::BoardRecord* r = current();
  if (r == nullptr) return;
  // Sized to the whole part. A part size of zero gives an empty buffer, which takes the error path
  // without any read.
  std::vector<std::uint8_t> flash(r->flashInfo.partSize);
  if (flash.empty() || bios::biosReadFlash(r->bios.get(), flash.data(), static_cast<std::uint32_t>(flash.size())) != 1) {
    showBox(text(106), MB_OK | MB_ICONERROR);
    return;
  }
  char file[256];
  const std::uint32_t v = r->identity.version;
  // The default name leaves out the build. Version 1.3 with label "A" gives
  // "<product>-13A_bak.bin".
  std::snprintf(file, sizeof file, "%s-%d%d%s_bak.bin", r->identity.productId, major(v), minor(v),
                r->identity.versionLabel);
  const std::string folder = currentFolder();
  OpenFileName ofn;
  ofn.owner = page;
  // Each filter entry ends with an embedded terminator, and the literal's implicit one makes the
  // closing double terminator.
  ofn.filter = "Binary\0*.BIN\0";
  ofn.filterIndex = 1;
  ofn.file = file;
  ofn.fileSize = sizeof file;
  ofn.initialDir = folder.c_str();
  ofn.flags = OFN_OVERWRITEPROMPT;
  // Cancelling the dialog writes nothing and shows no box. On success, file holds the chosen path.
  if (!api().getSaveFileName(&ofn)) return;
  // The file takes the place of an earlier one only when complete.
  platform::FileProblem problem;
  // Each of the three results shows its own box, and only Written is reported as a success.
  switch (platform::replaceFileWith(file, flash.data(), flash.size(), &problem)) {
    case platform::ReplaceResult::NotCreated: showBox(text(107), MB_OK | MB_ICONERROR); break;
    case platform::ReplaceResult::NotWritten: showBox(text(105), MB_OK | MB_ICONERROR); break;
    case platform::ReplaceResult::Written: showBox(text(200), MB_OK | MB_ICONINFORMATION); break;
  }
}

void goToTvPage(Hwnd) { wizard::goToPage(kTvPage); }
void goToCardPage(Hwnd) { wizard::goToPage(kCardPage); }

// Every slot is first reset: the first three are active, and slots 3 and 4 are inactive with no
// action. Then TV output plus two or more selectable boards puts TV in slot 3 and card choice in
// slot 4. TV alone puts TV in slot 3, several boards alone put card choice in slot 3, and with
// neither both slots stay inactive.
void rebuildHomeLinks(Hwnd page) {
  const bios::BoardRecord* r = current();
  const bool tv = r != nullptr && r->hasTvOutput != 0;
  const bool several = bios::boardTable().selectableCount >= 2;
  void (*actions[])(Hwnd) = {showReadme, createBackup, updateFromFile, nullptr, nullptr};
  const unsigned texts[] = {411, 412, 414, 0, 0};
  for (std::size_t i = 0; i < gHomeLinks.size(); ++i)
    gHomeLinks[i] = wizard::linkAt(page, kHomeLinkIds[i], texts[i], actions[i], i < 3);
  if (tv) {
    gHomeLinks[3] = wizard::linkAt(page, kHomeLinkIds[3], 415, goToTvPage);
    if (several) gHomeLinks[4] = wizard::linkAt(page, kHomeLinkIds[4], 413, goToCardPage);
  } else if (several) {
    gHomeLinks[3] = wizard::linkAt(page, kHomeLinkIds[3], 413, goToCardPage);
  }
}

INT_PTR homePageProc(Hwnd page, UINT msg, WPARAM, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG:
      if (bios::boardTable().initDatMissing) showBox(text(113), MB_OK | MB_ICONINFORMATION);
      // The initial board must be chosen before the links are built, because they depend on the
      // current board's TV output.
      state().currentBoard = bios::selectInitialBoard();
      rebuildHomeLinks(page);
      wizard::setUpSheet(page);
      return 1;
    case WM_SHOWWINDOW:
      // Rebuilding on each show picks up a board chosen on the card page, whose TV output may
      // differ.
      rebuildHomeLinks(page);
      return 1;
    case WM_PAINT: {
      const bios::BoardRecord* r = current();
      if (r == nullptr) return 0;
      std::vector<PaintedText> texts = boardTexts(*r, 404, biosLine(*r));
      texts.push_back({kEepromLabel, text(405), 1});
      texts.push_back({kEeprom, eepromLine(*r), 1});
      texts.push_back({kRule, text(406), 1});
      texts.push_back({kSelect, text(407), 1});
      for (std::size_t i = 0; i < gHomeLinks.size(); ++i)
        if (gHomeLinks[i].active) texts.push_back({kHomeLinkIds[i], text(gHomeLinks[i].textId), 2});
      paintPage(page, texts);
      return 1;
    }
    default:
      return wizard::handleLinks(page, msg, l, gHomeLinks);
  }
}

// ---- Card selection -------------------------------------------------------------------

constexpr int kCardTitle = 1100;
// The six item slots. The back placeholder kBack is handled separately by the card sets.
constexpr std::array<int, 6> kItemIds = {1101, 1102, 1103, 1104, 1105, 1107};
// More than six selectable boards are shown six at a time.
wizard::CardSets gCards;

// The argument indexes the selectable list, not the board table, and values out of range are
// ignored. The topology is scanned again so that state().companion matches the new board;
// programmingTargets and updateFromFile both read it.
void selectCard(std::uint32_t selectable) {
  bios::BoardTable& boards = bios::boardTable();
  if (selectable >= boards.selectableCount) return;
  state().currentBoard = boards.selectable[selectable];
  bios::BoardTopology topology;
  bios::scanTopology(&topology);
  bios::findCompanion(topology, boards.boards[state().currentBoard]->location, &state().companion);
}

INT_PTR cardPageProc(Hwnd page, UINT msg, WPARAM w, LPARAM l) {
  const std::uint32_t total = bios::boardTable().selectableCount;
  switch (msg) {
    case WM_INITDIALOG:
      gCards.init(page, kItemIds, kBack, kCardTitle);
      return 1;
    case WM_SHOWWINDOW:
      // A nonzero wParam means the page is being shown, so each visit starts again at the first
      // set of cards.
      if (w != 0) gCards.rewind();
      return 1;
    case WM_PAINT: {
      bios::BoardTable& boards = bios::boardTable();
      std::vector<PaintedText> texts{{kCardTitle, text(514), 1}};
      // Items are numbered from 1 across all sets, so a set that starts at selectable 6 shows
      // number 7 in its first slot.
      for (std::uint32_t i = 0; i < gCards.shown(total); ++i) {
        const std::uint32_t selectable = gCards.first() + i;
        texts.push_back({kItemIds[i], wizard::cardItemText(selectable + 1, boards.boards[boards.selectable[selectable]]->name,
                                                       serialText(*boards.boards[boards.selectable[selectable]])), 2});
      }
      texts.push_back({kBack, text(515), 2});
      // The turn text is drawn only when the boards do not fit in one set, and turnText picks
      // between texts 517 and 518.
      paintPage(page, texts, [](Hwnd, Hdc dc) {
        const std::uint32_t n = bios::boardTable().selectableCount;
        if (gCards.severalSets(n))
          wizard::drawShadowText(dc, text(gCards.turnText(n, 517, 518)), gCards.turnRect(), 2, true, 0);
      });
      return 1;
    }
    case WM_MOUSEMOVE:
      gCards.track(total, l);
      return 1;
    case WM_LBUTTONDOWN: {
      std::uint32_t item = 0;
      // On an item hit, press stores its selectable index in item. The board is selected and the
      // wizard returns home, where the links are rebuilt.
      switch (gCards.press(page, total, l, &item)) {
        case wizard::CardSets::Hit::Item:
          selectCard(item);
          wizard::goToPage(kHomePage);
          break;
        case wizard::CardSets::Hit::Back: wizard::goToPage(kHomePage); break;
        default: break;
      }
      return 1;
    }
    default:
      return 0;
  }
}

// ---- TV output standard -------------------------------------------------------------------

constexpr int kNtsc = 1013;
constexpr int kPal = 1011;
std::array<WizardLink, 3> gTvLinks{};

// The product information is copied before the confirmation, so the staging copy reflects the
// record as gathered. Answering No leaves the board untouched; on success the programming page
// takes over.
void chooseStandard(bool pal) {
  bios::BoardRecord* r = current();
  if (r == nullptr) return;
  // The staging copy: the board's product information as gathered, with
  // the chosen standard.
  std::array<std::uint8_t, kPinsCopySize> staging;
  std::copy(std::begin(r->pins), std::end(r->pins), staging.begin());
  if (showBox(text(301), MB_YESNO | MB_ICONWARNING) != IDYES) return;
  if (bios::setTvOutputStandard(r->bios.get(), staging, pal) != 1) {
    showBox(text(110), MB_OK | MB_ICONERROR);
    return;
  }
  wizard::goToPage(kProgrammingPage);
}

void chooseNtsc(Hwnd) { chooseStandard(false); }
void choosePal(Hwnd) { chooseStandard(true); }
void tvBack(Hwnd) { wizard::goToPage(kHomePage); }

INT_PTR tvPageProc(Hwnd page, UINT msg, WPARAM, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG:
      // Built once when the dialog is created. The back link uses the same placeholder id as the
      // card page's back item.
      gTvLinks = {wizard::linkAt(page, kNtsc, 422, chooseNtsc), wizard::linkAt(page, kPal, 423, choosePal),
                  wizard::linkAt(page, kBack, 515, tvBack)};
      return 1;
    case WM_PAINT: {
      const bios::BoardRecord* r = current();
      if (r == nullptr) return 0;
      // The low bit of the TV standard byte selects the shown value: 1 shows text 409 (PAL) and 0
      // shows text 410 (NTSC).
      const bool pal = (r->pins[bios::kTvStandardByte] & 1) != 0;
      std::vector<PaintedText> texts = boardTexts(*r, 408, text(pal ? 409 : 410));
      texts.push_back({kRule, text(406), 1});
      texts.push_back({kSelect, text(416), 1});
      texts.push_back({kNtsc, text(422), 2});
      texts.push_back({kPal, text(423), 2});
      texts.push_back({kBack, text(515), 2});
      paintPage(page, texts);
      return 1;
    }
    default:
      return wizard::handleLinks(page, msg, l, gTvLinks);
  }
}

// ---- Programming -------------------------------------------------------------------------

std::vector<wizard::ProgrammingTarget> programmingTargets() {
  // The frame programs the current board first and then the companion, if its location is nonzero
  // and found among the gathered boards. The list is empty when there is no current board.
  std::vector<wizard::ProgrammingTarget> targets;
  bios::BoardRecord* r = current();
  if (r == nullptr) return targets;
  targets.push_back({r->bios.get(), {}});
  if (state().companion.location != 0)
    if (bios::BoardRecord* companion = recordAt(state().companion.location))
      targets.push_back({companion->bios.get(), {}});
  return targets;
}

const wizard::FrameConfig& frameConfig() {
  // Built on the first call only, so the pointer handed to setConfig and the object passed to
  // runSheet are the same.
  static const wizard::FrameConfig c = [] {
    wizard::FrameConfig f;
    f.text = text;
    f.resources = &resources();
    f.titleText = 1;
    f.iconId = 107;
    f.bitmapId = 114;
    f.pictureId = kPicture;
    f.handCursorId = 130;
    f.discoveryDialog = 119;
    f.discoveryTextId = 1016;
    f.discoveryText = 516;
    f.programmingPage = kProgrammingPage;
    // Ids 1008 and 1009 are the same placeholders as kValue and kSelect, reused on the programming
    // dialog.
    f.warningId = 1008;
    f.warningText = 509;
    f.busyId = 1009;
    f.busyText = 512;
    f.frameId = 1024;
    f.barId = 1025;
    f.failureText = 110;
    f.unprotectedText = 117;
    f.programmingTargets = programmingTargets;
    f.restartTextId = 1026;
    f.restartText = 511;
    f.restartLinkId = 1027;
    f.restartLinkText = 510;
    return f;
  }();
  return c;
}

}  // namespace

// ---- Update from a file ----------------------------------------------------------------------

namespace {

// What the shared file operations report, as the wizard's boxes.
class WizardUpdateReporter final : public bios::UpdateReporter {
 public:
  // Only a file that cannot be opened adds the detail after text 109. Tail events show nothing,
  // and the update goes on.
  void report(bios::UpdateEvent event, const std::string& detail) override {
    switch (event) {
      case bios::UpdateEvent::FileNotOpened:
        showBox(std::string(text(109)) + " " + detail, MB_OK | MB_ICONERROR);
        break;
      case bios::UpdateEvent::FileInvalid: showBox(text(108), MB_OK | MB_ICONERROR); break;
      case bios::UpdateEvent::FileForOtherChip: showBox(text(111), MB_OK | MB_ICONERROR); break;
      case bios::UpdateEvent::TailNotTaken:
      case bios::UpdateEvent::TailMirrorNotTaken: break;  // the update goes on with the board's own block
    }
  }
};

// Keeps a file in a record's file buffer, padded with 0xFF.
void keepFile(bios::BoardRecord& r, const bios::BiosFile& file) {
  // Filling first leaves every byte past the file at 0xFF. A file longer than the buffer is cut to
  // the buffer's size, while fileLength still takes the file's own length.
  std::fill(std::begin(r.fileImage), std::end(r.fileImage), std::uint8_t{0xFF});
  const std::size_t n = std::min(file.bytes.size(), sizeof r.fileImage);
  std::copy_n(file.bytes.begin(), n, r.fileImage);
  r.fileLength = file.length();
}

}  // namespace

// Names are tried from 99 downwards, and with a label from letter Z to A for each number, so the
// first one that exists is returned. With label "A", R40-13AA.bin is found before R40-12AZ.bin.
// The error_code overload counts unreadable entries as missing.
std::string proposedBiosFile(const char* productId, const char* label, const std::string& folder) {
  if (folder.empty()) return {};
  namespace fs = std::filesystem;
  char name[64];
  for (int d1 = 9; d1 >= 0; --d1)
    for (int d2 = 9; d2 >= 0; --d2) {
      if (label[0] == '\0') {
        std::snprintf(name, sizeof name, "%s-%d%d.bin", productId, d1, d2);
        std::error_code error;
        if (fs::exists(fs::path(folder) / name, error)) return name;
        continue;
      }
      for (char letter = 'Z'; letter >= 'A'; --letter) {
        std::snprintf(name, sizeof name, "%s-%d%d%c%c.bin", productId, d1, d2, label[0], letter);
        std::error_code error;
        if (fs::exists(fs::path(folder) / name, error)) return name;
      }
    }
  return {};
}

std::string updateConfirmation(const bios::BiosVersionInfo& board, const bios::BiosVersionInfo& file) {
  const bios::VersionOrder order = bios::compareBiosVersions(board, file);
  // Older selects text 304 and Same selects 303; any other order selects 301.
  const unsigned first = order == bios::VersionOrder::Older ? 304 : order == bios::VersionOrder::Same ? 303 : 301;
  char current[512], candidate[1024];
  std::snprintf(current, sizeof current, "%s\n\n%s  %s, version %d.%d - %d %s\n", text(first), text(307),
                board.productId.c_str(), major(board.version), minor(board.version), build(board.version),
                board.label.c_str());
  // The board's block, already formatted in current, is placed before the file's version line and
  // the closing question 305.
  std::snprintf(candidate, sizeof candidate, "%s%s  %s, version %d.%d - %d %s\n\n%s", current, text(306),
                file.productId.c_str(), major(file.version), minor(file.version), build(file.version),
                file.label.c_str(), text(305));
  return candidate;
}

void updateFromFile(Hwnd page) {
  bios::BoardRecord* r = current();
  if (r == nullptr) return;
  setWaitCursor();
  const std::string folder = currentFolder();
  // The proposal is copied into a 128-byte buffer, and snprintf cuts a longer name short.
  char path[128] = {};
  const std::string proposal = proposedBiosFile(r->identity.productId, r->identity.versionLabel, folder);
  std::snprintf(path, sizeof path, "%s", proposal.c_str());

  // "Binary" and the product's pattern, each ending with a terminator.
  const std::string filter = std::string("Binary") + '\0' + r->identity.productId + "*-??*.BIN" + '\0';
  OpenFileName ofn;
  ofn.owner = page;
  ofn.filter = filter.c_str();
  ofn.filterIndex = 1;
  ofn.file = path;
  ofn.fileSize = sizeof path;
  ofn.initialDir = folder.c_str();
  ofn.flags = 0;
  if (!api().getOpenFileName(&ofn)) return;

  WizardUpdateReporter reporter;
  bios::BiosFile file;
  // The read is limited to the size of the record's file buffer, and any message comes from the
  // reporter.
  if (!bios::readBiosFile(path, sizeof r->fileImage, file, reporter)) return;
  // The file is kept before it is accepted, because the version is decoded afterwards from the
  // record's buffer.
  keepFile(*r, file);
  if (!bios::acceptBiosFile(r->location, file, false, reporter)) return;

  // Fills the record's file version, label and product id, which the confirmation compares with
  // the board's own.
  bios::biosDecodeVersion(std::span<const std::uint8_t>(r->fileImage, sizeof r->fileImage), r->fileVersion,
                          r->fileVersionLabel, r->fileProductId);
  const bios::BiosVersionInfo board{r->identity.productId, r->identity.versionLabel, r->identity.version};
  const bios::BiosVersionInfo candidate{r->fileProductId, r->fileVersionLabel, r->fileVersion};
  // Answering No returns before anything is taken onto the board.
  if (showBox(updateConfirmation(board, candidate), MB_YESNO | MB_ICONWARNING) != IDYES) return;

  // The board keeps its own product information; a long file brings its
  // tail block.
  if (bios::takeBiosFile(r->bios.get(), file, false, reporter) != 1) {
    showBox(text(108), MB_OK | MB_ICONERROR);
    return;
  }
  // The companion takes a copy of the file with the option ROM signature cleared, kept in the
  // companion's own buffer.
  if (state().companion.location != 0)
    if (bios::BoardRecord* companion = recordAt(state().companion.location)) {
      // The second chip's copy carries no option ROM signature.
      bios::BiosFile copy = file;
      bios::clearRomSignature(copy);
      keepFile(*companion, copy);
      if (bios::takeBiosFile(companion->bios.get(), copy, false, reporter) != 1) {
        showBox(text(108), MB_OK | MB_ICONERROR);
        return;
      }
    }
  // The frame's programming page then programs the targets from programmingTargets.
  wizard::goToPage(kProgrammingPage);
}

// Must run before gathering, so that the boxes and waiting window shown then use the wizard's
// texts and resources.
void prepareWizard() {
  wizard::setConfig(&frameConfig());
  api().setResources(frameConfig().resources);
}

void runWizard(const bios::CompanionInfo& companion) {
  // Without a way to show windows, a single line goes to standard error and the state is left
  // untouched.
  if (!api().canShowWindows()) {
    constexpr const char* kNoWizard =
        "quellar: the wizard needs a desktop (Windows, or a display on Linux) or a script (TVK_UI_SCRIPT, see "
        "docs/wizard-scripts.md); the console shows the board's information with quellar -q\n";
    platform::platform().writeStderr(kNoWizard, std::strlen(kNoWizard));
    return;
  }
  // The reset comes first, because it would otherwise clear the companion set on the next line.
  wizard::resetState();
  state().companion = companion;
  // The order must follow the Page enum, since goToPage uses those values as indexes: home 0, card
  // 1, TV 2, programming 3, restart 4. Each number is the page's dialog resource.
  const wizard::PageEntry pages[] = {{116, homePageProc},
                                     {118, cardPageProc},
                                     {120, tvPageProc},
                                     {117, wizard::programmingPageProc},
                                     {115, wizard::restartPageProc}};
  wizard::runSheet(frameConfig(), pages);
}

// Meaningful after runWizard returns. The flag is set by the restart page.
bool restartRequested() { return state().restartRequested; }

}  // namespace tvk::quellar
