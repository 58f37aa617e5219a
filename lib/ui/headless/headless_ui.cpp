/*
 * Emulates a Win32-style windowing and drawing layer in memory, so the wizard can run with no
 * screen while a scripted user works through it and a JSON transcript records what happened.
 * Windows, GDI objects and device contexts live in maps inside one State, reached through gState
 * and guarded by its mutex; handles are ids or object addresses that are looked up there. Each
 * window belongs to the thread that created it: sendMessage queues a message for that thread and
 * waits, and runLoop handles sent messages, then posted ones, then pending paints, and gives the
 * user an idle turn when nothing is left. Drawing lands in the framebuffer of a window's top-level
 * window, whose version grows as it is painted. Most public calls take the mutex themselves, so
 * helpers and window procedures call them only while not holding it.
 */
#include "headless_ui.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "script.h"
#include "user.h"

namespace tvk::ui::headless {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Frame of a captioned top-level window: border and caption bar, in pixels.
constexpr int kBorder = 3;
constexpr int kCaption = 23;
// The wizard's button row under the pages: margin, button size and gap.
constexpr int kButtonMargin = 11;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 7;

constexpr COLORREF kFaceColor = rgb(240, 240, 240);
constexpr COLORREF kCaptionColor = rgb(10, 36, 106);
constexpr COLORREF kShadowColor = rgb(160, 160, 160);

// The desktop's id sits below the first id that create hands out (0x100), so the two can never
// clash.
constexpr std::uintptr_t kDesktopId = 0x10;
// Hit-test code that deliverMouse puts in the low word of WM_SETCURSOR's lParam.
constexpr int HTCLIENT = 1;

// One window of the layer, owned by State::windows; the Hwnd handed out is its id cast to a
// pointer.
struct Window {
  std::uintptr_t id = 0;
  std::uintptr_t parent = 0;
  std::vector<std::uintptr_t> children;
  // Messages sent to this window are handled on this thread; a child takes its parent's thread,
  // not its creator's.
  std::thread::id thread;
  WndProc proc = nullptr;
  DlgProc dlgProc = nullptr;
  Rect rect;    // screen for top-level windows, parent client otherwise
  Rect inset;   // non-client widths: left, top, right, bottom
  std::uint32_t style = 0;
  int controlId = 0;
  std::string className;
  std::string text;
  // needsPaint marks a pending WM_PAINT, and erase asks beginPaint to send WM_ERASEBKGND first;
  // invalidate sets both on the window and all its descendants.
  bool needsPaint = false;
  bool erase = false;
  bool dialogEnded = false;
  INT_PTR dialogResult = 0;
  std::unique_ptr<Image> framebuffer;  // top-level windows
  std::uint64_t version = 0;           // of the framebuffer: grows with every paint
  int iconId = 0;                      // icon resource shown for a top-level window
  const PropSheetPage* page = nullptr;
};

// A message waiting for another thread: it lives on the sender's stack while its queue holds a
// pointer, and done is set by the receiving thread after handling it or by destroy when the window
// goes.
struct Sent {
  Hwnd hwnd;
  UINT msg;
  WPARAM w;
  LPARAM l;
  LRESULT result = 0;
  bool done = false;
};

// Posted messages are copied into the queue and nobody waits for their result.
struct Posted {
  Hwnd hwnd;
  UINT msg;
  WPARAM w;
  LPARAM l;
};

// One per thread, created on first use by operator[]; handleOne takes sent messages before posted
// ones.
struct Queue {
  std::deque<Sent*> sent;
  std::deque<Posted> posted;
};

// null marks an object that draws nothing (NULL_PEN, NULL_BRUSH, a PS_NULL pen); stock objects are
// never freed by deleteObject; image is only used by bitmaps.
struct GdiObject {
  enum class Type { Brush, Pen, Bitmap } type = Type::Brush;
  COLORREF color = 0;
  int width = 1;
  bool null = false;
  bool stock = false;
  Image image;
};

// A memory DC draws on its selected bitmap, a window DC on its top-level framebuffer shifted by
// origin; the Hdc is the address of this struct.
struct Dc {
  bool memory = false;
  std::uintptr_t window = 0;  // window DC: the window painted on
  std::uintptr_t top = 0;     // and its top-level window
  Point origin;               // client origin in the target image
  Rect clip;                  // in target image coordinates
  GdiObject* pen = nullptr;
  GdiObject* brush = nullptr;
  GdiObject* bitmap = nullptr;
  COLORREF text = 0;
  int bkMode = OPAQUE;
  COLORREF bk = rgb(255, 255, 255);
  int mapMode = MM_TEXT;
  int stretchMode = 1;
};

// A cursor handle is the address of one of the three globals below; logCursorIfChanged compares
// their shapes as strings.
struct Cursor {
  const char* shape;
};
Cursor gArrow{"arrow"};
Cursor gWait{"wait"};
Cursor gHand{"hand"};

// loadIcon hands out the address of one of these; WM_SETICON reads id back from it.
struct Icon {
  int id;
};

// windows runs parallel to pages and holds null until a page is first shown; current is -1 until
// setCurSel succeeds.
struct Sheet {
  Hwnd hwnd = nullptr;
  std::vector<PropSheetPage> pages;
  std::vector<Hwnd> windows;
  int current = -1;
  bool ended = false;
  INT_PTR result = 0;
  int pageWidth = 0;
  int pageHeight = 0;
};

// Handles are ids cast to pointers and are never dereferenced; State::find is the only way back to
// a Window.
Hwnd toHwnd(std::uintptr_t id) { return reinterpret_cast<Hwnd>(id); }
std::uintptr_t idOf(Hwnd h) { return reinterpret_cast<std::uintptr_t>(h); }

// The one live State, set by the HeadlessUi constructor; the free functions below reach it through
// st().
HeadlessUi::State* gState = nullptr;

}  // namespace

// Shared by every function of the layer; the window, queue, object and DC maps are read and
// changed only under mu.
struct HeadlessUi::State {
  HeadlessUi* self = nullptr;
  Options options;
  const Resources* resources = nullptr;
  std::vector<Step> steps;
  std::size_t next = 0;
  Clock::time_point stepSince = Clock::now();
  Transcript transcript;

  std::mutex mu;
  std::condition_variable cv;
  std::map<std::uintptr_t, std::unique_ptr<Window>> windows;
  // Ids grow by 4 per window and are never reused, so a stale handle is simply not found.
  std::uintptr_t nextId = 0x100;
  std::map<std::thread::id, Queue> queues;
  std::map<GdiObject*, std::unique_ptr<GdiObject>> objects;
  std::map<Dc*, std::unique_ptr<Dc>> dcs;
  // Keyed by stock object index; filled by the constructor and handed out by getStockObject.
  std::map<int, GdiObject*> stock;
  std::vector<std::unique_ptr<Icon>> icons;
  Sheet* sheet = nullptr;

  Cursor* cursor = &gArrow;
  // The shape last written to the transcript, so only changes are logged.
  const char* loggedShape = "arrow";
  // True while deliverMouse sends WM_SETCURSOR and WM_MOUSEMOVE; setCursor then skips logging and
  // deliverMouse logs once at the end, so a procedure that switches cursors several times during
  // one move leaves one event at most.
  std::atomic<bool> inMouse{false};
  int handCursorId = 0;  // the program's cursor resource, once loaded

  std::unique_ptr<User> user;

  // Null for ids never handed out or already destroyed; the caller holds mu.
  Window* find(Hwnd h) {
    auto it = windows.find(idOf(h));
    return it == windows.end() ? nullptr : it->second.get();
  }
  Window* find(std::uintptr_t id) { return find(toHwnd(id)); }

  Window* topOf(Window* w) {
    while (w != nullptr && w->parent != 0) w = find(w->parent);
    return w;
  }

  // Screen rectangle of a window's client area.
  Rect clientScreen(Window* w) {
    // A window's rectangle minus its frame: a top-level window at {0,0,200,150} with a caption has
    // insets {3,26,3,3}, giving a client area of {3,26,197,147}.
    Rect r = windowScreen(w);
    return {r.left + w->inset.left, r.top + w->inset.top, r.right - w->inset.right,
            r.bottom - w->inset.bottom};
  }

  Rect windowScreen(Window* w) {
    // A child's rect is relative to its parent's client area, so this and clientScreen call each
    // other up the chain of parents.
    if (w->parent == 0) return w->rect;
    Window* p = find(w->parent);
    if (p == nullptr) return w->rect;
    const Rect pc = clientScreen(p);
    return {pc.left + w->rect.left, pc.top + w->rect.top, pc.left + w->rect.right,
            pc.top + w->rect.bottom};
  }

  bool shown(Window* w) {
    // Visible only when the window and every ancestor carry WS_VISIBLE.
    for (; w != nullptr; w = w->parent != 0 ? find(w->parent) : nullptr)
      if ((w->style & WS_VISIBLE) == 0) return false;
    return true;
  }

  void invalidate(Window* w, bool erase) {
    w->needsPaint = true;
    w->erase = w->erase || erase;
    // Marks every descendant too, so a repaint of a dialog also repaints its controls; notify_all
    // wakes message loops waiting for work.
    for (std::uintptr_t c : w->children)
      if (Window* child = find(c)) invalidate(child, erase);
    cv.notify_all();
  }

  // The caller holds mu. Only a top-level window gets a framebuffer, the size of its whole
  // rectangle, frame included, filled with the face colour; its insets come from its style, with
  // every WS_CAPTION bit needed for the caption bar.
  std::uintptr_t create(std::uintptr_t parent, const Rect& rect, std::uint32_t style, WndProc proc,
                        const std::string& className) {
    auto w = std::make_unique<Window>();
    w->id = nextId;
    nextId += 4;
    w->parent = parent;
    w->thread = std::this_thread::get_id();
    w->proc = proc;
    w->rect = rect;
    w->style = style;
    w->className = className;
    if (parent == 0) {
      if ((style & WS_CAPTION) == WS_CAPTION)
        w->inset = {kBorder, kBorder + kCaption, kBorder, kBorder};
      else if ((style & DS_MODALFRAME) != 0)
        w->inset = {kBorder, kBorder, kBorder, kBorder};
      w->framebuffer = std::make_unique<Image>(rect.width(), rect.height(), kFaceColor);
    } else if (Window* p = find(parent)) {
      p->children.push_back(w->id);
      w->thread = p->thread;
    }
    const std::uintptr_t id = w->id;
    windows[id] = std::move(w);
    return id;
  }

  void destroy(std::uintptr_t id) {
    Window* w = find(id);
    if (w == nullptr) return;
    // Children go first, from a copy of the list because each destroy edits it; pending sent
    // messages to this window are marked done so their senders stop waiting and get 0.
    for (std::uintptr_t c : std::vector<std::uintptr_t>(w->children)) destroy(c);
    if (Window* p = find(w->parent))
      p->children.erase(std::remove(p->children.begin(), p->children.end(), id), p->children.end());
    for (auto& [thread, q] : queues)
      for (Sent* s : q.sent)
        if (idOf(s->hwnd) == id) s->done = true;
    windows.erase(id);
    cv.notify_all();
  }

  // ---- Script --------------------------------------------------------------

  [[noreturn]] void fail(const std::string& message) {
    // Writes the end event with the failure code and ends the process without returning; each
    // caller here releases mu first.
    std::fprintf(stderr, "wizard script: %s\n", message.c_str());
    std::fflush(stderr);
    transcript.write({{"event", "end"}, {"exit", kScriptFailureExitCode}});
    std::exit(kScriptFailureExitCode);
  }

  // The next unconsumed step, or null once the script is used up.
  const Step* head() { return next < steps.size() ? &steps[next] : nullptr; }
  void consume() {
    ++next;
    // Restarting the clock gives every step its own full timeout.
    stepSince = Clock::now();
  }

  static std::string describe(const Step& s) {
    return "line " + std::to_string(s.line) + " (" + s.source + ")";
  }

  // The caller holds mu.
  void logCursorIfChanged() {
    if (std::strcmp(cursor->shape, loggedShape) == 0) return;
    loggedShape = cursor->shape;
    transcript.write({{"event", "cursor"}, {"shape", loggedShape}});
  }
};

namespace {

// ---- Window procedures of the layer -------------------------------------------

HeadlessUi::State& st() { return *gState; }

LRESULT defWindowProc(Hwnd h, UINT msg, WPARAM w, LPARAM l);

// The dialog procedure is read under mu and called without it; a nonzero result counts as handled,
// zero falls through to the default procedure.
LRESULT dialogWndProc(Hwnd h, UINT msg, WPARAM w, LPARAM l) {
  DlgProc proc = nullptr;
  {
    std::lock_guard lock(st().mu);
    if (Window* win = st().find(h)) proc = win->dlgProc;
  }
  if (proc != nullptr) {
    const INT_PTR r = proc(h, msg, w, l);
    if (r != 0) return r;
  }
  return defWindowProc(h, msg, w, l);
}

// Draws a button as a face-coloured rectangle with a shadow outline and centred text, grey when
// disabled. mu is held only while reading the window, because every drawing call below takes it
// and the mutex is not recursive.
void paintButton(Hwnd h) {
  auto& ui = *st().self;
  PaintStruct ps;
  Hdc dc = ui.beginPaint(h, &ps);
  Rect r;
  ui.getClientRect(h, &r);
  std::string text;
  bool disabled = false;
  {
    std::lock_guard lock(st().mu);
    Window* win = st().find(h);
    text = win->text;
    disabled = (win->style & WS_DISABLED) != 0;
  }
  Hgdiobj face = ui.createSolidBrush(kFaceColor);
  Hgdiobj pen = ui.createPen(PS_SOLID, 1, kShadowColor);
  Hgdiobj oldBrush = ui.selectObject(dc, face);
  Hgdiobj oldPen = ui.selectObject(dc, pen);
  ui.rectangle(dc, r.left, r.top, r.right, r.bottom);
  // The old brush and pen are put back before deleting, since deleteObject refuses an object still
  // selected in a DC.
  ui.selectObject(dc, oldBrush);
  ui.selectObject(dc, oldPen);
  ui.deleteObject(face);
  ui.deleteObject(pen);
  ui.setBkMode(dc, TRANSPARENT);
  ui.setTextColor(dc, disabled ? kShadowColor : rgb(0, 0, 0));
  ui.drawText(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ui.endPaint(h, &ps);
}

LRESULT defWindowProc(Hwnd h, UINT msg, WPARAM w, LPARAM l) {
  auto& ui = *st().self;
  switch (msg) {
    // wParam carries the DC from beginPaint; returning 1 tells beginPaint the background was
    // erased.
    case WM_ERASEBKGND: {
      Rect r;
      ui.getClientRect(h, &r);
      Hdc dc = reinterpret_cast<Hdc>(w);
      Hgdiobj brush = ui.createSolidBrush(kFaceColor);
      Hgdiobj old = ui.selectObject(dc, brush);
      ui.patBlt(dc, 0, 0, r.width(), r.height(), PATCOPY);
      ui.selectObject(dc, old);
      ui.deleteObject(brush);
      return 1;
    }
    case WM_PAINT: {
      bool button = false;
      {
        std::lock_guard lock(st().mu);
        Window* win = st().find(h);
        button = win != nullptr && win->className == "Button";
      }
      if (button) {
        paintButton(h);
      } else {
        PaintStruct ps;
        ui.beginPaint(h, &ps);
        ui.endPaint(h, &ps);
      }
      return 0;
    }
    case WM_SETCURSOR:
      ui.setCursor(ui.loadCursor(IDC_ARROW));
      return 1;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are ignored, as in Win32; SC_CLOSE becomes WM_CLOSE.
      if ((w & 0xFFF0) == SC_CLOSE) ui.sendMessage(h, WM_CLOSE, 0, 0);
      return 0;
    case WM_SETICON: {
      // lParam is an Icon from loadIcon; its id is what shownTopLevels reports.
      const auto* icon = reinterpret_cast<const Icon*>(l);
      std::lock_guard lock(st().mu);
      if (Window* win = st().find(h); win != nullptr && icon != nullptr) win->iconId = icon->id;
      return 0;
    }
    default:
      return 0;
  }
}

// The header lives on this stack frame, which is enough because the message is sent and handled
// before returning; only hwndFrom and code are filled in.
LRESULT notify(Hwnd page, Hwnd sheet, UINT code) {
  Nmhdr hdr;
  hdr.hwndFrom = sheet;
  hdr.code = code;
  return st().self->sendMessage(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr));
}

bool setCurSel(Sheet& sheet, int index);

void endSheet(Sheet& sheet, INT_PTR result) {
  // Every page created so far gets PSN_RESET before the sheet is marked ended; the flag is what
  // propertySheet's loop waits for.
  for (Hwnd page : sheet.windows)
    if (page != nullptr) notify(page, sheet.hwnd, PSN_RESET);
  std::lock_guard lock(st().mu);
  sheet.ended = true;
  sheet.result = result;
  st().cv.notify_all();
}

// A page returning nonzero from PSN_WIZNEXT or PSN_WIZBACK stays shown, and a nonzero
// PSN_QUERYCANCEL keeps the sheet open. Next on page 2 with 0 asks for page 3; setCurSel refuses
// an index past the last page, so nothing changes there.
void pressButton(Sheet& sheet, WPARAM button) {
  Hwnd page = sheet.current >= 0 ? sheet.windows[static_cast<std::size_t>(sheet.current)] : nullptr;
  switch (button) {
    case PSBTN_NEXT:
      if (page != nullptr && notify(page, sheet.hwnd, PSN_WIZNEXT) == 0)
        setCurSel(sheet, sheet.current + 1);
      break;
    case PSBTN_BACK:
      if (page != nullptr && notify(page, sheet.hwnd, PSN_WIZBACK) == 0)
        setCurSel(sheet, sheet.current - 1);
      break;
    case PSBTN_CANCEL:
      // With no page shown nobody can refuse, so Cancel ends the sheet with result 0 at once.
      if (page == nullptr || notify(page, sheet.hwnd, PSN_QUERYCANCEL) == 0) endSheet(sheet, 0);
      break;
    default:
      break;
  }
}

LRESULT sheetProc(Hwnd h, UINT msg, WPARAM w, LPARAM l) {
  Sheet* sheet = st().sheet;
  // Messages for any window but the running sheet get default handling.
  if (sheet == nullptr || sheet->hwnd != h) return defWindowProc(h, msg, w, l);
  switch (msg) {
    case PSM_SETCURSEL:
      return setCurSel(*sheet, static_cast<int>(w)) ? 1 : 0;
    case PSM_PRESSBUTTON:
      pressButton(*sheet, w);
      return 0;
    case PSM_SETWIZBUTTONS: {
      auto& ui = *st().self;
      // lParam holds PSWIZB_BACK and PSWIZB_NEXT flags; each button is enabled exactly when its
      // flag is set.
      ui.enableWindow(ui.getDlgItem(h, IDC_WIZBACK), (l & PSWIZB_BACK) != 0);
      ui.enableWindow(ui.getDlgItem(h, IDC_WIZNEXT), (l & PSWIZB_NEXT) != 0);
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((w & 0xFFF0) == SC_CLOSE) {
        pressButton(*sheet, PSBTN_CANCEL);
        return 0;
      }
      return defWindowProc(h, msg, w, l);
    case WM_CLOSE:
      pressButton(*sheet, PSBTN_CANCEL);
      return 0;
    case WM_COMMAND:
      if (loWord(w) == IDCANCEL) pressButton(*sheet, PSBTN_CANCEL);
      return 0;
    default:
      return defWindowProc(h, msg, w, l);
  }
}


// Creates a dialog window from its template: the window itself (hidden) and
// every control, each shown only when its template says so.
std::uintptr_t createDialog(const DialogTemplate& t, std::uintptr_t parent, Point at,
                            std::uint32_t style, DlgProc proc) {
  auto& s = st();
  std::lock_guard lock(s.mu);
  // The template's size converted from dialog units to pixels.
  const Rect size = dialogUnitsToPixels({0, 0, t.cx, t.cy});
  Rect outer{at.x, at.y, at.x + size.right, at.y + size.bottom};
  // A framed top-level dialog grows by its frame so that its client area keeps the template's
  // size: with a caption, 100 by 50 becomes 106 by 76.
  if (parent == 0) {
    if ((style & WS_CAPTION) == WS_CAPTION) {
      outer.right += 2 * kBorder;
      outer.bottom += 2 * kBorder + kCaption;
    } else if ((style & DS_MODALFRAME) != 0) {
      outer.right += 2 * kBorder;
      outer.bottom += 2 * kBorder;
    }
  }
  // Created hidden whatever the template says; callers show it after WM_INITDIALOG. The class name
  // #32770 is what pointer looks for when finding dialogs under the mouse.
  const std::uintptr_t id = s.create(parent, outer, style & ~WS_VISIBLE, dialogWndProc, "#32770");
  Window* w = s.find(id);
  w->dlgProc = proc;
  w->text = t.caption != nullptr ? t.caption : "";
  for (std::size_t i = 0; i < t.controlCount; ++i) {
    const DialogControl& c = t.controls[i];
    const Rect r = dialogUnitsToPixels({c.x, c.y, c.x + c.cx, c.y + c.cy});
    // Controls always get WS_CHILD and the default procedure; their rectangles are template
    // positions converted to pixels, relative to the dialog's client area.
    const std::uintptr_t cid = s.create(id, r, c.style | WS_CHILD, defWindowProc, c.className);
    Window* control = s.find(cid);
    control->controlId = c.id;
    control->text = c.text;
  }
  return id;
}

// Order: bounds check, veto by PSN_KILLACTIVE on the old page, creation of the new page on first
// visit with WM_INITDIALOG, PSN_SETACTIVE, hiding the old page, showing the new one and a page
// event. Returns false when the index is out of range, the old page refuses, or the template is
// missing.
bool setCurSel(Sheet& sheet, int index) {
  auto& s = st();
  auto& ui = *s.self;
  if (index < 0 || index >= static_cast<int>(sheet.pages.size())) return false;
  // Selecting the page already shown succeeds without any notification.
  if (index == sheet.current) return true;
  Hwnd old = sheet.current >= 0 ? sheet.windows[static_cast<std::size_t>(sheet.current)] : nullptr;
  if (old != nullptr && notify(old, sheet.hwnd, PSN_KILLACTIVE) != 0) return false;
  const PropSheetPage& desc = sheet.pages[static_cast<std::size_t>(index)];
  Hwnd page = sheet.windows[static_cast<std::size_t>(index)];
  if (page == nullptr) {
    const DialogTemplate* t = s.resources != nullptr ? s.resources->dialog(desc.templateId) : nullptr;
    if (t == nullptr) return false;
    // Pages are created lazily as children of the sheet at its client origin; lParam of
    // WM_INITDIALOG points at the page's PropSheetPage.
    page = toHwnd(createDialog(*t, idOf(sheet.hwnd), {0, 0}, WS_CHILD, desc.dlgProc));
    sheet.windows[static_cast<std::size_t>(index)] = page;
    ui.sendMessage(page, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&desc));
    // A page that ended the sheet during WM_INITDIALOG is not shown.
    if (sheet.ended) return true;
  }
  // The return value of PSN_SETACTIVE is not consulted here.
  notify(page, sheet.hwnd, PSN_SETACTIVE);
  if (old != nullptr) {
    ui.sendMessage(old, WM_SHOWWINDOW, 0, 0);
    std::lock_guard lock(s.mu);
    if (Window* w = s.find(old)) w->style &= ~WS_VISIBLE;
  }
  sheet.current = index;
  ui.sendMessage(page, WM_SHOWWINDOW, 1, 0);
  {
    std::lock_guard lock(s.mu);
    if (Window* w = s.find(page)) {
      w->style |= WS_VISIBLE;
      s.invalidate(w, true);
    }
    // With PSP_USETITLE the page's title replaces the sheet's caption, and the frame is repainted
    // to show it.
    if (Window* sw = s.find(sheet.hwnd); sw != nullptr && (desc.flags & PSP_USETITLE) != 0 &&
                                         desc.title != nullptr) {
      sw->text = desc.title;
      s.invalidate(sw, false);
    }
  }
  s.transcript.write({{"event", "page"}, {"index", index}});
  return true;
}

// ---- Painting of the frame ---------------------------------------------------------

void paintNonClient(HeadlessUi::State& s, Window* w) {
  // The caller holds mu. Only top-level windows with a frame are painted; the version is bumped so
  // watchers fetch the new picture.
  if (w->framebuffer == nullptr || (w->inset.top == 0 && w->inset.left == 0)) return;
  Image& fb = *w->framebuffer;
  ++w->version;
  const Rect all{0, 0, fb.width, fb.height};
  const Rect client{w->inset.left, w->inset.top, fb.width - w->inset.right,
                    fb.height - w->inset.bottom};
  // Frame: face colour with a darker outer line.
  for (const Rect& r : {Rect{0, 0, fb.width, client.top}, Rect{0, 0, client.left, fb.height},
                        Rect{client.right, 0, fb.width, fb.height},
                        Rect{0, client.bottom, fb.width, fb.height}})
    fb.fill(r, all, kFaceColor);
  for (const Rect& r : {Rect{0, 0, fb.width, 1}, Rect{0, 0, 1, fb.height},
                        Rect{fb.width - 1, 0, fb.width, fb.height},
                        Rect{0, fb.height - 1, fb.width, fb.height}})
    fb.fill(r, all, kShadowColor);
  if ((w->style & WS_CAPTION) != WS_CAPTION) return;
  // The caption bar runs from y 3 to 25; the title starts 6 pixels in and is centred using
  // kBaseUnitY.
  const Rect bar{kBorder, kBorder, fb.width - kBorder, kBorder + kCaption - 1};
  fb.fill(bar, all, kCaptionColor);
  Font& font = Font::dialogFont();
  font.draw(fb, bar.left + 6, bar.top + (bar.height() - kBaseUnitY) / 2, w->text,
            rgb(255, 255, 255), bar);
  if ((w->style & WS_SYSMENU) == 0) return;
  // The close box: a face-coloured button with a cross.
  const Rect box{bar.right - 20, bar.top + 3, bar.right - 4, bar.bottom - 3};
  fb.fill(box, all, kFaceColor);
  const int size = std::min(box.width(), box.height()) - 6;
  const int x0 = box.left + (box.width() - size) / 2, y0 = box.top + (box.height() - size) / 2;
  for (int i = 0; i < size; ++i)
    for (int d = 0; d < 2; ++d) {
      fb.set(x0 + i + d, y0 + i, 0);
      fb.set(x0 + size - 1 - i + d, y0 + i, 0);
    }
  (void)s;
}

// ---- Message loop --------------------------------------------------------------------

LRESULT dispatch(Hwnd h, UINT msg, WPARAM w, LPARAM l) {
  // The procedure is read under mu and called without it, so it may call back into the layer; an
  // unknown window yields 0.
  WndProc proc = nullptr;
  {
    std::lock_guard lock(st().mu);
    Window* win = st().find(h);
    if (win == nullptr) return 0;
    proc = win->proc;
    // A top-level frame is painted just before WM_PAINT, so the client paint lands on a fresh
    // frame.
    if (msg == WM_PAINT && win->parent == 0) paintNonClient(st(), win);
  }
  return proc != nullptr ? proc(h, msg, w, l) : 0;
}

// A visible window of this thread waiting for WM_PAINT, parents first.
Window* pendingPaint(HeadlessUi::State& s) {
  // Only windows of the calling thread count; a hidden window keeps its pending paint until it is
  // shown.
  const auto self = std::this_thread::get_id();
  for (auto& [id, w] : s.windows)
    if (w->needsPaint && w->thread == self && s.shown(w.get())) return w.get();
  return nullptr;
}

// Handles one message of this thread's queue or one pending paint. Returns
// false when there was none; the lock is held on entry and on return.
bool handleOne(std::unique_lock<std::mutex>& lock) {
  auto& s = st();
  Queue& q = s.queues[std::this_thread::get_id()];
  if (!q.sent.empty()) {
    Sent* sent = q.sent.front();
    q.sent.pop_front();
    lock.unlock();
    const LRESULT r = dispatch(sent->hwnd, sent->msg, sent->w, sent->l);
    lock.lock();
    // Result and done are set under mu and all waiters woken, which releases the sender in
    // sendMessage.
    sent->result = r;
    sent->done = true;
    s.cv.notify_all();
    return true;
  }
  if (!q.posted.empty()) {
    const Posted p = q.posted.front();
    q.posted.pop_front();
    lock.unlock();
    dispatch(p.hwnd, p.msg, p.w, p.l);
    lock.lock();
    return true;
  }
  if (Window* w = pendingPaint(s)) {
    // Cleared before dispatching, so an invalidate during the paint schedules another one.
    w->needsPaint = false;
    const Hwnd h = toHwnd(w->id);
    lock.unlock();
    dispatch(h, WM_PAINT, 0, 0);
    lock.lock();
    return true;
  }
  return false;
}

// ---- Mouse input -----------------------------------------------------------------------

// The pointer moves to `p` in `target`'s client area (the cursor is asked
// for first, as Windows does), and with `click` the left button is pressed
// and released there.
void deliverMouse(Hwnd target, Point p, bool click) {
  auto& s = st();
  auto& ui = *s.self;
  // Client coordinates packed into lParam, as mouse messages carry them.
  const LPARAM at = makeLParam(p.x, p.y);
  s.inMouse = true;
  // WM_SETCURSOR's lParam holds HTCLIENT in the low word and the triggering message in the high
  // word.
  ui.sendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), makeLParam(HTCLIENT, WM_MOUSEMOVE));
  ui.sendMessage(target, WM_MOUSEMOVE, 0, at);
  s.inMouse = false;
  {
    std::lock_guard lock(s.mu);
    s.logCursorIfChanged();
  }
  // A click is a press and a release at the same point, with no second move.
  if (!click) return;
  ui.sendMessage(target, WM_LBUTTONDOWN, 1, at);
  ui.sendMessage(target, WM_LBUTTONUP, 0, at);
}

// ---- The scripted user ---------------------------------------------------------------

// Carries out the next step of the script if it can be carried out now.
// Returns true when a step was carried out; otherwise `why` says what it
// waits for.
bool tryStep(Sheet& sheet, std::string* why) {
  auto& s = st();
  auto& ui = *s.self;
  const Step* step = s.head();
  if (step == nullptr) {
    *why = "the script has no step left and the wizard is still open";
    return false;
  }
  const Hwnd page =
      sheet.current >= 0 ? sheet.windows[static_cast<std::size_t>(sheet.current)] : nullptr;
  switch (step->kind) {
    // Answers and file choices are only taken by messageBox and chooseFile when a box comes up, so
    // here they can only wait.
    case Step::Kind::Answer:
      *why = "no message box came up";
      return false;
    case Step::Kind::Open:
    case Step::Kind::Save:
    case Step::Kind::Cancel:
      *why = "no file dialog came up";
      return false;
    case Step::Kind::WaitPage:
      if (sheet.current == step->a) {
        s.consume();
        return true;
      }
      *why = "page " + std::to_string(step->a) + " was not shown (page " +
             std::to_string(sheet.current) + " is)";
      return false;
    case Step::Kind::Click:
    case Step::Kind::Move: {
      // Only direct children of the shown page are found by control id.
      Hwnd control = page != nullptr ? ui.getDlgItem(page, step->a) : nullptr;
      if (control == nullptr) {
        *why = "the page shown (" + std::to_string(sheet.current) + ") has no control " +
               std::to_string(step->a);
        return false;
      }
      Rect r;
      {
        std::lock_guard lock(s.mu);
        // The control's rect is relative to the page's client area, so its centre is sent to the
        // page, not the control: rect {10,20,85,43} gives the point (47,31).
        r = s.find(control)->rect;
      }
      const bool click = step->kind == Step::Kind::Click;
      // The step is consumed before the mouse is delivered, because the delivery may bring up a
      // box that must see the following step.
      s.consume();
      deliverMouse(page, {(r.left + r.right) / 2, (r.top + r.bottom) / 2}, click);
      return true;
    }
    case Step::Kind::ClickAt:
    case Step::Kind::MoveAt: {
      if (page == nullptr) {
        *why = "no page is shown";
        return false;
      }
      const bool click = step->kind == Step::Kind::ClickAt;
      const Point p{step->a, step->b};
      s.consume();
      deliverMouse(page, p, click);
      return true;
    }
    case Step::Kind::Close:
      s.consume();
      // Handled by sheetProc as a press of Cancel.
      ui.sendMessage(sheet.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return true;
    case Step::Kind::Shot: {
      const Step copy = *step;
      s.consume();
      Image image;
      {
        std::lock_guard lock(s.mu);
        Window* w = s.find(sheet.hwnd);
        // The frame is repainted first so the caption is current; the picture is copied under mu
        // and written after releasing it.
        paintNonClient(s, w);
        image = *w->framebuffer;
      }
      if (!writePng(image, copy.text))
        s.fail(s.describe(copy) + ": the screenshot could not be written");
      return true;
    }
  }
  return false;
}

// The user of tests and rehearsals: the script's steps, or, without a
// script, nobody (no window can be shown, boxes go to standard error with
// the answer that changes nothing, file dialogs are cancelled).
class ScriptedUser final : public User {
 public:
  // Windows can be shown only when a script drives them.
  bool showsWindows() const override { return st().options.scripted; }

  IdleResult idle(bool sheetLoop) override {
    auto& s = st();
    // Loops other than the property sheet's, and runs without a script, get no step and wait with
    // no duration given.
    if (!sheetLoop || !s.options.scripted) return IdleResult::waitFor(std::nullopt);
    std::string why;
    Clock::time_point deadline;
    {
      std::lock_guard lock(s.mu);
      if (s.sheet == nullptr) return IdleResult::waitFor(std::nullopt);
    }
    // A step carried out asks for another turn at once, since it may have queued work.
    if (tryStep(*s.sheet, &why)) return IdleResult::again();
    {
      std::lock_guard lock(s.mu);
      // The deadline counts from when the current step became the head; the count is divided by
      // 1000 for the message, so 30000 gives 30 s.
      deadline = s.stepSince + s.options.stepTimeout;
      if (Clock::now() >= deadline) {
        const Step* step = s.head();
        return IdleResult::expired(step != nullptr ? s.describe(*step) + " could not be carried out within " +
                                                         std::to_string(s.options.stepTimeout.count() / 1000) +
                                                         " s: " + why
                                                   : why);
      }
    }
    // The remaining time is rounded up to whole milliseconds so the loop does not wake just before
    // the deadline.
    return IdleResult::waitFor(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  }

  int messageBox(const BoxRequest& box) override {
    auto& s = st();
    // The low four bits of the type choose the buttons.
    const bool yesNo = (box.type & 0x0F) == MB_YESNO;
    std::unique_lock lock(s.mu);
    if (!s.options.scripted) {
      // Nobody can answer: the box goes to standard error and the answer is
      // the one that changes nothing.
      std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
      return yesNo ? IDNO : IDOK;
    }
    const std::string what = "a message box came up (\"" + box.text + "\")";
    const Step* step = s.head();
    if (step == nullptr) {
      lock.unlock();
      s.fail(what + " with no step left to answer it");
    }
    // An answer of ok fits only an OK box, and any other answer only a yes/no box: a yes/no box
    // met by ok fails the run.
    const bool fits = step->kind == Step::Kind::Answer &&
                      (yesNo ? step->text != "ok" : step->text == "ok");
    if (!fits) {
      const std::string d = HeadlessUi::State::describe(*step);
      lock.unlock();
      s.fail(what + (step->kind == Step::Kind::Answer
                         ? std::string(" with ") + (yesNo ? "yes and no" : "ok") +
                               " buttons, which " + d + " does not answer"
                         : " but the next step is " + d));
    }
    const std::string answer = step->text;
    s.consume();
    // yes and no map to IDYES and IDNO; anything else maps to IDOK.
    return answer == "yes" ? IDYES : answer == "no" ? IDNO : IDOK;
  }

  std::optional<std::string> chooseFile(const FileRequest& request) override {
    auto& s = st();
    std::unique_lock lock(s.mu);
    if (!s.options.scripted) return std::nullopt;
    const Step::Kind accepted = request.save ? Step::Kind::Save : Step::Kind::Open;
    const std::string what = std::string("an ") + (request.save ? "save" : "open") +
                             " dialog came up (name \"" + request.name + "\")";
    const Step* step = s.head();
    if (step == nullptr) {
      lock.unlock();
      s.fail(what + " with no step left to answer it");
    }
    // A cancel step answers an open dialog and a save dialog alike.
    if (step->kind != accepted && step->kind != Step::Kind::Cancel) {
      const std::string d = s.describe(*step);
      lock.unlock();
      s.fail(what + " but the next step is " + d);
    }
    const Step chosen = *step;
    s.consume();
    if (chosen.kind == Step::Kind::Cancel) return std::nullopt;
    // The chosen text may be relative; fileDialog resolves it against the dialog's folder.
    return chosen.text;
  }

  std::intptr_t openFile(const std::string&) override {
    // Nothing is started on this host: an existing file counts as opened.
    return 42;
  }
};

// The message loop of the calling thread until `done` holds (checked under
// the lock). Whenever the thread is idle its user takes a turn; with
// `sheet` the loop is the property sheet's.
template <typename Done>
void runLoop(Done done, Sheet* sheet) {
  // mu is held throughout except while a message is handled or the user takes its turn.
  auto& s = st();
  std::unique_lock lock(s.mu);
  while (!done()) {
    if (handleOne(lock)) continue;
    lock.unlock();
    const IdleResult turn = s.user->idle(sheet != nullptr);
    lock.lock();
    // The user's turn may have ended the dialog or sheet, so the condition is checked again before
    // waiting.
    if (done()) break;
    if (turn.expiredNow) {
      lock.unlock();
      s.fail(turn.why);
    }
    // A wait of zero retries at once, a negative one waits until there is work, and a positive one
    // waits at most that long; ready covers both completion and new work, so a notify from any
    // thread wakes the loop.
    if (turn.wait.count() == 0) continue;
    Queue& q = s.queues[std::this_thread::get_id()];
    const auto ready = [&] {
      return done() || !q.sent.empty() || !q.posted.empty() || pendingPaint(s) != nullptr;
    };
    if (turn.wait.count() < 0) s.cv.wait(lock, ready);
    else s.cv.wait_for(lock, turn.wait, ready);
  }
}

std::string iconName(UINT type) {
  // Bits 0xF0 of the type choose the icon.
  switch (type & 0xF0) {
    case MB_ICONERROR: return "error";
    case MB_ICONWARNING: return "warning";
    case MB_ICONINFORMATION: return "information";
    case MB_ICONQUESTION: return "question";
    default: return "none";
  }
}

// The description and pattern pairs of a common dialog's filter.
std::vector<std::pair<std::string, std::string>> filterPairs(const char* filter) {
  std::vector<std::pair<std::string, std::string>> list;
  if (filter == nullptr) return list;
  while (*filter != '\0') {
    const std::string description = filter;
    filter += description.size() + 1;
    const std::string pattern = filter;
    // The step past the pattern's terminator is skipped when the pattern is empty and already at
    // the end, so the pointer never moves past the list's final NUL.
    filter += pattern.size() + (*filter != '\0' || !pattern.empty() ? 1 : 0);
    list.emplace_back(description, pattern);
    if (pattern.empty()) break;
  }
  return list;
}

bool fileDialog(OpenFileName* ofn, bool save) {
  auto& s = st();
  FileRequest request;
  request.save = save;
  request.title = ofn->title != nullptr ? ofn->title : "";
  request.filter = filterPairs(ofn->filter);
  request.folder = ofn->initialDir != nullptr ? ofn->initialDir : "";
  request.name = ofn->file != nullptr ? std::string(ofn->file) : std::string();
  // Overwrite confirmation is asked only for save dialogs that carry OFN_OVERWRITEPROMPT.
  request.confirmOverwrite = save && (ofn->flags & OFN_OVERWRITEPROMPT) != 0;
  json event{{"event", "dialog"}, {"kind", save ? "save" : "open"}, {"filter", json::array()}};
  for (const auto& [description, pattern] : request.filter) event["filter"].push_back({description, pattern});
  event["name"] = request.name;
  event["folder"] = ofn->initialDir != nullptr ? json(ofn->initialDir) : json(nullptr);
  const std::optional<std::string> chosen = s.user->chooseFile(request);
  if (!chosen) {
    event["result"] = nullptr;
    s.transcript.write(event);
    return false;
  }
  const std::string full = resolveDialogPath(request.folder, *chosen);
  // The path plus its terminating NUL must fit the program's buffer: with fileSize 260, paths of
  // up to 259 characters are copied.
  if (ofn->file == nullptr || full.size() + 1 > ofn->fileSize) {
    event["result"] = nullptr;
    event["error"] = "the path does not fit the program's buffer";
    s.transcript.write(event);
    return false;
  }
  std::memcpy(ofn->file, full.c_str(), full.size() + 1);
  event["result"] = full;
  s.transcript.write(event);
  return true;
}

}  // namespace

// A relative choice is joined to the dialog's folder, or to the current directory when the folder
// is empty; dot and dot-dot parts are then collapsed by lexically_normal without consulting the
// filesystem.
std::string resolveDialogPath(const std::string& folder, const std::string& given) {
  fs::path path(given);
  if (path.is_relative()) {
    std::error_code ec;
    const fs::path base = !folder.empty() ? fs::path(folder) : fs::current_path(ec);
    path = base / path;
  }
  return path.lexically_normal().string();
}

// ---- HeadlessUi ---------------------------------------------------------------------

Options HeadlessUi::optionsFromEnvironment() {
  Options o;
  // Only a non-empty script variable turns scripting on; an unreadable script file ends the
  // process with the failure code.
  if (const char* script = std::getenv(kScriptVariable); script != nullptr && *script != '\0') {
    o.scripted = true;
    std::ifstream in(script);
    if (!in) {
      std::fprintf(stderr, "wizard script: %s \"%s\" cannot be read\n", kScriptVariable, script);
      std::exit(kScriptFailureExitCode);
    }
    std::ostringstream text;
    text << in.rdbuf();
    o.script = text.str();
  }
  // A log variable that is set but empty gives an empty path, and the constructor then writes no
  // transcript.
  if (const char* log = std::getenv(kLogVariable); log != nullptr) o.logPath = log;
  return o;
}

HeadlessUi::HeadlessUi(const Options& options) : s_(std::make_unique<State>()) {
  s_->self = this;
  s_->options = options;
  s_->user = std::make_unique<ScriptedUser>();
  // The last instance built becomes the one the free functions use.
  gState = s_.get();
  std::string error;
  // A script that does not parse, or a transcript that cannot be created, ends the process before
  // any window exists.
  if (options.scripted && !parseScript(options.script, &s_->steps, &error)) {
    std::fprintf(stderr, "wizard script: %s\n", error.c_str());
    std::exit(kScriptFailureExitCode);
  }
  if (!options.logPath.empty() && !s_->transcript.open(options.logPath)) {
    std::fprintf(stderr, "wizard script: the transcript %s cannot be created\n",
                 options.logPath.c_str());
    std::exit(kScriptFailureExitCode);
  }
  const auto addStock = [this](int index, GdiObject::Type type, COLORREF color, bool null) {
    auto o = std::make_unique<GdiObject>();
    o->type = type;
    o->color = color;
    o->null = null;
    o->stock = true;
    s_->stock[index] = o.get();
    s_->objects[o.get()] = std::move(o);
  };
  addStock(WHITE_BRUSH, GdiObject::Type::Brush, rgb(255, 255, 255), false);
  addStock(BLACK_BRUSH, GdiObject::Type::Brush, 0, false);
  addStock(NULL_BRUSH, GdiObject::Type::Brush, 0, true);
  addStock(WHITE_PEN, GdiObject::Type::Pen, rgb(255, 255, 255), false);
  addStock(BLACK_PEN, GdiObject::Type::Pen, 0, false);
  addStock(NULL_PEN, GdiObject::Type::Pen, 0, true);
  // The desktop is inserted directly rather than through create, so it has no framebuffer, no
  // parent and no owning thread.
  const std::uintptr_t desktop = kDesktopId;
  auto w = std::make_unique<Window>();
  w->id = desktop;
  w->rect = {0, 0, kDesktopWidth, kDesktopHeight};
  w->style = WS_VISIBLE;
  s_->windows[desktop] = std::move(w);
}

HeadlessUi::~HeadlessUi() {
  // Clears gState only when it still points at this instance.
  if (gState == s_.get()) gState = nullptr;
}

Hwnd HeadlessUi::createWindow(const Rect& screen, WndProc proc) {
  std::lock_guard lock(s_->mu);
  // Top-level popup windows are visible from the start; without a procedure they get the default
  // one.
  const std::uintptr_t id = s_->create(0, screen, WS_POPUP | WS_VISIBLE, proc != nullptr ? proc : defWindowProc, "");
  return toHwnd(id);
}

void HeadlessUi::destroyWindow(Hwnd hwnd) {
  std::lock_guard lock(s_->mu);
  s_->destroy(idOf(hwnd));
}

Image HeadlessUi::framebuffer(Hwnd hwnd) {
  std::lock_guard lock(s_->mu);
  Window* top = s_->topOf(s_->find(hwnd));
  // A copy of the top-level framebuffer above the given window, frame included; an unknown window
  // gives an empty image.
  return top != nullptr && top->framebuffer != nullptr ? *top->framebuffer : Image();
}

void HeadlessUi::setUser(std::unique_ptr<User> user) {
  // A null user is ignored and the current one kept.
  if (user != nullptr) s_->user = std::move(user);
}

std::vector<HeadlessUi::TopLevel> HeadlessUi::shownTopLevels() {
  std::lock_guard lock(s_->mu);
  std::vector<TopLevel> list;
  for (auto& [id, w] : s_->windows) {
    // The framebuffer test also leaves out the desktop.
    if (w->parent != 0 || w->framebuffer == nullptr || (w->style & WS_VISIBLE) == 0) continue;
    TopLevel t;
    t.hwnd = toHwnd(id);
    t.caption = w->text;
    t.iconId = w->iconId;
    const Rect c = s_->clientScreen(w.get());
    // Width and height are those of the client area, not the whole frame.
    t.width = c.width();
    t.height = c.height();
    t.version = w->version;
    t.closable = (w->style & WS_SYSMENU) != 0;
    list.push_back(std::move(t));
  }
  return list;
}

bool HeadlessUi::ownsWindow(Hwnd hwnd) {
  std::lock_guard lock(s_->mu);
  const Window* w = s_->find(hwnd);
  return w != nullptr && w->thread == std::this_thread::get_id();
}

bool HeadlessUi::clientImage(Hwnd top, Image* out, std::uint64_t* version) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(top);
  if (w == nullptr || w->framebuffer == nullptr) return false;
  const Image& fb = *w->framebuffer;
  // The client area clipped to the framebuffer: a 206 by 76 captioned window gives 200 by 47. Rows
  // are copied at three bytes per pixel.
  const Rect client = intersect({w->inset.left, w->inset.top, fb.width - w->inset.right,
                                 fb.height - w->inset.bottom},
                                {0, 0, fb.width, fb.height});
  *out = Image(client.width(), client.height());
  for (int y = 0; y < client.height(); ++y)
    std::memcpy(&out->pixels[static_cast<std::size_t>(y) * out->width * 3],
                &fb.pixels[(static_cast<std::size_t>(y + client.top) * fb.width + client.left) * 3],
                static_cast<std::size_t>(client.width()) * 3);
  *version = w->version;
  return true;
}

// at is in the client coordinates of top; the message goes to the deepest visible dialog under it,
// with at turned into that dialog's client coordinates.
void HeadlessUi::pointer(Hwnd top, Point at, UINT msg) {
  Hwnd target = nullptr;
  {
    std::lock_guard lock(s_->mu);
    Window* w = s_->find(top);
    if (w == nullptr || w->parent != 0) return;
    // Down through the dialogs under the pointer; controls let the mouse
    // through to their dialog, as static controls do.
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (std::uintptr_t c : w->children) {
        Window* child = s_->find(c);
        if (child == nullptr || (child->style & WS_VISIBLE) == 0 || child->className != "#32770") continue;
        const Rect r = child->rect;
        if (at.x < r.left || at.x >= r.right || at.y < r.top || at.y >= r.bottom) continue;
        // Child dialogs have no insets, so subtracting their rect gives their client coordinates.
        at = {at.x - r.left, at.y - r.top};
        w = child;
        deeper = true;
        break;
      }
    }
    target = toHwnd(w->id);
  }
  // A move also asks for the cursor; other messages go straight to the target with wParam 1 on a
  // left press.
  if (msg == WM_MOUSEMOVE) deliverMouse(target, at, false);
  else sendMessage(target, msg, msg == WM_LBUTTONDOWN ? 1 : 0, makeLParam(at.x, at.y));
}

void HeadlessUi::runUntil(const std::function<bool()>& done) { runLoop(done, nullptr); }

const char* HeadlessUi::cursorShape() {
  std::lock_guard lock(s_->mu);
  return s_->cursor->shape;
}

const ResourceFile* HeadlessUi::handCursorResource() {
  // The cursor file last loaded through loadCursor, or null when none was.
  std::lock_guard lock(s_->mu);
  return s_->resources != nullptr && s_->handCursorId != 0
             ? s_->resources->file(ResourceKind::Cursor, s_->handCursorId)
             : nullptr;
}

const Resources* HeadlessUi::resources() { return s_->resources; }

bool HeadlessUi::canShowWindows() { return s_->user->showsWindows(); }

void HeadlessUi::setResources(const Resources* resources) { s_->resources = resources; }

INT_PTR HeadlessUi::propertySheet(const PropSheetHeader& header) {
  // One sheet at a time: a sheet already running, no pages, no resources or a user that cannot
  // show windows gives -1.
  if (!canShowWindows() || s_->sheet != nullptr || header.pageCount == 0 || s_->resources == nullptr)
    return -1;
  Sheet sheet;
  sheet.pages.assign(header.pages, header.pages + header.pageCount);
  sheet.windows.assign(header.pageCount, nullptr);
  for (const PropSheetPage& p : sheet.pages) {
    const DialogTemplate* t = s_->resources->dialog(p.templateId);
    if (t == nullptr) return -1;
    // The page area is as large as the largest template in each direction: pages of 300 by 200 and
    // 280 by 220 pixels give 300 by 220.
    const Rect r = dialogUnitsToPixels({0, 0, t->cx, t->cy});
    sheet.pageWidth = std::max(sheet.pageWidth, r.right);
    sheet.pageHeight = std::max(sheet.pageHeight, r.bottom);
  }
  const int clientW = sheet.pageWidth;
  // The button row adds a margin above and below a button: 220 + 22 + 23 gives a client height of
  // 265.
  const int clientH = sheet.pageHeight + 2 * kButtonMargin + kButtonHeight;
  {
    std::lock_guard lock(s_->mu);
    const Rect outer{0, 0, clientW + 2 * kBorder, clientH + 2 * kBorder + kCaption};
    const std::uintptr_t id =
        s_->create(0, outer, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, sheetProc, "#32770");
    sheet.hwnd = toHwnd(id);
    s_->find(id)->text = header.caption != nullptr ? header.caption : "";
    if ((header.flags & PSH_USEHICON) != 0) s_->find(id)->iconId = header.iconId;
    const int top = sheet.pageHeight + kButtonMargin;
    int right = clientW - kButtonMargin;
    // Buttons are laid out right to left from 11 pixels inside the right edge. With a width of
    // 300, Cancel takes 214 to 289 and a gap of 7 follows; Finish is hidden and takes no room, so
    // it shares 132 to 207 with Next, and Back sits flush left of Next from 57 to 132.
    const struct {
      int id;
      const char* text;
      bool visible;
    } buttons[] = {{IDCANCEL, "Cancel", true},
                   {IDC_WIZFINISH, "&Finish", false},
                   {IDC_WIZNEXT, "&Next >", true},
                   {IDC_WIZBACK, "< &Back", true}};
    for (const auto& b : buttons) {
      const Rect r{right - kButtonWidth, top, right, top + kButtonHeight};
      const std::uintptr_t bid = s_->create(id, r, WS_CHILD | (b.visible ? WS_VISIBLE : 0u),
                                            defWindowProc, "Button");
      s_->find(bid)->controlId = b.id;
      s_->find(bid)->text = b.text;
      if (b.visible && b.id != IDC_WIZBACK) right -= kButtonWidth;
      if (b.id == IDCANCEL) right -= kButtonGap;
    }
    // s_->sheet points at this stack object and is cleared before every return.
    s_->sheet = &sheet;
  }
  // The start page must come up, or the sheet is destroyed and -1 returned.
  if (!setCurSel(sheet, static_cast<int>(header.startPage))) {
    std::lock_guard lock(s_->mu);
    s_->destroy(idOf(sheet.hwnd));
    s_->sheet = nullptr;
    return -1;
  }
  {
    std::lock_guard lock(s_->mu);
    if (Window* w = s_->find(sheet.hwnd)) {
      w->style |= WS_VISIBLE;
      s_->invalidate(w, true);
    }
    // The first step's timeout starts when the sheet is shown, not when the script was read.
    s_->stepSince = Clock::now();
  }
  runLoop([&] { return sheet.ended; }, &sheet);
  std::lock_guard lock(s_->mu);
  s_->destroy(idOf(sheet.hwnd));
  s_->sheet = nullptr;
  return sheet.result;
}

INT_PTR HeadlessUi::dialogBox(int templateId, Hwnd parent, DlgProc proc, LPARAM init) {
  const DialogTemplate* t = s_->resources != nullptr ? s_->resources->dialog(templateId) : nullptr;
  if (!canShowWindows() || t == nullptr) return -1;
  Point at{0, 0};
  if (parent != nullptr) {
    Rect r;
    getWindowRect(parent, &r);
    at = {r.left, r.top};
  }
  // The dialog sits at the parent's top-left corner, or the screen origin, moved by the template's
  // position in pixels.
  const Rect units = dialogUnitsToPixels({t->x, t->y, 0, 0});
  at.x += units.left;
  at.y += units.top;
  const Hwnd dialog = toHwnd(createDialog(*t, 0, at, t->style, proc));
  sendMessage(dialog, WM_INITDIALOG, 0, init);
  {
    std::lock_guard lock(s_->mu);
    Window* w = s_->find(dialog);
    // A dialog ended during WM_INITDIALOG is never shown.
    if (w != nullptr && !w->dialogEnded) {
      w->style |= WS_VISIBLE;
      s_->invalidate(w, true);
    }
  }
  INT_PTR result = 0;
  runLoop(
      [&] {
        // Checked under mu by runLoop; a destroyed dialog also ends the wait, with the last result
        // read.
        Window* w = s_->find(dialog);
        if (w == nullptr) return true;
        result = w->dialogResult;
        return w->dialogEnded;
      },
      nullptr);
  std::lock_guard lock(s_->mu);
  s_->destroy(idOf(dialog));
  return result;
}

bool HeadlessUi::endDialog(Hwnd dialog, INT_PTR result) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(dialog);
  if (w == nullptr) return false;
  w->dialogEnded = true;
  w->dialogResult = result;
  // Hiding takes it out of shownTopLevels and its paints; dialogBox's loop sees dialogEnded and
  // destroys it.
  w->style &= ~WS_VISIBLE;
  s_->cv.notify_all();
  return true;
}

// An unknown window gives 0.
LRESULT HeadlessUi::sendMessage(Hwnd hwnd, UINT msg, WPARAM w, LPARAM l) {
  std::unique_lock lock(s_->mu);
  Window* win = s_->find(hwnd);
  if (win == nullptr) return 0;
  // For the owning thread the procedure is called directly, with mu released, as Win32 does.
  if (win->thread == std::this_thread::get_id()) {
    lock.unlock();
    return dispatch(hwnd, msg, w, l);
  }
  // Another thread's window: its thread handles the message while this one
  // waits, handling what is sent to its own windows meanwhile.
  Sent sent{hwnd, msg, w, l};
  s_->queues[win->thread].sent.push_back(&sent);
  s_->cv.notify_all();
  // While waiting, this thread keeps handling messages sent to its own windows, so two threads
  // sending to each other do not block forever.
  Queue& own = s_->queues[std::this_thread::get_id()];
  while (!sent.done) {
    if (!own.sent.empty()) {
      handleOne(lock);
      continue;
    }
    s_->cv.wait(lock, [&] { return sent.done || !own.sent.empty(); });
  }
  // A window destroyed while the message waited leaves the result at 0.
  return sent.result;
}

bool HeadlessUi::postMessage(Hwnd hwnd, UINT msg, WPARAM w, LPARAM l) {
  std::lock_guard lock(s_->mu);
  Window* win = s_->find(hwnd);
  if (win == nullptr) return false;
  // Posting always queues, even for the calling thread's own windows.
  s_->queues[win->thread].posted.push_back({hwnd, msg, w, l});
  s_->cv.notify_all();
  return true;
}

WndProc HeadlessUi::subclassWindow(Hwnd hwnd, WndProc proc) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  if (w == nullptr) return nullptr;
  // Returns the procedure replaced, for use with callWindowProc.
  return std::exchange(w->proc, proc);
}

LRESULT HeadlessUi::callWindowProc(WndProc previous, Hwnd hwnd, UINT msg, WPARAM w, LPARAM l) {
  return previous != nullptr ? previous(hwnd, msg, w, l) : 0;
}

Hwnd HeadlessUi::getParent(Hwnd hwnd) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  return w != nullptr ? toHwnd(w->parent) : nullptr;
}

Hwnd HeadlessUi::getDlgItem(Hwnd dialog, int id) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(dialog);
  if (w == nullptr) return nullptr;
  for (std::uintptr_t c : w->children)
    if (Window* child = s_->find(c); child != nullptr && child->controlId == id) return toHwnd(c);
  return nullptr;
}

Hwnd HeadlessUi::getDesktopWindow() { return toHwnd(kDesktopId); }

bool HeadlessUi::getWindowRect(Hwnd hwnd, Rect* rect) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  if (w == nullptr) return false;
  *rect = s_->windowScreen(w);
  return true;
}

bool HeadlessUi::getClientRect(Hwnd hwnd, Rect* rect) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  if (w == nullptr) return false;
  const Rect c = s_->clientScreen(w);
  *rect = {0, 0, c.width(), c.height()};
  return true;
}

bool HeadlessUi::clientToScreen(Hwnd hwnd, Point* point) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  if (w == nullptr) return false;
  const Rect c = s_->clientScreen(w);
  point->x += c.left;
  point->y += c.top;
  return true;
}

bool HeadlessUi::setWindowPos(Hwnd hwnd, int x, int y, int cx, int cy, UINT flags) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  // The desktop cannot be moved or resized.
  if (w == nullptr || w->id == kDesktopId) return false;
  Rect r = w->rect;
  if ((flags & SWP_NOMOVE) == 0) r = {x, y, x + r.width(), y + r.height()};
  // Negative sizes clamp to 0.
  if ((flags & SWP_NOSIZE) == 0) r = {r.left, r.top, r.left + std::max(cx, 0), r.top + std::max(cy, 0)};
  const bool resized = r.width() != w->rect.width() || r.height() != w->rect.height();
  w->rect = r;
  // Only a change of size reallocates the framebuffer and repaints; a move alone keeps the
  // picture.
  if (resized) {
    if (w->framebuffer != nullptr) w->framebuffer->resize(r.width(), r.height(), kFaceColor);
    ++w->version;
    s_->invalidate(w, true);
  }
  return true;
}

long HeadlessUi::getWindowLong(Hwnd hwnd, int index) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  // Only the style is kept; any other index reads 0 and writes nothing. A style change causes no
  // repaint.
  return w != nullptr && index == GWL_STYLE ? static_cast<long>(w->style) : 0;
}

long HeadlessUi::setWindowLong(Hwnd hwnd, int index, long value) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  if (w == nullptr || index != GWL_STYLE) return 0;
  return static_cast<long>(std::exchange(w->style, static_cast<std::uint32_t>(value)));
}

bool HeadlessUi::enableWindow(Hwnd hwnd, bool enable) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  if (w == nullptr) return false;
  const bool wasDisabled = (w->style & WS_DISABLED) != 0;
  if (enable) w->style &= ~WS_DISABLED;
  else w->style |= WS_DISABLED;
  s_->invalidate(w, true);
  // Returns whether the window was disabled before, as Win32 does.
  return wasDisabled;
}

bool HeadlessUi::setWindowText(Hwnd hwnd, const char* text) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  if (w == nullptr) return false;
  w->text = text != nullptr ? text : "";
  s_->invalidate(w, false);
  return true;
}

// With RDW_UPDATENOW, pending paints of the window and its shown descendants are carried out
// before returning.
bool HeadlessUi::redrawWindow(Hwnd hwnd, UINT flags) {
  std::vector<std::uintptr_t> order;
  {
    std::lock_guard lock(s_->mu);
    Window* w = s_->find(hwnd);
    if (w == nullptr) return false;
    if ((flags & RDW_INVALIDATE) != 0) s_->invalidate(w, (flags & RDW_ERASE) != 0);
    if ((flags & RDW_UPDATENOW) == 0) return true;
    // Paint the window and its children now, parents first.
    std::vector<std::uintptr_t> todo{w->id};
    while (!todo.empty()) {
      const std::uintptr_t id = todo.front();
      todo.erase(todo.begin());
      Window* x = s_->find(id);
      if (x == nullptr) continue;
      if (x->needsPaint && s_->shown(x)) order.push_back(id);
      todo.insert(todo.end(), x->children.begin(), x->children.end());
    }
  }
  for (std::uintptr_t id : order) {
    {
      std::lock_guard lock(s_->mu);
      Window* x = s_->find(id);
      // A paint earlier in the list may have cleared this one, so the flag is checked again under
      // mu.
      if (x == nullptr || !x->needsPaint) continue;
      x->needsPaint = false;
    }
    // sendMessage routes the paint to the owning thread.
    sendMessage(toHwnd(id), WM_PAINT, 0, 0);
  }
  return true;
}

// Invalidates the whole window and its descendants.
bool HeadlessUi::invalidateRect(Hwnd hwnd, const Rect*, bool erase) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  if (w == nullptr) return false;
  s_->invalidate(w, erase);
  return true;
}

// ---- Device contexts ---------------------------------------------------------------

namespace {

// A handle is valid only while it is a key of the map; the caller holds mu.
Dc* dcOf(Hdc h) {
  auto it = st().dcs.find(reinterpret_cast<Dc*>(h));
  return it == st().dcs.end() ? nullptr : it->second.get();
}

GdiObject* objOf(Hgdiobj h) {
  auto it = st().objects.find(reinterpret_cast<GdiObject*>(h));
  return it == st().objects.end() ? nullptr : it->second.get();
}

// The image a DC draws on, or nullptr.
Image* targetOf(Dc* dc) {
  if (dc == nullptr) return nullptr;
  // A memory DC without a selected bitmap has nowhere to draw.
  if (dc->memory) return dc->bitmap != nullptr ? &dc->bitmap->image : nullptr;
  Window* top = st().find(dc->top);
  return top != nullptr ? top->framebuffer.get() : nullptr;
}

Rect clipOf(Dc* dc, Image* image) {
  // Memory DCs clip only to their bitmap; window DCs also to their client area and ancestors.
  if (dc->memory) return {0, 0, image->width, image->height};
  return intersect(dc->clip, {0, 0, image->width, image->height});
}

Hdc newWindowDc(Window* w) {
  auto& s = st();
  auto dc = std::make_unique<Dc>();
  Window* top = s.topOf(w);
  const Rect topScreen = s.windowScreen(top);
  const Rect client = s.clientScreen(w);
  dc->window = w->id;
  dc->top = top->id;
  // The framebuffer covers the whole window, frame included, so origin is the client corner
  // relative to the top-level window: a page at {0,0,300,220} in a captioned sheet gets origin
  // (3,26) and clip {3,26,303,246}.
  dc->origin = {client.left - topScreen.left, client.top - topScreen.top};
  Rect clip{dc->origin.x, dc->origin.y, dc->origin.x + client.width(), dc->origin.y + client.height()};
  // Each ancestor's client area narrows the clip, so a child never draws outside its parents.
  for (Window* p = w->parent != 0 ? s.find(w->parent) : nullptr; p != nullptr;
       p = p->parent != 0 ? s.find(p->parent) : nullptr) {
    const Rect pc = s.clientScreen(p);
    clip = intersect(clip, {pc.left - topScreen.left, pc.top - topScreen.top,
                            pc.right - topScreen.left, pc.bottom - topScreen.top});
  }
  dc->clip = clip;
  // New DCs start with the black pen and the white brush.
  dc->pen = s.stock[BLACK_PEN];
  dc->brush = s.stock[WHITE_BRUSH];
  Dc* raw = dc.get();
  s.dcs[raw] = std::move(dc);
  return reinterpret_cast<Hdc>(raw);
}

}  // namespace

Hdc HeadlessUi::beginPaint(Hwnd hwnd, PaintStruct* ps) {
  Hdc dc = nullptr;
  bool erase = false;
  {
    std::lock_guard lock(s_->mu);
    Window* w = s_->find(hwnd);
    if (w == nullptr) return nullptr;
    dc = newWindowDc(w);
    // Erase and pending paint are taken under mu; WM_ERASEBKGND is sent after releasing it, and
    // ps->erase stays true only when no procedure handled it.
    erase = std::exchange(w->erase, false);
    w->needsPaint = false;
    const Rect c = s_->clientScreen(w);
    ps->paint = {0, 0, c.width(), c.height()};
  }
  ps->hdc = dc;
  ps->erase = erase && sendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  return dc;
}

// Deleting the DC bumps the framebuffer's version.
void HeadlessUi::endPaint(Hwnd, PaintStruct* ps) { deleteDC(ps->hdc); }

Hdc HeadlessUi::getDC(Hwnd hwnd) {
  std::lock_guard lock(s_->mu);
  Window* w = s_->find(hwnd);
  return w != nullptr ? newWindowDc(w) : nullptr;
}

int HeadlessUi::releaseDC(Hwnd, Hdc dc) { return deleteDC(dc) ? 1 : 0; }

// The DC given is not consulted; the new memory DC draws nothing until a bitmap is selected.
Hdc HeadlessUi::createCompatibleDC(Hdc) {
  std::lock_guard lock(s_->mu);
  auto dc = std::make_unique<Dc>();
  dc->memory = true;
  dc->pen = s_->stock[BLACK_PEN];
  dc->brush = s_->stock[WHITE_BRUSH];
  Dc* raw = dc.get();
  s_->dcs[raw] = std::move(dc);
  return reinterpret_cast<Hdc>(raw);
}

bool HeadlessUi::deleteDC(Hdc dc) {
  std::lock_guard lock(s_->mu);
  Dc* d = dcOf(dc);
  if (d == nullptr) return false;
  // What was drawn through a window's DC is now on its framebuffer.
  if (!d->memory)
    if (Window* top = s_->find(d->top)) ++top->version;
  return s_->dcs.erase(d) == 1;
}

Hgdiobj HeadlessUi::createSolidBrush(COLORREF color) {
  std::lock_guard lock(s_->mu);
  auto o = std::make_unique<GdiObject>();
  o->type = GdiObject::Type::Brush;
  o->color = color;
  GdiObject* raw = o.get();
  s_->objects[raw] = std::move(o);
  return reinterpret_cast<Hgdiobj>(raw);
}

Hgdiobj HeadlessUi::createPen(int style, int width, COLORREF color) {
  std::lock_guard lock(s_->mu);
  auto o = std::make_unique<GdiObject>();
  o->type = GdiObject::Type::Pen;
  o->color = color;
  o->width = std::max(width, 1);
  o->null = style == PS_NULL;
  GdiObject* raw = o.get();
  s_->objects[raw] = std::move(o);
  return reinterpret_cast<Hgdiobj>(raw);
}

Hgdiobj HeadlessUi::getStockObject(int index) {
  std::lock_guard lock(s_->mu);
  auto it = s_->stock.find(index);
  return it == s_->stock.end() ? nullptr : reinterpret_cast<Hgdiobj>(it->second);
}

Hgdiobj HeadlessUi::selectObject(Hdc hdc, Hgdiobj object) {
  std::lock_guard lock(s_->mu);
  Dc* dc = dcOf(hdc);
  GdiObject* o = objOf(object);
  if (dc == nullptr || o == nullptr) return nullptr;
  GdiObject** slot = o->type == GdiObject::Type::Brush ? &dc->brush
                     : o->type == GdiObject::Type::Pen ? &dc->pen
                                                       : &dc->bitmap;
  // Bitmaps can be selected only into memory DCs; otherwise the previous object is returned, null
  // at first for the bitmap slot.
  if (o->type == GdiObject::Type::Bitmap && !dc->memory) return nullptr;
  return reinterpret_cast<Hgdiobj>(std::exchange(*slot, o));
}

bool HeadlessUi::deleteObject(Hgdiobj object) {
  std::lock_guard lock(s_->mu);
  GdiObject* o = objOf(object);
  if (o == nullptr) return false;
  // Stock objects survive and deleting them still reports success.
  if (o->stock) return true;
  for (auto& [raw, dc] : s_->dcs)
    if (dc->pen == o || dc->brush == o || dc->bitmap == o) return false;  // still selected
  s_->objects.erase(o);
  return true;
}

Hbitmap HeadlessUi::loadBitmap(int id) {
  const ResourceFile* f =
      s_->resources != nullptr ? s_->resources->file(ResourceKind::Bitmap, id) : nullptr;
  if (f == nullptr) return nullptr;
  auto o = std::make_unique<GdiObject>();
  o->type = GdiObject::Type::Bitmap;
  // The bitmap is decoded before mu is taken; a file that does not decode gives null.
  if (!decodeBmp(f->data, f->size, &o->image)) return nullptr;
  std::lock_guard lock(s_->mu);
  GdiObject* raw = o.get();
  s_->objects[raw] = std::move(o);
  return reinterpret_cast<Hgdiobj>(raw);
}

bool HeadlessUi::getBitmapSize(Hbitmap bitmap, int* width, int* height) {
  std::lock_guard lock(s_->mu);
  GdiObject* o = objOf(bitmap);
  if (o == nullptr || o->type != GdiObject::Type::Bitmap) return false;
  *width = o->image.width;
  *height = o->image.height;
  return true;
}

bool HeadlessUi::rectangle(Hdc hdc, int left, int top, int right, int bottom) {
  std::lock_guard lock(s_->mu);
  Dc* dc = dcOf(hdc);
  Image* image = targetOf(dc);
  if (image == nullptr) return false;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // Right and bottom are exclusive, as in Win32; a rectangle under 2 pixels in both directions
  // draws nothing.
  if (right - left < 2 && bottom - top < 2) return true;
  const Rect clip = clipOf(dc, image);
  const int ox = dc->origin.x, oy = dc->origin.y;
  const bool pen = dc->pen != nullptr && !dc->pen->null;
  // The interior: inside the outline, or up to (right - 1, bottom - 1)
  // without a pen.
  if (dc->brush != nullptr && !dc->brush->null) {
    const Rect inner = pen ? Rect{left + 1, top + 1, right - 1, bottom - 1}
                           : Rect{left, top, right - 1, bottom - 1};
    image->fill({inner.left + ox, inner.top + oy, inner.right + ox, inner.bottom + oy}, clip,
                dc->brush->color);
  }
  if (!pen) return true;
  // The outline: a band of the pen's width centred on the border line.
  const int w = dc->pen->width;
  // For rectangle (0,0,10,5) with width 1 the outline covers columns 0 and 9; with width 3, outer
  // runs from -1 to 11, so each band straddles those columns.
  const Rect outer{left - w / 2 + ox, top - w / 2 + oy, right - 1 - w / 2 + w + ox,
                   bottom - 1 - w / 2 + w + oy};
  const COLORREF c = dc->pen->color;
  image->fill({outer.left, outer.top, outer.right, outer.top + w}, clip, c);
  image->fill({outer.left, outer.bottom - w, outer.right, outer.bottom}, clip, c);
  image->fill({outer.left, outer.top, outer.left + w, outer.bottom}, clip, c);
  image->fill({outer.right - w, outer.top, outer.right, outer.bottom}, clip, c);
  return true;
}

bool HeadlessUi::patBlt(Hdc hdc, int x, int y, int width, int height, std::uint32_t rop) {
  std::lock_guard lock(s_->mu);
  Dc* dc = dcOf(hdc);
  Image* image = targetOf(dc);
  // Only PATCOPY is drawn; any other operation fails.
  if (image == nullptr || rop != PATCOPY) return false;
  if (dc->brush == nullptr || dc->brush->null) return true;
  // Negative sizes are flipped, so width -10 at x 20 fills x 10 to 20.
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  const int ox = dc->origin.x, oy = dc->origin.y;
  image->fill({x + ox, y + oy, x + ox + width, y + oy + height}, clipOf(dc, image), dc->brush->color);
  return true;
}

bool HeadlessUi::stretchBlt(Hdc hdst, int x, int y, int width, int height, Hdc hsrc, int sx,
                            int sy, int swidth, int sheight, std::uint32_t rop) {
  std::lock_guard lock(s_->mu);
  Dc* dst = dcOf(hdst);
  Dc* src = dcOf(hsrc);
  Image* to = targetOf(dst);
  Image* from = targetOf(src);
  if (to == nullptr || from == nullptr || rop != SRCCOPY || width <= 0 || height <= 0 ||
      swidth <= 0 || sheight <= 0)
    return false;
  const Rect clip = clipOf(dst, to);
  for (int dy = 0; dy < height; ++dy) {
    const int ty = y + dy + dst->origin.y;
    if (ty < clip.top || ty >= clip.bottom) continue;
    // Nearest-pixel sampling: with width 200 and swidth 100 each source pixel is repeated twice;
    // only SRCCOPY is drawn.
    const int fy = sy + static_cast<int>(static_cast<long long>(dy) * sheight / height) + src->origin.y;
    for (int dx = 0; dx < width; ++dx) {
      const int tx = x + dx + dst->origin.x;
      if (tx < clip.left || tx >= clip.right) continue;
      const int fx = sx + static_cast<int>(static_cast<long long>(dx) * swidth / width) + src->origin.x;
      to->set(tx, ty, from->at(fx, fy));
    }
  }
  return true;
}

bool HeadlessUi::drawImage(Hdc hdc, int x, int y, const Image& picture) {
  std::lock_guard lock(s_->mu);
  Dc* dc = dcOf(hdc);
  Image* to = targetOf(dc);
  if (to == nullptr) return false;
  const Rect clip = clipOf(dc, to);
  for (int dy = 0; dy < picture.height; ++dy)
    for (int dx = 0; dx < picture.width; ++dx) {
      const int tx = x + dx + dc->origin.x, ty = y + dy + dc->origin.y;
      if (tx >= clip.left && tx < clip.right && ty >= clip.top && ty < clip.bottom)
        to->set(tx, ty, picture.at(dx, dy));
    }
  return true;
}

int HeadlessUi::setStretchBltMode(Hdc hdc, int mode) {
  std::lock_guard lock(s_->mu);
  Dc* dc = dcOf(hdc);
  return dc != nullptr ? std::exchange(dc->stretchMode, mode) : 0;
}

int HeadlessUi::getMapMode(Hdc hdc) {
  std::lock_guard lock(s_->mu);
  Dc* dc = dcOf(hdc);
  return dc != nullptr ? dc->mapMode : 0;
}

int HeadlessUi::setMapMode(Hdc hdc, int mode) {
  std::lock_guard lock(s_->mu);
  Dc* dc = dcOf(hdc);
  if (dc == nullptr || mode != MM_TEXT) return 0;  // text mapping is the only one drawn
  return std::exchange(dc->mapMode, mode);
}

int HeadlessUi::setBkMode(Hdc hdc, int mode) {
  std::lock_guard lock(s_->mu);
  Dc* dc = dcOf(hdc);
  return dc != nullptr ? std::exchange(dc->bkMode, mode) : 0;
}

COLORREF HeadlessUi::setTextColor(Hdc hdc, COLORREF color) {
  std::lock_guard lock(s_->mu);
  Dc* dc = dcOf(hdc);
  return dc != nullptr ? std::exchange(dc->text, color) : 0xFFFFFFFF;
}

bool HeadlessUi::getTextMetrics(Hdc hdc, TextMetric* metrics) {
  std::lock_guard lock(s_->mu);
  if (dcOf(hdc) == nullptr) return false;
  *metrics = Font::dialogFont().metrics();
  return true;
}

int HeadlessUi::drawText(Hdc hdc, const char* text, int length, Rect* rect, UINT format) {
  std::lock_guard lock(s_->mu);
  Dc* dc = dcOf(hdc);
  Image* image = targetOf(dc);
  if (dc == nullptr || text == nullptr || rect == nullptr) return 0;
  // A negative length means the text runs to its terminating NUL.
  const std::string_view view =
      length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(length));
  const int ox = dc->origin.x, oy = dc->origin.y;
  Rect r{rect->left + ox, rect->top + oy, rect->right + ox, rect->bottom + oy};
  // Without a target image the text is still laid out, which DT_CALCRECT needs.
  const Rect clip = image != nullptr ? clipOf(dc, image) : Rect{};
  const int height = layoutText(Font::dialogFont(), image, clip, view, &r, format, dc->text,
                                dc->bkMode == OPAQUE, dc->bk);
  // With DT_CALCRECT the measured rectangle is returned in the caller's client coordinates.
  if ((format & DT_CALCRECT) != 0) *rect = {r.left - ox, r.top - oy, r.right - ox, r.bottom - oy};
  return height;
}

// ---- Boxes, dialogs, shell, cursors ---------------------------------------------------

int HeadlessUi::messageBox(Hwnd, const char* text, const char* caption, UINT type) {
  BoxRequest box;
  box.caption = caption != nullptr ? caption : "";
  box.text = text != nullptr ? text : "";
  box.type = type;
  const bool yesNo = (type & 0x0F) == MB_YESNO;
  json event{{"event", "box"},
             {"caption", box.caption},
             {"text", box.text},
             {"icon", iconName(type)},
             {"buttons", yesNo ? "yesno" : "ok"}};
  const int answer = s_->user->messageBox(box);
  // The transcript records the answer as yes, no or ok.
  event["answer"] = answer == IDYES ? "yes" : answer == IDNO ? "no" : "ok";
  s_->transcript.write(event);
  return answer;
}

bool HeadlessUi::getOpenFileName(OpenFileName* ofn) { return fileDialog(ofn, false); }

bool HeadlessUi::getSaveFileName(OpenFileName* ofn) { return fileDialog(ofn, true); }

INT_PTR HeadlessUi::shellExecute(Hwnd, const char* verb, const char* file, const char*,
                                 const char* directory, int) {
  // A file that is not there is "file not found" (2); the user opens one
  // that is.
  const std::string name = file != nullptr ? file : "";
  fs::path path(name);
  // A relative file is looked for in the given directory; only an existing regular file is passed
  // to the user, as an absolute path.
  if (path.is_relative() && directory != nullptr && *directory != '\0') path = fs::path(directory) / path;
  std::error_code ec;
  const INT_PTR result =
      !name.empty() && fs::is_regular_file(path, ec) ? s_->user->openFile(fs::absolute(path, ec).string()) : 2;
  s_->transcript.write({{"event", "shell"},
                        {"verb", verb != nullptr ? verb : "open"},
                        {"file", name},
                        {"result", result}});
  return result;
}

Hcursor HeadlessUi::loadCursor(int id) {
  if (id == IDC_ARROW) return reinterpret_cast<Hcursor>(&gArrow);
  if (id == IDC_WAIT) return reinterpret_cast<Hcursor>(&gWait);
  // Any other id found among the cursor resources becomes the hand shape and its id is recorded
  // for handCursorResource; a missing resource gives null.
  const bool present =
      s_->resources != nullptr && s_->resources->file(ResourceKind::Cursor, id) != nullptr;
  if (!present) return nullptr;
  std::lock_guard lock(s_->mu);
  s_->handCursorId = id;
  return reinterpret_cast<Hcursor>(&gHand);
}

Hcursor HeadlessUi::setCursor(Hcursor cursor) {
  std::lock_guard lock(s_->mu);
  Cursor* previous = s_->cursor;
  // A null cursor leaves the current one in place and still returns it.
  if (cursor != nullptr) {
    s_->cursor = reinterpret_cast<Cursor*>(cursor);
    // During mouse delivery logging waits for deliverMouse.
    if (!s_->inMouse) s_->logCursorIfChanged();
  }
  return reinterpret_cast<Hcursor>(previous);
}

Hicon HeadlessUi::loadIcon(int id) {
  if (s_->resources == nullptr || s_->resources->file(ResourceKind::Icon, id) == nullptr) return nullptr;
  std::lock_guard lock(s_->mu);
  // Each call makes a new icon, kept until the State is gone.
  s_->icons.push_back(std::make_unique<Icon>(Icon{id}));
  return reinterpret_cast<Hicon>(s_->icons.back().get());
}

void HeadlessUi::reportProgress(int width, int filled) {
  s_->transcript.write({{"event", "progress"}, {"width", width}, {"filled", filled}});
}

void HeadlessUi::reportRestart() { s_->transcript.write({{"event", "restart"}}); }

int HeadlessUi::finish(int exitCode) {
  std::unique_lock lock(s_->mu);
  // A script with steps left fails the run even when the program ended normally.
  if (s_->options.scripted && s_->head() != nullptr) {
    const std::string d = State::describe(*s_->head());
    lock.unlock();
    s_->fail(d + " was not carried out: the program ended");
  }
  s_->transcript.write({{"event", "end"}, {"exit", exitCode}});
  return exitCode;
}

}  // namespace tvk::ui::headless
