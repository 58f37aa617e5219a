// What the live window adds to the headless engine, without a display: the
// painted message box and file dialog, the icon and cursor files, and the
// seam through which a user other than the script drives a sheet (the page
// under the pointer, the client pixels, boxes and dialogs through the user,
// the same transcript).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_ui.h"
#include "painted.h"
#include "process.h"

namespace tvk::uitest {
const tvk::ui::Resources& resources();
}

namespace tvk::ui::live {
namespace {

using headless::BoxRequest;
using headless::FileRequest;
using headless::HeadlessUi;
using headless::Image;
using nlohmann::json;

Point centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

const PaintedButton& buttonOf(const std::vector<PaintedButton>& buttons, int command) {
  for (const PaintedButton& b : buttons)
    if (b.command == command) return b;
  ADD_FAILURE() << "no button " << command;
  return buttons.front();
}

Image clientOf(HeadlessUi& ui, Hwnd hwnd) {
  ui.sendMessage(hwnd, WM_PAINT, 0, 0);
  Image image;
  std::uint64_t version = 0;
  EXPECT_TRUE(ui.clientImage(hwnd, &image, &version));
  return image;
}

class Painted : public ::testing::Test {
 protected:
  void SetUp() override { setUi(&ui_); }
  void TearDown() override { setUi(nullptr); }
  HeadlessUi ui_{headless::Options{}};
};

// ---- Message box ----------------------------------------------------------------

struct BoxInput {
  const char* what;
  UINT type;
  std::vector<std::pair<UINT, WPARAM>> keys;  // WM_KEYDOWN / WM_CHAR / WM_SYSCOMMAND
  int pressOn = 0, releaseOn = 0;             // buttons clicked, 0: none
  std::optional<int> answer;
};

TEST_F(Painted, BoxAnswersByKeyClickAndCloseBox) {
  const BoxInput cases[] = {
      {"Enter takes the default Yes", MB_YESNO | MB_ICONWARNING, {{WM_KEYDOWN, VK_RETURN}}, 0, 0, IDYES},
      {"Escape is No", MB_YESNO | MB_ICONWARNING, {{WM_KEYDOWN, VK_ESCAPE}}, 0, 0, IDNO},
      {"Escape is OK in an OK box", MB_OK | MB_ICONERROR, {{WM_KEYDOWN, VK_ESCAPE}}, 0, 0, IDOK},
      {"Enter is OK", MB_OK | MB_ICONINFORMATION, {{WM_KEYDOWN, VK_RETURN}}, 0, 0, IDOK},
      {"the close box is No", MB_YESNO | MB_ICONQUESTION, {{WM_SYSCOMMAND, SC_CLOSE}}, 0, 0, IDNO},
      {"the access key n", MB_YESNO, {{WM_CHAR, 'n'}}, 0, 0, IDNO},
      {"a click on No", MB_YESNO | MB_ICONWARNING, {}, IDNO, IDNO, IDNO},
      {"a click on OK", MB_OK | MB_ICONERROR, {}, IDOK, IDOK, IDOK},
      {"pressed on Yes, released on No", MB_YESNO | MB_ICONWARNING, {}, IDYES, IDNO, std::nullopt},
      {"other keys do nothing", MB_YESNO, {{WM_CHAR, 'x'}, {WM_KEYDOWN, VK_BACK}}, 0, 0, std::nullopt},
  };
  for (const BoxInput& c : cases) {
    SCOPED_TRACE(c.what);
    PaintedBox box(ui_, BoxRequest{"Caption", "Text", c.type});
    for (const auto& [msg, w] : c.keys) ui_.sendMessage(box.hwnd(), msg, w, 0);
    if (c.pressOn != 0) {
      ui_.pointer(box.hwnd(), centre(buttonOf(box.buttons(), c.pressOn).rect), WM_LBUTTONDOWN);
      ui_.pointer(box.hwnd(), centre(buttonOf(box.buttons(), c.releaseOn).rect), WM_LBUTTONUP);
    }
    EXPECT_EQ(box.answer(), c.answer);
  }
}

TEST_F(Painted, BoxLaysOutIconTextAndButtonsAsWindowsDoes) {
  PaintedBox box(ui_, BoxRequest{"Quellar", "Short text.", MB_YESNO | MB_ICONWARNING});
  Rect client;
  ui_.getClientRect(box.hwnd(), &client);
  ASSERT_EQ(ui_.shownTopLevels().size(), 1u);
  EXPECT_EQ(ui_.shownTopLevels()[0].caption, "Quellar");
  EXPECT_TRUE(ui_.shownTopLevels()[0].closable);

  // Yes left of No, both 75 x 23, the last one 11 pixels from the corner.
  ASSERT_EQ(box.buttons().size(), 2u);
  const Rect yes = buttonOf(box.buttons(), IDYES).rect, no = buttonOf(box.buttons(), IDNO).rect;
  EXPECT_EQ(yes.width(), 75);
  EXPECT_EQ(yes.height(), 23);
  EXPECT_LT(yes.right, no.left);
  EXPECT_EQ(no.right, client.right - 11);
  EXPECT_EQ(no.bottom, client.bottom - 11);
  // The text right of the 32-pixel icon, above the buttons.
  EXPECT_GE(box.textRect().left, 20 + 32);
  EXPECT_LT(box.textRect().bottom, yes.top);

  // The icon is painted: the triangle's yellow, the mark's black, white
  // around it; the text is black on white.
  const Image image = clientOf(ui_, box.hwnd());
  const COLORREF yellowish = image.at(20 + 8, 20 + 26);
  EXPECT_GT(red(yellowish), 200u);
  EXPECT_GT(green(yellowish), 150u);
  EXPECT_LT(blue(yellowish), 60u);
  EXPECT_EQ(image.at(20 + 16, 20 + 15), rgb(0, 0, 0));
  EXPECT_EQ(image.at(20 + 1, 20 + 1), rgb(255, 255, 255));
  bool textDrawn = false;
  for (int x = box.textRect().left; x < box.textRect().right; ++x)
    for (int y = box.textRect().top; y < box.textRect().bottom; ++y)
      textDrawn = textDrawn || image.at(x, y) == rgb(0, 0, 0);
  EXPECT_TRUE(textDrawn);
}

TEST_F(Painted, BoxIconsDifferByType) {
  // The centre of each icon: white on red for the error's cross, black on
  // yellow for the warning's mark, white on blue for the others' letters.
  EXPECT_TRUE(boxIcon(MB_OK, rgb(255, 255, 255)).pixels.empty());
  const Image error = boxIcon(MB_ICONERROR, rgb(255, 255, 255));
  const Image info = boxIcon(MB_ICONINFORMATION, rgb(255, 255, 255));
  const Image question = boxIcon(MB_ICONQUESTION, rgb(255, 255, 255));
  ASSERT_EQ(error.width, 32);
  EXPECT_EQ(error.at(16, 16), rgb(255, 255, 255));
  EXPECT_EQ(error.at(16, 4), rgb(232, 17, 35));
  EXPECT_EQ(info.at(16, 4), rgb(0, 103, 192));
  EXPECT_EQ(info.at(16, 18), rgb(255, 255, 255));
  EXPECT_EQ(question.at(16, 18), rgb(255, 255, 255));
  // The letters differ: the question mark's hook is where the i has none.
  EXPECT_NE(info.at(21, 12), question.at(21, 12));
}

TEST_F(Painted, LongTextWrapsAndWidensTheBoxToItsLimit) {
  PaintedBox small(ui_, BoxRequest{"C", "Short.", MB_OK});
  std::string words;
  for (int i = 0; i < 40; ++i) words += "wrapping words ";
  PaintedBox wide(ui_, BoxRequest{"C", words, MB_OK});
  Rect smallRect, wideRect;
  ui_.getClientRect(small.hwnd(), &smallRect);
  ui_.getClientRect(wide.hwnd(), &wideRect);
  EXPECT_LT(smallRect.width(), wideRect.width());
  EXPECT_LE(wide.textRect().width(), 440);
  EXPECT_GT(wide.textRect().height(), 3 * 13);  // several lines
  EXPECT_EQ(small.textRect().left, 20);         // no icon
}

// ---- File dialog --------------------------------------------------------------------

void type(HeadlessUi& ui, Hwnd h, const std::string& text) {
  for (char c : text) ui.sendMessage(h, WM_CHAR, static_cast<unsigned char>(c), 0);
}

TEST_F(Painted, PathFieldStartsWithFolderAndNameSelected) {
  FileRequest request;
  request.folder = "/data/boards";
  request.name = "R20-12STD_bak.bin";
  request.filter = {{"Binary", "*.BIN"}};
  PathDialog dialog(ui_, request, nullptr);
  EXPECT_EQ(dialog.path(), "/data/boards/R20-12STD_bak.bin");
  EXPECT_EQ(dialog.caption(), "Open");
  // Typing replaces the selected proposal; Backspace takes one character.
  type(ui_, dialog.hwnd(), "new.binx");
  ui_.sendMessage(dialog.hwnd(), WM_KEYDOWN, VK_BACK, 0);
  EXPECT_EQ(dialog.path(), "new.bin");
  EXPECT_FALSE(dialog.ended());
  ui_.sendMessage(dialog.hwnd(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(dialog.ended());
  EXPECT_EQ(dialog.result(), "new.bin");

  request.folder.clear();
  request.name.clear();
  request.save = true;
  PathDialog empty(ui_, request, nullptr);
  EXPECT_EQ(empty.caption(), "Save As");
  EXPECT_EQ(empty.path(), "");
  ui_.sendMessage(empty.hwnd(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(empty.ended()) << "OK with no path does nothing";
  request.title = "Choose";
  EXPECT_EQ(PathDialog(ui_, request, nullptr).caption(), "Choose");
}

TEST_F(Painted, PathDialogCancelsByEscapeCloseBoxAndButton) {
  FileRequest request;
  request.folder = "/tmp";
  request.name = "a.bin";
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    PathDialog dialog(ui_, request, nullptr);
    if (way == 0) ui_.sendMessage(dialog.hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
    if (way == 1) ui_.sendMessage(dialog.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    if (way == 2) {
      const Point p = centre(buttonOf(dialog.buttons(), IDCANCEL).rect);
      ui_.pointer(dialog.hwnd(), p, WM_LBUTTONDOWN);
      ui_.pointer(dialog.hwnd(), p, WM_LBUTTONUP);
    }
    EXPECT_TRUE(dialog.ended());
    EXPECT_EQ(dialog.result(), std::nullopt);
  }
}

TEST_F(Painted, SaveAsksBeforeReplacingAnExistingFileOnly) {
  test::TempDir dir;
  std::ofstream(dir / "old.bin") << "x";
  FileRequest request;
  request.save = true;
  request.confirmOverwrite = true;
  request.folder = dir.path();
  std::vector<BoxRequest> asked;
  int reply = IDNO;
  const auto ask = [&](const BoxRequest& q) {
    asked.push_back(q);
    return reply;
  };
  PathDialog dialog(ui_, request, ask);
  const Point ok = centre(buttonOf(dialog.buttons(), IDOK).rect);
  // A relative name is the initial folder's file: No keeps the dialog open.
  type(ui_, dialog.hwnd(), "old.bin");
  ui_.pointer(dialog.hwnd(), ok, WM_LBUTTONDOWN);
  ui_.pointer(dialog.hwnd(), ok, WM_LBUTTONUP);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].type, MB_YESNO | MB_ICONWARNING);
  EXPECT_EQ(asked[0].caption, "Save As");
  EXPECT_NE(asked[0].text.find(dir / "old.bin"), std::string::npos);
  EXPECT_FALSE(dialog.ended());
  // Yes takes it.
  reply = IDYES;
  ui_.sendMessage(dialog.hwnd(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(dialog.ended());
  EXPECT_EQ(dialog.result(), "old.bin");
  EXPECT_EQ(asked.size(), 2u);

  // A new file is not asked about; neither is anything without the flag.
  asked.clear();
  PathDialog fresh(ui_, request, ask);
  type(ui_, fresh.hwnd(), "fresh.bin");
  ui_.sendMessage(fresh.hwnd(), WM_KEYDOWN, VK_RETURN, 0);
  request.confirmOverwrite = false;
  PathDialog unasked(ui_, request, ask);
  type(ui_, unasked.hwnd(), "old.bin");
  ui_.sendMessage(unasked.hwnd(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(fresh.ended());
  EXPECT_TRUE(unasked.ended());
}

// ---- Icon and cursor files -------------------------------------------------------------

std::vector<unsigned char> fileBytes(ResourceKind kind, int id) {
  const ResourceFile* f = uitest::resources().file(kind, id);
  return f != nullptr ? std::vector<unsigned char>(f->data, f->data + f->size) : std::vector<unsigned char>();
}

TEST(IconFiles, CursorKeepsItsHotSpotMaskAndColours) {
  const std::vector<unsigned char> cur = fileBytes(ResourceKind::Cursor, 301);
  ASSERT_FALSE(cur.empty());
  headless::IconImage image;
  ASSERT_TRUE(headless::decodeIconFile(cur.data(), cur.size(), &image));
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.height, 32);
  EXPECT_EQ(image.hotX, 7);
  EXPECT_EQ(image.hotY, 6);
  int transparent = 0, black = 0, white = 0;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const bool opaque = image.rgba[i + 3] == 255;
    if (!opaque) ++transparent;
    else if (image.rgba[i] == 0) ++black;
    else if (image.rgba[i] == 255) ++white;
  }
  EXPECT_GT(transparent, 32 * 32 / 2);  // mostly around the hand
  EXPECT_GT(black, 0);                  // the outline
  EXPECT_GT(white, 0);                  // the inside
  EXPECT_EQ(transparent + black + white, 32 * 32);
}

TEST(IconFiles, DamagedFilesAreRefused) {
  const std::vector<unsigned char> cur = fileBytes(ResourceKind::Cursor, 301);
  ASSERT_GT(cur.size(), 100u);
  headless::IconImage image;
  // Cut anywhere: header, directory, picture header, pixels or mask.
  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{21}, std::size_t{60}, cur.size() - 1})
    EXPECT_FALSE(headless::decodeIconFile(cur.data(), cut, &image)) << "cut at " << cut;
  std::vector<unsigned char> bad = cur;
  bad[2] = 3;  // neither icon nor cursor
  EXPECT_FALSE(headless::decodeIconFile(bad.data(), bad.size(), &image));
  bad = cur;
  bad[18] = 0xF0;  // the picture's offset past the end
  EXPECT_FALSE(headless::decodeIconFile(bad.data(), bad.size(), &image));
}

// ---- The user seam ------------------------------------------------------------------------

// A user at a desktop, played by the test: it looks at the sheet, moves and
// clicks on the page, and answers the box and the dialog the page opens.
struct PageLog {
  std::vector<std::string> mouse;
  int answer = 0;
  std::string file;
  Hwnd sheet = nullptr;
};
PageLog* gPage = nullptr;

INT_PTR onePage(Hwnd page, UINT msg, WPARAM, LPARAM l) {
  Ui& ui = api();
  switch (msg) {
    case WM_INITDIALOG: gPage->sheet = ui.getParent(page); return 1;
    case WM_PAINT: {
      PaintStruct ps;
      Hdc dc = ui.beginPaint(page, &ps);
      Hgdiobj brush = ui.createSolidBrush(rgb(0, 0, 200));
      Hgdiobj old = ui.selectObject(dc, brush);
      ui.patBlt(dc, 0, 0, 50, 40, PATCOPY);
      ui.selectObject(dc, old);
      ui.deleteObject(brush);
      ui.endPaint(page, &ps);
      return 1;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      gPage->mouse.push_back(std::to_string(msg) + "@" + std::to_string(static_cast<std::int16_t>(loWord(l))) +
                             "," + std::to_string(static_cast<std::int16_t>(hiWord(l))));
      if (msg == WM_LBUTTONUP) {
        gPage->answer = ui.messageBox(nullptr, "Go on?", "Demo", MB_YESNO | MB_ICONQUESTION);
        char file[64] = "proposed.bin";
        OpenFileName ofn;
        ofn.file = file;
        ofn.fileSize = sizeof file;
        ofn.initialDir = "/boards";
        ofn.filter = "Binary\0*.BIN\0";
        if (ui.getSaveFileName(&ofn)) gPage->file = file;
      }
      return 1;
    default: return 0;
  }
}

class DesktopUser final : public headless::User {
 public:
  explicit DesktopUser(HeadlessUi& ui) : ui_(ui) {}
  bool showsWindows() const override { return true; }
  headless::IdleResult idle(bool sheetLoop) override {
    ++turns;
    if (!sheetLoop || gPage->sheet == nullptr) return headless::IdleResult::waitFor(std::chrono::milliseconds(5));
    switch (step_++) {
      case 0: {
        tops = ui_.shownTopLevels();
        std::uint64_t version = 0;
        ui_.clientImage(gPage->sheet, &client, &version);
        ui_.pointer(gPage->sheet, {20, 30}, WM_MOUSEMOVE);
        ui_.pointer(gPage->sheet, {21, 31}, WM_LBUTTONDOWN);
        ui_.pointer(gPage->sheet, {21, 31}, WM_LBUTTONUP);
        return headless::IdleResult::again();
      }
      case 1: ui_.sendMessage(gPage->sheet, WM_SYSCOMMAND, SC_CLOSE, 0); return headless::IdleResult::again();
      default: return headless::IdleResult::waitFor(std::chrono::milliseconds(5));
    }
  }
  int messageBox(const BoxRequest& box) override {
    boxes.push_back(box);
    return IDYES;
  }
  std::optional<std::string> chooseFile(const FileRequest& request) override {
    requests.push_back(request);
    return std::string("chosen.bin");
  }
  std::intptr_t openFile(const std::string&) override { return 42; }

  int turns = 0;
  std::vector<HeadlessUi::TopLevel> tops;
  Image client;
  std::vector<BoxRequest> boxes;
  std::vector<FileRequest> requests;

 private:
  HeadlessUi& ui_;
  int step_ = 0;
};

TEST(UserSeam, AnotherUserDrivesTheSheetThroughTheSameEngine) {
  test::TempDir dir;
  headless::Options options;
  options.logPath = dir / "log.jsonl";
  HeadlessUi ui(options);
  setUi(&ui);
  ui.setResources(&uitest::resources());
  auto owned = std::make_unique<DesktopUser>(ui);
  DesktopUser& user = *owned;
  ui.setUser(std::move(owned));
  PageLog log;
  gPage = &log;
  EXPECT_TRUE(ui.canShowWindows());
  PropSheetPage page;
  page.flags = PSP_USETITLE;
  page.title = "Seam";
  page.templateId = 201;
  page.dlgProc = onePage;
  PropSheetHeader header;
  header.flags = PSH_WIZARD | PSH_PROPSHEETPAGE | PSH_USEHICON;
  header.iconId = 77;
  header.pages = &page;
  header.pageCount = 1;
  EXPECT_EQ(ui.propertySheet(header), 0);
  EXPECT_EQ(ui.finish(1), 1);
  setUi(nullptr);
  gPage = nullptr;

  // The sheet as a desktop shows it: its caption and icon, its client area
  // without the frame, painted by the page.
  ASSERT_EQ(user.tops.size(), 1u);
  EXPECT_EQ(user.tops[0].caption, "Seam");
  EXPECT_EQ(user.tops[0].iconId, 77);
  EXPECT_TRUE(user.tops[0].closable);
  EXPECT_EQ(user.client.width, user.tops[0].width);
  EXPECT_EQ(user.client.height, user.tops[0].height);
  EXPECT_EQ(user.client.at(0, 0), rgb(0, 0, 200));
  EXPECT_EQ(user.client.at(49, 39), rgb(0, 0, 200));
  EXPECT_NE(user.client.at(50, 40), rgb(0, 0, 200));
  // The page got the pointer at the same client pixels (it sits at the
  // sheet's top left).
  const std::vector<std::string> expected{"512@20,30", "513@21,31", "514@21,31"};
  EXPECT_EQ(log.mouse, expected);
  // The box and the dialog went to the user; the engine resolved the path.
  EXPECT_EQ(log.answer, IDYES);
  ASSERT_EQ(user.boxes.size(), 1u);
  EXPECT_EQ(user.boxes[0].text, "Go on?");
  EXPECT_EQ(user.boxes[0].type, MB_YESNO | MB_ICONQUESTION);
  ASSERT_EQ(user.requests.size(), 1u);
  EXPECT_TRUE(user.requests[0].save);
  EXPECT_EQ(user.requests[0].name, "proposed.bin");
  EXPECT_EQ(user.requests[0].folder, "/boards");
  EXPECT_EQ(log.file, "/boards/chosen.bin");
  // The transcript is the one a scripted run writes.
  std::ifstream in(dir / "log.jsonl");
  std::vector<json> events;
  for (std::string line; std::getline(in, line);) events.push_back(json::parse(line));
  std::vector<std::string> kinds;
  for (const json& e : events) kinds.push_back(e["event"]);
  const std::vector<std::string> expectedKinds{"page", "box", "dialog", "end"};
  EXPECT_EQ(kinds, expectedKinds);
  EXPECT_EQ(events[1]["answer"], "yes");
  EXPECT_EQ(events[2]["result"], "/boards/chosen.bin");
}

}  // namespace
}  // namespace tvk::ui::live
