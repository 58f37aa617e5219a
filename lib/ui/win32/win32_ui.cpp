// The user-interface layer on Windows: each call is the real one. Window and
// dialog procedures of the layer's callers are reached through small
// procedures of the system's calling convention that find them in a window
// property.
#include "ui.h"

// The layer's constants, taken before <windows.h> defines the same names as
// macros, to check that they agree.
namespace {
namespace u = tvk::ui;
// These are the layer's values, gathered before <windows.h> is included. After that include the
// same names are macros, so `u::WM_PAINT` would expand to `u::0x000F` and fail to compile.
constexpr unsigned long long kOurs[] = {
    u::WM_PAINT,         u::WM_ERASEBKGND,    u::WM_SHOWWINDOW,   u::WM_SETCURSOR,
    u::WM_NOTIFY,        u::WM_SETICON,       u::WM_KEYUP,        u::WM_INITDIALOG,
    u::WM_COMMAND,       u::WM_SYSCOMMAND,    u::WM_MOUSEMOVE,    u::WM_LBUTTONDOWN,
    u::PSM_SETCURSEL,    u::PSM_SETWIZBUTTONS, u::PSM_PRESSBUTTON, u::PSN_SETACTIVE,
    u::PSN_KILLACTIVE,   u::PSN_WIZNEXT,      u::PSN_WIZBACK,      u::PSN_QUERYCANCEL, u::SC_CLOSE,
    u::WS_SYSMENU,       u::WS_CAPTION,       u::DT_WORDBREAK,    u::DT_EXTERNALLEADING,
    u::DT_CENTER,        u::DT_RIGHT,         u::MB_ICONERROR,    u::MB_ICONWARNING,
    u::MB_ICONINFORMATION, u::MB_YESNO,       u::IDYES,           u::IDNO,
    u::IDCANCEL,         u::PSP_USETITLE,     u::PSH_WIZARD,      u::PSH_PROPSHEETPAGE,
    u::PSH_USEHICON,     u::PSH_NOAPPLYNOW,   u::HOLLOW_BRUSH,    u::BLACK_BRUSH,
    u::WHITE_BRUSH,      u::PATCOPY,          u::SRCCOPY,         u::RDW_FRAME,
    u::RDW_UPDATENOW,    u::RDW_INVALIDATE,   u::OFN_OVERWRITEPROMPT, u::IDC_WAIT,
    u::IDC_ARROW,        u::IDC_WIZBACK,      u::IDC_WIZNEXT};
}  // namespace

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <prsht.h>
#include <shellapi.h>

#include <memory>
#include <vector>

namespace {
// This holds the same entries in the same order, written with the Windows macros. The IDC_ cursor
// names are pointer-typed macros in <windows.h>, so their numbers appear as plain integers here.
constexpr unsigned long long kTheirs[] = {
    WM_PAINT,         WM_ERASEBKGND,    WM_SHOWWINDOW,   WM_SETCURSOR,
    WM_NOTIFY,        WM_SETICON,       WM_KEYUP,        WM_INITDIALOG,
    WM_COMMAND,       WM_SYSCOMMAND,    WM_MOUSEMOVE,    WM_LBUTTONDOWN,
    PSM_SETCURSEL,    PSM_SETWIZBUTTONS, PSM_PRESSBUTTON, PSN_SETACTIVE,
    PSN_KILLACTIVE,   PSN_WIZNEXT,      PSN_WIZBACK,      PSN_QUERYCANCEL, SC_CLOSE,
    WS_SYSMENU,       WS_CAPTION,       DT_WORDBREAK,    DT_EXTERNALLEADING,
    DT_CENTER,        DT_RIGHT,         MB_ICONERROR,    MB_ICONWARNING,
    MB_ICONINFORMATION, MB_YESNO,       IDYES,           IDNO,
    IDCANCEL,         PSP_USETITLE,     PSH_WIZARD,      PSH_PROPSHEETPAGE,
    PSH_USEHICON,     PSH_NOAPPLYNOW,   HOLLOW_BRUSH,    BLACK_BRUSH,
    WHITE_BRUSH,      PATCOPY,          SRCCOPY,         RDW_FRAME,
    RDW_UPDATENOW,    RDW_INVALIDATE,   OFN_OVERWRITEPROMPT, 32514,
    32512,            0x3023,           0x3024};
// The arrays are compared index by index, so a constant that is added to one list must go at the
// same position in the other.
constexpr bool sameValues() {
  // Equal byte sizes mean equal entry counts, so every index in the loop is valid for both arrays.
  static_assert(sizeof kOurs == sizeof kTheirs);
  for (std::size_t i = 0; i < sizeof kOurs / sizeof kOurs[0]; ++i)
    if (kOurs[i] != kTheirs[i]) return false;
  return true;
}
// Because this is checked at compile time, a wrong constant in ui.h stops the Windows build.
static_assert(sameValues(), "the layer's constants must have Windows' values");
}  // namespace

namespace tvk::ui {

namespace {

// These are window property names. A window keeps the caller's procedure under one of them, and
// the thunks look it up there on each message.
constexpr const char* kDlgProcProperty = "TvkDlgProc";
constexpr const char* kWndProcProperty = "TvkWndProc";

// The layer's opaque handle types hold the native handle values unchanged, so each conversion is
// only a cast.
HWND hw(Hwnd h) { return reinterpret_cast<HWND>(h); }
Hwnd ours(HWND h) { return reinterpret_cast<Hwnd>(h); }
HDC hd(Hdc h) { return reinterpret_cast<HDC>(h); }
HGDIOBJ go(Hgdiobj h) { return reinterpret_cast<HGDIOBJ>(h); }
// A null module name yields the executable's own module, so templates, bitmaps and icons are all
// looked up in the program file.
HINSTANCE self() { return GetModuleHandleA(nullptr); }

RECT toRect(const Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }
Rect fromRect(const RECT& r) {
  return Rect{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
              static_cast<int>(r.bottom)};
}

// The thunks below have the system's own parameter types (on 32-bit Windows
// LPARAM is a long, the layer's an int of the same size).

// The caller's procedure and the value its WM_INITDIALOG carries.
struct DialogStart {
  // This is the caller's procedure, which uses the layer's calling convention and types.
  DlgProc proc;
  // This value is handed to the caller's procedure as lParam of WM_INITDIALOG, in place of the
  // pointer to this record.
  LPARAM init;
};

::INT_PTR CALLBACK dialogThunk(HWND h, ::UINT msg, ::WPARAM w, ::LPARAM l) {
  // On WM_INITDIALOG, lParam points to the DialogStart on dialogBox's stack. That record stays
  // alive because DialogBoxParamA returns only after the dialog has ended.
  if (msg == WM_INITDIALOG) {
    const auto* start = reinterpret_cast<const DialogStart*>(l);
    // The procedure is stored before it is called, so any message it sends to its own dialog
    // during initialisation already reaches it.
    SetPropA(h, kDlgProcProperty, reinterpret_cast<HANDLE>(start->proc));
    return start->proc(ours(h), msg, w, start->init);
  }
  auto proc = reinterpret_cast<DlgProc>(GetPropA(h, kDlgProcProperty));
  // Messages that arrive before WM_INITDIALOG find no property. Returning FALSE gives them the
  // default dialog handling.
  if (proc == nullptr) return FALSE;
  const INT_PTR r = proc(ours(h), msg, w, l);
  // WM_NCDESTROY is the window's last message, so the property is removed only after the caller
  // has seen it.
  if (msg == WM_NCDESTROY) RemovePropA(h, kDlgProcProperty);
  return r;
}

// Property-sheet pages: lParam of WM_INITDIALOG is the system's page record,
// whose own lParam points to the caller's page description.
::INT_PTR CALLBACK pageThunk(HWND h, ::UINT msg, ::WPARAM w, ::LPARAM l) {
  // The system passes its own copy of the page record. Its lParam is the pointer that
  // propertySheet stored to the caller's PropSheetPage.
  if (msg == WM_INITDIALOG) {
    const auto* psp = reinterpret_cast<const PROPSHEETPAGEA*>(l);
    const auto* page = reinterpret_cast<const PropSheetPage*>(psp->lParam);
    SetPropA(h, kDlgProcProperty, reinterpret_cast<HANDLE>(page->dlgProc));
    // The page procedure gets the caller's PropSheetPage as lParam, which is what ui.h promises
    // for a page's WM_INITDIALOG.
    return page->dlgProc(ours(h), msg, w, reinterpret_cast<LPARAM>(page));
  }
  auto proc = reinterpret_cast<DlgProc>(GetPropA(h, kDlgProcProperty));
  if (proc == nullptr) return FALSE;
  const INT_PTR r = proc(ours(h), msg, w, l);
  // The property is removed after the last message has been delivered, just as in dialogThunk.
  if (msg == WM_NCDESTROY) RemovePropA(h, kDlgProcProperty);
  return r;
}

::LRESULT CALLBACK windowThunk(HWND h, ::UINT msg, ::WPARAM w, ::LPARAM l) {
  // A window without the property, or one whose stored procedure is null, falls back to
  // DefWindowProcA.
  auto proc = reinterpret_cast<WndProc>(GetPropA(h, kWndProcProperty));
  return proc != nullptr ? proc(ours(h), msg, w, l) : DefWindowProcA(h, msg, w, l);
}

// Fields that the layer does not carry stay zeroed. lpstrFile points straight at the caller's
// buffer, so the chosen path is written in place.
OPENFILENAMEA toOfn(const OpenFileName& o) {
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hw(o.owner);
  ofn.lpstrFilter = o.filter;
  ofn.nFilterIndex = o.filterIndex;
  ofn.lpstrFile = o.file;
  ofn.nMaxFile = o.fileSize;
  ofn.lpstrInitialDir = o.initialDir;
  ofn.lpstrTitle = o.title;
  ofn.Flags = o.flags;
  return ofn;
}

class Win32Ui final : public Ui {
 public:
  bool canShowWindows() override { return true; }
  void setResources(const Resources*) override {}  // resources are the program's own

  INT_PTR propertySheet(const PropSheetHeader& header) override {
    // Each system page record lives in this vector until PropertySheetA returns.
    std::vector<PROPSHEETPAGEA> pages(header.pageCount);
    for (UINT i = 0; i < header.pageCount; ++i) {
      const PropSheetPage& p = header.pages[i];
      PROPSHEETPAGEA& psp = pages[i];
      psp = PROPSHEETPAGEA{};
      psp.dwSize = sizeof psp;
      // Page flags pass through unchanged because the layer's PSP_ values are Windows' values, as
      // checked above for PSP_USETITLE.
      psp.dwFlags = p.flags;
      psp.hInstance = self();
      psp.pszTemplate = MAKEINTRESOURCEA(p.templateId);
      // Every page gets the same thunk. The real procedure is reached through lParam on
      // WM_INITDIALOG and through the window property afterwards.
      psp.pfnDlgProc = pageThunk;
      psp.pszTitle = p.title;
      // This stores the address of the caller's element in header.pages, so that array must
      // outlive the property sheet.
      psp.lParam = reinterpret_cast<LPARAM>(&p);
    }
    PROPSHEETHEADERA psh{};
    psh.dwSize = sizeof psh;
    psh.dwFlags = header.flags;
    psh.hwndParent = hw(header.parent);
    psh.hInstance = self();
    // The icon is loaded whether or not PSH_USEHICON is set. The sheet reads hIcon only when that
    // flag is present.
    psh.hIcon = LoadIconA(self(), MAKEINTRESOURCEA(header.iconId));
    psh.pszCaption = header.caption;
    psh.nPages = header.pageCount;
    psh.nStartPage = header.startPage;
    psh.ppsp = pages.data();
    return PropertySheetA(&psh);
  }

  INT_PTR dialogBox(int templateId, Hwnd parent, DlgProc proc, LPARAM init) override {
    // The record lives on this stack frame, and dialogThunk reads it only during WM_INITDIALOG,
    // inside the modal call.
    DialogStart start{proc, init};
    return DialogBoxParamA(self(), MAKEINTRESOURCEA(templateId), hw(parent), dialogThunk,
                           reinterpret_cast<LPARAM>(&start));
  }
  bool endDialog(Hwnd dialog, INT_PTR result) override { return EndDialog(hw(dialog), result) != 0; }
  LRESULT sendMessage(Hwnd h, UINT msg, WPARAM w, LPARAM l) override {
    return SendMessageA(hw(h), msg, w, l);
  }
  bool postMessage(Hwnd h, UINT msg, WPARAM w, LPARAM l) override {
    return PostMessageA(hw(h), msg, w, l) != 0;
  }
  WndProc subclassWindow(Hwnd h, WndProc proc) override {
    // The property is set before the procedure is swapped, so windowThunk already finds the
    // caller's procedure on the first message after the swap.
    SetPropA(hw(h), kWndProcProperty, reinterpret_cast<HANDLE>(proc));
    // The returned value is the system's procedure, with the system's calling convention. It must
    // never be called as a WndProc.
    const LONG_PTR previous =
        SetWindowLongPtrA(hw(h), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(windowThunk));
    // The system's procedure travels as a token that only callWindowProc uses.
    return reinterpret_cast<WndProc>(previous);
  }
  LRESULT callWindowProc(WndProc previous, Hwnd h, UINT msg, WPARAM w, LPARAM l) override {
    // The token is cast back to WNDPROC through void* so that CallWindowProcA can invoke it with
    // the right convention.
    return CallWindowProcA(reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(previous)), hw(h),
                           msg, w, l);
  }
  Hwnd getParent(Hwnd h) override { return ours(GetParent(hw(h))); }
  Hwnd getDlgItem(Hwnd dialog, int id) override { return ours(GetDlgItem(hw(dialog), id)); }
  Hwnd getDesktopWindow() override { return ours(GetDesktopWindow()); }
  bool getWindowRect(Hwnd h, Rect* rect) override {
    RECT r;
    if (GetWindowRect(hw(h), &r) == 0) return false;
    *rect = fromRect(r);
    return true;
  }
  bool getClientRect(Hwnd h, Rect* rect) override {
    RECT r;
    if (GetClientRect(hw(h), &r) == 0) return false;
    *rect = fromRect(r);
    return true;
  }
  bool clientToScreen(Hwnd h, Point* point) override {
    POINT p{point->x, point->y};
    if (ClientToScreen(hw(h), &p) == 0) return false;
    *point = {static_cast<int>(p.x), static_cast<int>(p.y)};
    return true;
  }
  bool setWindowPos(Hwnd h, int x, int y, int cx, int cy, UINT flags) override {
    // No insert-after window is passed, so SWP_NOZORDER is always added. Without it a null
    // insert-after handle would move the window to the top of the z-order.
    return SetWindowPos(hw(h), nullptr, x, y, cx, cy, flags | SWP_NOZORDER) != 0;
  }
  // The value is returned as a 32-bit LONG. The layer uses it for GWL_STYLE bits.
  long getWindowLong(Hwnd h, int index) override { return GetWindowLongA(hw(h), index); }
  long setWindowLong(Hwnd h, int index, long value) override {
    return SetWindowLongA(hw(h), index, value);
  }
  bool enableWindow(Hwnd h, bool enable) override { return EnableWindow(hw(h), enable) != 0; }
  bool setWindowText(Hwnd h, const char* text) override { return SetWindowTextA(hw(h), text) != 0; }
  bool redrawWindow(Hwnd h, UINT flags) override {
    return RedrawWindow(hw(h), nullptr, nullptr, flags) != 0;
  }
  bool invalidateRect(Hwnd h, const Rect* rect, bool erase) override {
    // A null rect passes null to InvalidateRect, which invalidates the whole client area. The
    // local RECT is filled only when a rect is given.
    RECT r = rect != nullptr ? toRect(*rect) : RECT{};
    return InvalidateRect(hw(h), rect != nullptr ? &r : nullptr, erase) != 0;
  }

  Hdc beginPaint(Hwnd h, PaintStruct* ps) override {
    // The real PAINTSTRUCT lives inside the caller's PaintStruct. This check keeps it within the
    // reserved 96 bytes.
    static_assert(sizeof(PAINTSTRUCT) <= sizeof ps->native);
    auto* native = reinterpret_cast<PAINTSTRUCT*>(ps->native);
    HDC dc = BeginPaint(hw(h), native);
    ps->hdc = reinterpret_cast<Hdc>(dc);
    ps->erase = native->fErase != 0;
    // Only the device context, the erase flag and the paint rectangle are copied out. The rest of
    // the record stays in native for EndPaint.
    ps->paint = fromRect(native->rcPaint);
    return ps->hdc;
  }
  void endPaint(Hwnd h, PaintStruct* ps) override {
    // EndPaint reads the record that BeginPaint filled, so it must receive the same PaintStruct
    // that was passed to beginPaint.
    EndPaint(hw(h), reinterpret_cast<PAINTSTRUCT*>(ps->native));
  }
  Hdc getDC(Hwnd h) override { return reinterpret_cast<Hdc>(GetDC(hw(h))); }
  int releaseDC(Hwnd h, Hdc dc) override { return ReleaseDC(hw(h), hd(dc)); }
  Hdc createCompatibleDC(Hdc dc) override { return reinterpret_cast<Hdc>(CreateCompatibleDC(hd(dc))); }
  bool deleteDC(Hdc dc) override { return DeleteDC(hd(dc)) != 0; }
  Hgdiobj createSolidBrush(COLORREF color) override {
    return reinterpret_cast<Hgdiobj>(CreateSolidBrush(color));
  }
  Hgdiobj createPen(int style, int width, COLORREF color) override {
    return reinterpret_cast<Hgdiobj>(CreatePen(style, width, color));
  }
  Hgdiobj getStockObject(int index) override { return reinterpret_cast<Hgdiobj>(GetStockObject(index)); }
  Hgdiobj selectObject(Hdc dc, Hgdiobj object) override {
    return reinterpret_cast<Hgdiobj>(SelectObject(hd(dc), go(object)));
  }
  bool deleteObject(Hgdiobj object) override { return DeleteObject(go(object)) != 0; }
  Hbitmap loadBitmap(int id) override {
    return reinterpret_cast<Hbitmap>(LoadBitmapA(self(), MAKEINTRESOURCEA(id)));
  }
  bool getBitmapSize(Hbitmap bitmap, int* width, int* height) override {
    BITMAP bm{};
    // GetObjectA returns 0 on failure, in which case width and height are left untouched.
    if (GetObjectA(go(bitmap), sizeof bm, &bm) == 0) return false;
    *width = bm.bmWidth;
    *height = bm.bmHeight;
    return true;
  }
  bool rectangle(Hdc dc, int left, int top, int right, int bottom) override {
    return Rectangle(hd(dc), left, top, right, bottom) != 0;
  }
  bool patBlt(Hdc dc, int x, int y, int width, int height, std::uint32_t rop) override {
    return PatBlt(hd(dc), x, y, width, height, rop) != 0;
  }
  bool stretchBlt(Hdc dst, int x, int y, int width, int height, Hdc src, int sx, int sy, int swidth,
                  int sheight, std::uint32_t rop) override {
    return StretchBlt(hd(dst), x, y, width, height, hd(src), sx, sy, swidth, sheight, rop) != 0;
  }
  int setStretchBltMode(Hdc dc, int mode) override { return SetStretchBltMode(hd(dc), mode); }
  int getMapMode(Hdc dc) override { return GetMapMode(hd(dc)); }
  int setMapMode(Hdc dc, int mode) override { return SetMapMode(hd(dc), mode); }
  int setBkMode(Hdc dc, int mode) override { return SetBkMode(hd(dc), mode); }
  COLORREF setTextColor(Hdc dc, COLORREF color) override { return SetTextColor(hd(dc), color); }
  bool getTextMetrics(Hdc dc, TextMetric* metrics) override {
    TEXTMETRICA tm{};
    if (GetTextMetricsA(hd(dc), &tm) == 0) return false;
    metrics->height = tm.tmHeight;
    metrics->ascent = tm.tmAscent;
    metrics->descent = tm.tmDescent;
    metrics->internalLeading = tm.tmInternalLeading;
    metrics->externalLeading = tm.tmExternalLeading;
    metrics->aveCharWidth = tm.tmAveCharWidth;
    return true;
  }
  int drawText(Hdc dc, const char* text, int length, Rect* rect, UINT format) override {
    RECT r = toRect(*rect);
    // The rect is copied back afterwards, so a call with DT_CALCRECT returns the measured bounds
    // to the caller.
    const int height = DrawTextA(hd(dc), text, length, &r, format);
    *rect = fromRect(r);
    return height;
  }

  int messageBox(Hwnd owner, const char* text, const char* caption, UINT type) override {
    return MessageBoxA(hw(owner), text, caption, type);
  }
  bool getOpenFileName(OpenFileName* o) override {
    OPENFILENAMEA ofn = toOfn(*o);
    const bool ok = GetOpenFileNameA(&ofn) != 0;
    // Only the filter index needs to be copied back, because the chosen path was written straight
    // into o->file.
    o->filterIndex = ofn.nFilterIndex;
    return ok;
  }
  bool getSaveFileName(OpenFileName* o) override {
    OPENFILENAMEA ofn = toOfn(*o);
    const bool ok = GetSaveFileNameA(&ofn) != 0;
    o->filterIndex = ofn.nFilterIndex;
    return ok;
  }
  INT_PTR shellExecute(Hwnd owner, const char* verb, const char* file, const char* parameters,
                       const char* directory, int show) override {
    // The HINSTANCE is returned as a number. A value greater than 32 means ShellExecute succeeded.
    return reinterpret_cast<INT_PTR>(ShellExecuteA(hw(owner), verb, file, parameters, directory, show));
  }
  Hcursor loadCursor(int id) override {
    // The private copies are used because IDC_ARROW and IDC_WAIT are pointer macros here. System
    // cursors are loaded with a null instance, and all other cursors come from the program.
    const bool system = id == IDC_ARROW_VALUE || id == IDC_WAIT_VALUE;
    return reinterpret_cast<Hcursor>(LoadCursorA(system ? nullptr : self(), MAKEINTRESOURCEA(id)));
  }
  Hcursor setCursor(Hcursor cursor) override {
    return reinterpret_cast<Hcursor>(SetCursor(reinterpret_cast<HCURSOR>(cursor)));
  }
  Hicon loadIcon(int id) override { return reinterpret_cast<Hicon>(LoadIconA(self(), MAKEINTRESOURCEA(id))); }

  // A real desktop has no transcript.
  void reportProgress(int, int) override {}
  void reportRestart() override {}
  // The exit code always passes through, because there is no script whose leftover steps could
  // fail the run.
  int finish(int exitCode) override { return exitCode; }

 private:
  static constexpr int IDC_ARROW_VALUE = 32512;
  static constexpr int IDC_WAIT_VALUE = 32514;
};

}  // namespace

// This is a function-local static, built on the first call and shared by the whole process.
Ui& hostUi() {
  static Win32Ui instance;
  return instance;
}

}  // namespace tvk::ui
