/*
 * Paints message boxes and a path-entry file dialog as ordinary windows of the headless engine, so
 * the live user shows them like any other window. Each object opens its window through openWindow,
 * which records it in a handle map guarded by gMu; the static window procedure then finds the
 * object again with lookUp. Mouse messages over buttons go through buttonMessage, and keys and the
 * close box set the box's answer or run the dialog's command. run() drives the engine's loop until
 * that answer or end is set, and the destructor destroys the window and drops the map entry.
 */
#include "painted.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace tvk::ui::live {

namespace {

using headless::Image;

constexpr COLORREF kWhite = rgb(255, 255, 255);
constexpr COLORREF kFace = rgb(240, 240, 240);
constexpr COLORREF kBorderColor = rgb(173, 173, 173);
// Frames the default button and fills the selected text of the path field.
constexpr COLORREF kDefaultColor = rgb(0, 120, 215);
constexpr COLORREF kPressedColor = rgb(204, 228, 247);
constexpr COLORREF kText = rgb(0, 0, 0);

// Message box geometry, in pixels.
constexpr int kPad = 20;          // around the icon and the text
constexpr int kIconSize = 32;
constexpr int kIconGap = 12;      // between the icon and the text
constexpr int kTextMaxWidth = 440;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 7;
constexpr int kBandMargin = 11;   // around the buttons in their band
constexpr int kMinWidth = 180;

// The painted windows by handle, for their window procedures.
std::mutex gMu;
// Handles stay mapped from openWindow until closeWindow. A message for a handle not in the map
// finds nullptr, and the window procedure then returns 0.
std::map<Hwnd, PaintedBox*> gBoxes;
std::map<Hwnd, PathDialog*> gDialogs;

template <typename T>
T* lookUp(std::map<Hwnd, T*>& map, Hwnd h) {
  // Both maps share the one mutex.
  std::lock_guard lock(gMu);
  auto it = map.find(h);
  return it == map.end() ? nullptr : it->second;
}

// A shown window of the engine with a caption and a close box, known to its
// window procedure through `map`.
template <typename T>
Hwnd openWindow(headless::HeadlessUi& engine, int width, int height, WndProc proc, const std::string& caption,
                std::map<Hwnd, T*>& map, T* owner) {
  // The handle is mapped only after createWindow returns. A message that reaches the procedure
  // before that finds no owner and gets 0.
  const Hwnd hwnd = engine.createWindow({0, 0, width, height}, proc);
  {
    std::lock_guard lock(gMu);
    map[hwnd] = owner;
  }
  engine.setWindowText(hwnd, caption.c_str());
  const auto style = static_cast<std::uint32_t>(engine.getWindowLong(hwnd, GWL_STYLE));
  // WS_SYSMENU gives the caption its close box. Its click comes back as WM_SYSCOMMAND SC_CLOSE or
  // WM_CLOSE, and both procedures handle those.
  engine.setWindowLong(hwnd, GWL_STYLE, static_cast<long>(style | WS_SYSMENU));
  // Marks the whole client area for the first WM_PAINT.
  engine.invalidateRect(hwnd, nullptr, true);
  return hwnd;
}

template <typename T>
void closeWindow(headless::HeadlessUi& engine, Hwnd hwnd, std::map<Hwnd, T*>& map) {
  // The window is destroyed while its entry still maps to the owner. Only then is the handle
  // forgotten.
  engine.destroyWindow(hwnd);
  std::lock_guard lock(gMu);
  map.erase(hwnd);
}

// The words are cast to signed 16 bits so that points left of or above the client area come out
// negative: a low word of 0xFFFF gives x = -1.
Point pointOf(LPARAM l) {
  return {static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(l))),
          static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(l)))};
}

// Half-open: a button with left 10 and right 85 takes x from 10 to 84.
bool inside(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The first button holding the point gives its command. Every other point gives 0, which the
// callers read as no button.
int buttonAt(const std::vector<PaintedButton>& buttons, Point p) {
  for (const PaintedButton& b : buttons)
    if (inside(b.rect, p)) return b.command;
  return 0;
}

// The background, the cursor and the mouse over a painted window's buttons:
// the result when the message is one of them, with `clicked` set to the
// command of a button the press started and ended on.
std::optional<LRESULT> buttonMessage(Ui& ui, Hwnd h, UINT msg, LPARAM l, const std::vector<PaintedButton>& buttons,
                                     int& pressed, int* clicked) {
  switch (msg) {
    // Painting fills the whole client area itself, so the erase is skipped.
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR: ui.setCursor(ui.loadCursor(IDC_ARROW)); return 1;
    case WM_LBUTTONDOWN:
      pressed = buttonAt(buttons, pointOf(l));
      ui.invalidateRect(h, nullptr, false);
      return 0;
    case WM_LBUTTONUP: {
      const int released = buttonAt(buttons, pointOf(l));
      // A click needs the release on the same button as the press. When the release is on no
      // button, && stops before std::exchange, and the next line clears the press.
      if (released != 0 && released == std::exchange(pressed, 0)) *clicked = released;
      pressed = 0;
      ui.invalidateRect(h, nullptr, false);
      return 0;
    }
    default: return std::nullopt;
  }
}

// The new brush is selected back out before it is deleted. The old one is restored, so the DC is
// left as it was found.
void fillRect(Ui& ui, Hdc dc, const Rect& r, COLORREF color) {
  Hgdiobj brush = ui.createSolidBrush(color);
  Hgdiobj old = ui.selectObject(dc, brush);
  ui.patBlt(dc, r.left, r.top, r.width(), r.height(), PATCOPY);
  ui.selectObject(dc, old);
  ui.deleteObject(brush);
}

// Four one-pixel strips just inside r: top, bottom, left and right.
void frameRect(Ui& ui, Hdc dc, const Rect& r, COLORREF color) {
  fillRect(ui, dc, {r.left, r.top, r.right, r.top + 1}, color);
  fillRect(ui, dc, {r.left, r.bottom - 1, r.right, r.bottom}, color);
  fillRect(ui, dc, {r.left, r.top, r.left + 1, r.bottom}, color);
  fillRect(ui, dc, {r.right - 1, r.top, r.right, r.bottom}, color);
}

void paintButton(Ui& ui, Hdc dc, const PaintedButton& b, bool isDefault, bool pressed) {
  fillRect(ui, dc, b.rect, pressed ? kPressedColor : rgb(225, 225, 225));
  frameRect(ui, dc, b.rect, isDefault ? kDefaultColor : kBorderColor);
  // The default button gets a second frame inside the first, making its border two pixels wide.
  if (isDefault) frameRect(ui, dc, {b.rect.left + 1, b.rect.top + 1, b.rect.right - 1, b.rect.bottom - 1}, kDefaultColor);
  Rect r = b.rect;
  ui.setBkMode(dc, TRANSPARENT);
  ui.setTextColor(dc, kText);
  ui.drawText(dc, b.text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Buttons in a row ending `right` pixels from the left, last one rightmost.
std::vector<PaintedButton> buttonRow(std::vector<std::pair<int, const char*>> list, int right, int top) {
  std::vector<PaintedButton> row;
  int x = right - static_cast<int>(list.size()) * (kButtonWidth + kButtonGap) + kButtonGap;
  for (const auto& [command, text] : list) {
    row.push_back({command, text, {x, top, x + kButtonWidth, top + kButtonHeight}});
    x += kButtonWidth + kButtonGap;
  }
  return row;
}

// Coverage of a pixel by a shape, from 4 x 4 samples.
template <typename Shape>
double coverage(int x, int y, Shape inShape) {
  // The samples sit at quarter-pixel centres (x+0.125 ... x+0.875). A shape holding the left half
  // of the pixel scores 8 of 16, which gives 0.5.
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx)
      if (inShape(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0)) ++hits;
  return hits / 16.0;
}

COLORREF blend(COLORREF under, COLORREF over, double alpha) {
  const auto mix = [&](unsigned a, unsigned b) {
    // Linear mix per channel, rounded: 255 over 0 at alpha 0.5 gives lround(127.5) = 128.
    return static_cast<unsigned>(std::lround(a + (static_cast<double>(b) - a) * alpha));
  };
  return rgb(mix(red(under), red(over)), mix(green(under), green(over)), mix(blue(under), blue(over)));
}

template <typename Shape>
void paintShape(Image& image, COLORREF color, Shape inShape) {
  // Every pixel is tested. Only covered pixels change, and partly covered edges are blended into
  // what is already there, so later shapes paint over earlier ones with smooth edges.
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double c = coverage(x, y, inShape);
      if (c > 0) image.set(x, y, blend(image.at(x, y), color, c));
    }
}

// Half-open like inside(), but in fractional pixel coordinates for the icon shapes.
bool inBox(double x, double y, double l, double t, double r, double b) { return x >= l && x < r && y >= t && y < b; }

}  // namespace

// ---- Icons ---------------------------------------------------------------------------

Image boxIcon(UINT type, COLORREF background) {
  // Bits 4 to 7 of the type pick the icon. Any other value returns an empty image, and callers
  // read its empty pixels as no icon.
  const UINT icon = type & 0xF0;
  if (icon != MB_ICONERROR && icon != MB_ICONWARNING && icon != MB_ICONINFORMATION && icon != MB_ICONQUESTION)
    return {};
  Image image(kIconSize, kIconSize, background);
  const double c = kIconSize / 2.0;
  // A disc of radius 15 centred at (16,16), one pixel in from the icon's edge.
  const auto disc = [c](double x, double y) { return std::hypot(x - c, y - c) <= c - 1; };
  switch (icon) {
    case MB_ICONERROR: {
      paintShape(image, rgb(232, 17, 35), disc);
      // A white cross of two bars.
      paintShape(image, kWhite, [c](double x, double y) {
        const double u = x - c, v = y - c;
        // Bands within 2.4 of the two diagonals u = v and u = -v, clipped to a square of ±7 around
        // the centre.
        const bool band1 = std::abs(u - v) <= 2.4, band2 = std::abs(u + v) <= 2.4;
        return (band1 || band2) && std::abs(u) <= 7 && std::abs(v) <= 7;
      });
      break;
    }
    case MB_ICONWARNING: {
      // A yellow triangle with a black exclamation mark.
      paintShape(image, rgb(252, 196, 0), [](double x, double y) {
        const double top = 2, bottom = 30, half = 15;
        if (y < top || y > bottom) return false;
        // The half-width grows from 0 at the apex (y = 2) to 15 at the base (y = 30). At y = 16
        // the triangle spans x from 8.5 to 23.5.
        const double w = half * (y - top) / (bottom - top);
        return std::abs(x - 16) <= w;
      });
      paintShape(image, kText, [](double x, double y) { return inBox(x, y, 14.5, 11, 17.5, 22.5); });
      paintShape(image, kText, [](double x, double y) { return inBox(x, y, 14.5, 24.5, 17.5, 27.5); });
      break;
    }
    case MB_ICONINFORMATION: {
      paintShape(image, rgb(0, 103, 192), disc);
      paintShape(image, kWhite, [](double x, double y) { return inBox(x, y, 14.5, 13, 17.5, 25); });
      paintShape(image, kWhite, [](double x, double y) { return std::hypot(x - 16, y - 8.5) <= 2; });
      break;
    }
    case MB_ICONQUESTION: {
      paintShape(image, rgb(0, 103, 192), disc);
      // The hook: the upper part of a ring, then a stem and a dot.
      paintShape(image, kWhite, [](double x, double y) {
        const double d = std::hypot(x - 16, y - 12);
        // A ring between radius 3.5 and 6.5 around (16,12), kept on its upper half and its right
        // side below the centre. The stem hangs below it.
        const bool ring = d >= 3.5 && d <= 6.5 && (y <= 12 || x >= 16);
        const bool stem = inBox(x, y, 14.5, 16, 17.5, 21);
        return (ring && !(x < 16 && y > 12)) || stem;
      });
      paintShape(image, kWhite, [](double x, double y) { return std::hypot(x - 16, y - 24.5) <= 2; });
      break;
    }
    default: break;
  }
  return image;
}

// ---- Message box -------------------------------------------------------------------

PaintedBox::PaintedBox(headless::HeadlessUi& engine, const headless::BoxRequest& box) : engine_(engine), box_(box) {
  auto& font = headless::Font::dialogFont();
  // The low four bits give the button set: Yes and No, or otherwise OK alone.
  const bool yesNo = (box.type & 0x0F) == MB_YESNO;
  // Whether there is an icon, found by painting it and checking for pixels.
  const bool icon = !boxIcon(box.type, kWhite).pixels.empty();
  // The text's extent: as wide as its widest line, wrapped at the widest a
  // box takes.
  int widest = 1;
  // The loop runs while from <= size, so the text after the last newline is measured too. With no
  // further newline, find gives npos and the min clamps end to the size. For "ab\ncd" it measures
  // "ab" (end 2), then "cd" (end 5), and stops at from = 6.
  for (std::size_t from = 0; from <= box.text.size();) {
    const std::size_t end = std::min(box.text.find('\n', from), box.text.size());
    widest = std::max(widest, font.textWidth(std::string_view(box.text).substr(from, end - from)));
    from = end + 1;
  }
  // The width is capped at 440. The DT_CALCRECT call then fills in the extent of the text wrapped
  // at that width without drawing it.
  Rect extent{0, 0, std::min(widest, kTextMaxWidth), 0};
  headless::layoutText(font, nullptr, {}, box.text, &extent, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX, 0, false, 0);
  const int textLeft = kPad + (icon ? kIconSize + kIconGap : 0);
  // Text shorter than the icon is centred against it: a 16-pixel text beside the 32-pixel icon
  // gets textTop = 20 + 8 = 28.
  const int content = std::max(icon ? kIconSize : 0, extent.height());
  const int textTop = kPad + (content - extent.height()) / 2;
  textRect_ = {textLeft, textTop, textLeft + extent.width(), textTop + extent.height()};
  const int band = kButtonHeight + 2 * kBandMargin;
  // Two buttons need 2*82 - 7 + 22 = 179 pixels and one needs 97, so kMinWidth (180) wins unless
  // the text is wider.
  const int buttonsWidth = (yesNo ? 2 : 1) * (kButtonWidth + kButtonGap) - kButtonGap + 2 * kBandMargin;
  const int width = std::max({textRect_.right + kPad, buttonsWidth, kMinWidth});
  const int height = kPad + content + kPad + band;
  // The buttons sit bottom-right, each 11 pixels inside the band below the content. The first
  // button is the default for Enter and for painting.
  buttons_ = yesNo ? buttonRow({{IDYES, "&Yes"}, {IDNO, "&No"}}, width - kBandMargin, height - band + kBandMargin)
                   : buttonRow({{IDOK, "OK"}}, width - kBandMargin, height - band + kBandMargin);
  hwnd_ = openWindow(engine, width, height, proc, box.caption, gBoxes, this);
}

PaintedBox::~PaintedBox() { closeWindow(engine_, hwnd_, gBoxes); }

int PaintedBox::run() {
  // answer_ is set only by proc, so this returns once a button, key or the close box has answered.
  engine_.runUntil([this] { return answer_.has_value(); });
  return *answer_;
}

void PaintedBox::paint() {
  Ui& ui = engine_;
  PaintStruct ps;
  Hdc dc = ui.beginPaint(hwnd_, &ps);
  Rect client;
  ui.getClientRect(hwnd_, &client);
  // The band's top is found again from the first button: height - band.
  const int bandTop = buttons_.front().rect.top - kBandMargin;
  fillRect(ui, dc, {0, 0, client.right, bandTop}, kWhite);
  fillRect(ui, dc, {0, bandTop, client.right, client.bottom}, kFace);
  const Image icon = boxIcon(box_.type, kWhite);
  if (!icon.pixels.empty()) engine_.drawImage(dc, kPad, kPad, icon);
  Rect text = textRect_;
  ui.setBkMode(dc, TRANSPARENT);
  ui.setTextColor(dc, kText);
  ui.drawText(dc, box_.text.c_str(), -1, &text, DT_WORDBREAK | DT_NOPREFIX);
  for (const PaintedButton& b : buttons_)
    paintButton(ui, dc, b, b.command == buttons_.front().command, pressed_ == b.command);
  ui.endPaint(hwnd_, &ps);
}

LRESULT PaintedBox::proc(Hwnd h, UINT msg, WPARAM w, LPARAM l) {
  PaintedBox* self = lookUp(gBoxes, h);
  if (self == nullptr) return 0;
  const bool yesNo = (self->box_.type & 0x0F) == MB_YESNO;
  // Escape and closing answer No in a Yes/No box and OK otherwise.
  const int escape = yesNo ? IDNO : IDOK;
  int clicked = 0;
  if (const auto handled = buttonMessage(self->engine_, h, msg, l, self->buttons_, self->pressed_, &clicked)) {
    if (clicked != 0) self->answer_ = clicked;
    return *handled;
  }
  switch (msg) {
    case WM_PAINT: self->paint(); return 0;
    case WM_KEYDOWN:
      if (w == VK_RETURN) self->answer_ = self->buttons_.front().command;
      if (w == VK_ESCAPE) self->answer_ = escape;
      return 0;
    case WM_CHAR:
      // The buttons' access keys.
      if (yesNo && (w == 'y' || w == 'Y')) self->answer_ = IDYES;
      if (yesNo && (w == 'n' || w == 'N')) self->answer_ = IDNO;
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before comparing with SC_CLOSE.
      if ((w & 0xFFF0) == SC_CLOSE) self->answer_ = escape;
      return 0;
    case WM_CLOSE: self->answer_ = escape; return 0;
    default: return 0;
  }
}

// ---- File dialog ---------------------------------------------------------------------

namespace {
constexpr int kDialogWidth = 460;
constexpr int kFieldTop = 30;
constexpr int kFieldHeight = 23;
constexpr int kTypeTop = 62;
constexpr int kDialogHeight = 120;
}  // namespace

PathDialog::PathDialog(headless::HeadlessUi& engine, const headless::FileRequest& request, Ask ask)
    : engine_(engine), request_(request), ask_(std::move(ask)) {
  if (!request.folder.empty()) {
    path_ = request.folder;
    // A folder gets a trailing '/' before the name: folder "/tmp" and name "a.txt" give
    // "/tmp/a.txt". With no folder the path is the name alone.
    if (path_.back() != '/') path_ += '/';
  }
  path_ += request.name;
  field_ = {kBandMargin, kFieldTop, kDialogWidth - kBandMargin, kFieldTop + kFieldHeight};
  // OK comes first and Cancel sits at the right edge, with its top at 120 - 11 - 23 = 86.
  buttons_ = buttonRow({{IDOK, request.save ? "&Save" : "&Open"}, {IDCANCEL, "Cancel"}}, kDialogWidth - kBandMargin,
                       kDialogHeight - kBandMargin - kButtonHeight);
  hwnd_ = openWindow(engine, kDialogWidth, kDialogHeight, proc, caption(), gDialogs, this);
}

PathDialog::~PathDialog() { closeWindow(engine_, hwnd_, gDialogs); }

std::string fileDialogCaption(const headless::FileRequest& request) {
  if (!request.title.empty()) return request.title;
  return request.save ? "Save As" : "Open";
}

std::string PathDialog::caption() const { return fileDialogCaption(request_); }

std::optional<std::string> PathDialog::run() {
  engine_.runUntil([this] { return ended_; });
  return result_;
}

// Cancel ends with no result. OK with an empty path and every other id change nothing.
void PathDialog::command(int id) {
  if (id == IDCANCEL) {
    ended_ = true;
    result_.reset();
    return;
  }
  if (id != IDOK || path_.empty()) return;
  if (request_.save && request_.confirmOverwrite) {
    // The existence check uses the path resolved against the request's folder. The result stays
    // the path as typed.
    const std::string full = headless::resolveDialogPath(request_.folder, path_);
    std::error_code error;
    // This overload reports errors through `error` instead of throwing, and yields false on error,
    // so the path is then accepted without asking.
    if (std::filesystem::exists(full, error)) {
      headless::BoxRequest question;
      question.caption = caption();
      question.text = full + " already exists.\nDo you want to replace it?";
      question.type = MB_YESNO | MB_ICONWARNING;
      // With no `ask`, or any answer but Yes, the dialog stays open for another path.
      if (!ask_ || ask_(question) != IDYES) return;
    }
  }
  ended_ = true;
  result_ = path_;
}

void PathDialog::paint() {
  Ui& ui = engine_;
  auto& font = headless::Font::dialogFont();
  PaintStruct ps;
  Hdc dc = ui.beginPaint(hwnd_, &ps);
  Rect client;
  ui.getClientRect(hwnd_, &client);
  fillRect(ui, dc, client, kFace);
  ui.setBkMode(dc, TRANSPARENT);
  ui.setTextColor(dc, kText);
  Rect label{kBandMargin, kFieldTop - 19, field_.right, kFieldTop - 2};
  ui.drawText(dc, "File &name:", -1, &label, DT_SINGLELINE | DT_VCENTER);
  // The field: the end of a long path stays in sight.
  fillRect(ui, dc, field_, kWhite);
  frameRect(ui, dc, field_, kBorderColor);
  const int room = field_.width() - 8;
  std::size_t from = 0;
  while (from < path_.size() && font.textWidth(std::string_view(path_).substr(from)) > room) ++from;
  const std::string shown = path_.substr(from);
  Rect text{field_.left + 4, field_.top + 1, field_.right - 4, field_.bottom - 1};
  if (selected_ && !shown.empty()) {
    // The highlight is as wide as the shown text, but never wider than the room.
    const int width = std::min(font.textWidth(shown), room);
    fillRect(ui, dc, {text.left, field_.top + 4, text.left + width, field_.bottom - 4}, kDefaultColor);
    ui.setTextColor(dc, kWhite);
  }
  ui.drawText(dc, shown.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  ui.setTextColor(dc, kText);
  if (!selected_) {
    // The caret after the last character.
    const int x = text.left + std::min(font.textWidth(shown), room);
    fillRect(ui, dc, {x, field_.top + 4, x + 1, field_.bottom - 4}, kText);
  }
  std::string type = "Files of type:  ";
  // Each filter shows as "first (second)", joined by commas.
  for (std::size_t i = 0; i < request_.filter.size(); ++i)
    type += (i > 0 ? ", " : "") + request_.filter[i].first + " (" + request_.filter[i].second + ")";
  Rect typeRect{kBandMargin, kTypeTop, field_.right, kTypeTop + 17};
  ui.drawText(dc, type.c_str(), -1, &typeRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  for (const PaintedButton& b : buttons_) paintButton(ui, dc, b, b.command == IDOK, pressed_ == b.command);
  ui.endPaint(hwnd_, &ps);
}

LRESULT PathDialog::proc(Hwnd h, UINT msg, WPARAM w, LPARAM l) {
  PathDialog* self = lookUp(gDialogs, h);
  if (self == nullptr) return 0;
  // A click in the field puts the caret at its end.
  if (msg == WM_LBUTTONDOWN && inside(self->field_, pointOf(l))) self->selected_ = false;
  int clicked = 0;
  if (const auto handled = buttonMessage(self->engine_, h, msg, l, self->buttons_, self->pressed_, &clicked)) {
    if (clicked != 0) self->command(clicked);
    return *handled;
  }
  switch (msg) {
    case WM_PAINT: self->paint(); return 0;
    case WM_KEYDOWN:
      if (w == VK_RETURN) self->command(IDOK);
      if (w == VK_ESCAPE) self->command(IDCANCEL);
      if (w == VK_BACK) {
        // While the whole path is selected, Backspace clears it.
        if (self->selected_) {
          self->path_.clear();
        } else {
          // One character, not one byte of it.
          while (!self->path_.empty() && (static_cast<unsigned char>(self->path_.back()) & 0xC0) == 0x80)
            self->path_.pop_back();
          if (!self->path_.empty()) self->path_.pop_back();
        }
        self->selected_ = false;
      }
      // Any key repaints the field, even one that changed nothing.
      self->engine_.invalidateRect(h, nullptr, false);
      return 0;
    case WM_CHAR:
      // Control characters, DEL and values above 0xFF are dropped. The first accepted character
      // replaces a selected path.
      if (w < 0x20 || w > 0xFF || w == 0x7F) return 0;
      if (self->selected_) self->path_.clear();
      self->selected_ = false;
      self->path_ += static_cast<char>(w);
      self->engine_.invalidateRect(h, nullptr, false);
      return 0;
    case WM_SYSCOMMAND:
      if ((w & 0xFFF0) == SC_CLOSE) self->command(IDCANCEL);
      return 0;
    case WM_CLOSE: self->command(IDCANCEL); return 0;
    default: return 0;
  }
}

}  // namespace tvk::ui::live
