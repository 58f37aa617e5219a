// The user-interface layer: the subset of the Windows user interface that the
// wizards use, with Windows names and values. One interface, one process-wide
// current implementation: on Windows the real calls; elsewhere a headless
// property sheet that paints into an off-screen framebuffer and takes its
// input from a script (see docs/wizard-scripts.md), or shows that
// framebuffer in real windows on a Linux desktop (docs/wizard-windows.md).
//
// A wizard page is a dialog procedure with Windows semantics: it gets
// WM_INITDIALOG when its page is first selected, returns nonzero for the
// messages it handles and zero for the default handling.
#pragma once

// The constants below carry the names that <windows.h> defines as macros;
// the Windows implementation includes this header first.
#if defined(WM_PAINT)
#error "include ui.h before <windows.h>"
#endif

#include <cstddef>
#include <cstdint>

namespace tvk::ui {

struct WindowTag;
struct DcTag;
struct GdiTag;
struct CursorTag;
struct IconTag;

using Hwnd = WindowTag*;
using Hdc = DcTag*;
using Hgdiobj = GdiTag*;
using Hbrush = Hgdiobj;
using Hpen = Hgdiobj;
using Hbitmap = Hgdiobj;
using Hcursor = CursorTag*;
using Hicon = IconTag*;

using UINT = unsigned;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using COLORREF = std::uint32_t;

using WndProc = LRESULT (*)(Hwnd, UINT, WPARAM, LPARAM);
using DlgProc = INT_PTR (*)(Hwnd, UINT, WPARAM, LPARAM);

struct Point {
  int x = 0;
  int y = 0;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

constexpr COLORREF rgb(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr unsigned red(COLORREF c) { return c & 0xFF; }
constexpr unsigned green(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr unsigned blue(COLORREF c) { return (c >> 16) & 0xFF; }

constexpr LPARAM makeLParam(int low, int high) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(low) & 0xFFFF) |
                             ((static_cast<std::uint32_t>(high) & 0xFFFF) << 16));
}
constexpr unsigned loWord(std::uintptr_t v) { return static_cast<unsigned>(v & 0xFFFF); }
constexpr unsigned hiWord(std::uintptr_t v) { return static_cast<unsigned>((v >> 16) & 0xFFFF); }

// ---- Messages -------------------------------------------------------------
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT PSM_SETCURSEL = WM_USER + 101;
inline constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;
inline constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
inline constexpr WPARAM PSBTN_BACK = 0;
inline constexpr WPARAM PSBTN_NEXT = 1;
inline constexpr WPARAM PSBTN_FINISH = 2;
inline constexpr WPARAM PSBTN_CANCEL = 5;
inline constexpr LPARAM PSWIZB_BACK = 1;
inline constexpr LPARAM PSWIZB_NEXT = 2;
inline constexpr LPARAM PSWIZB_FINISH = 4;

// Property-sheet notifications (WM_NOTIFY, lParam points to an Nmhdr).
inline constexpr UINT PSN_FIRST = 0U - 200U;
inline constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
inline constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
inline constexpr UINT PSN_RESET = PSN_FIRST - 3;
inline constexpr UINT PSN_WIZBACK = PSN_FIRST - 6;
inline constexpr UINT PSN_WIZNEXT = PSN_FIRST - 7;
inline constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;

inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// ---- Window styles and positions ------------------------------------------
inline constexpr int GWL_STYLE = -16;
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_DISABLED = 0x08000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t DS_SETFONT = 0x40;
inline constexpr std::uint32_t DS_MODALFRAME = 0x80;
inline constexpr std::uint32_t SS_LEFT = 0x0;
inline constexpr std::uint32_t SS_BLACKFRAME = 0x7;

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWDEFAULT = 10;

inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_FRAME = 0x0400;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// ---- Message boxes ---------------------------------------------------------
inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_ICONERROR = 0x0010;
inline constexpr UINT MB_ICONQUESTION = 0x0020;
inline constexpr UINT MB_ICONWARNING = 0x0030;
inline constexpr UINT MB_ICONINFORMATION = 0x0040;

// ---- Common dialogs and the shell -----------------------------------------
inline constexpr std::uint32_t OFN_OVERWRITEPROMPT = 0x00000002;

// ---- Cursors ----------------------------------------------------------------
inline constexpr int IDC_ARROW = 32512;
inline constexpr int IDC_WAIT = 32514;

// ---- GDI --------------------------------------------------------------------
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr int MM_TEXT = 1;
inline constexpr int COLORONCOLOR = 3;
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;
inline constexpr std::uint32_t PATCOPY = 0x00F00021;

inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_EXTERNALLEADING = 0x0200;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;

// ---- Property sheets ---------------------------------------------------------
inline constexpr std::uint32_t PSP_DEFAULT = 0x0000;
inline constexpr std::uint32_t PSP_USETITLE = 0x0008;
inline constexpr std::uint32_t PSH_USEHICON = 0x0002;
inline constexpr std::uint32_t PSH_PROPSHEETPAGE = 0x0008;
inline constexpr std::uint32_t PSH_WIZARD = 0x0020;
inline constexpr std::uint32_t PSH_NOAPPLYNOW = 0x0080;

// Control IDs of the sheet's own wizard buttons.
inline constexpr int IDC_WIZBACK = 0x3023;
inline constexpr int IDC_WIZNEXT = 0x3024;
inline constexpr int IDC_WIZFINISH = 0x3025;

struct Nmhdr {
  Hwnd hwndFrom = nullptr;
  std::uintptr_t idFrom = 0;
  UINT code = 0;
};

// One page of a property sheet. The page's WM_INITDIALOG carries a pointer to
// this description in lParam.
struct PropSheetPage {
  std::uint32_t flags = PSP_DEFAULT;
  int templateId = 0;  // dialog resource
  DlgProc dlgProc = nullptr;
  const char* title = nullptr;  // with PSP_USETITLE
  LPARAM lParam = 0;
};

struct PropSheetHeader {
  std::uint32_t flags = 0;
  Hwnd parent = nullptr;
  int iconId = 0;  // with PSH_USEHICON: icon resource of the program
  const char* caption = nullptr;
  const PropSheetPage* pages = nullptr;
  UINT pageCount = 0;
  UINT startPage = 0;
};

// The common open and save dialogs. `filter` is a list of zero-terminated
// description and pattern pairs ending with an empty string; `file` is the
// caller's buffer of `fileSize` bytes holding the proposed name on entry and
// the chosen path on return.
struct OpenFileName {
  Hwnd owner = nullptr;
  const char* filter = nullptr;
  UINT filterIndex = 0;
  char* file = nullptr;
  UINT fileSize = 0;
  const char* initialDir = nullptr;
  const char* title = nullptr;
  std::uint32_t flags = 0;
};

struct PaintStruct {
  Hdc hdc = nullptr;
  bool erase = false;
  Rect paint;
  alignas(8) unsigned char native[96] = {};  // the Windows implementation's own record
};

struct TextMetric {
  int height = 0;
  int ascent = 0;
  int descent = 0;
  int internalLeading = 0;
  int externalLeading = 0;
  int aveCharWidth = 0;
};

// ---- Resources -------------------------------------------------------------
// The resource script's dialogs and files as tables, generated at build time
// for hosts without Windows resources.
struct DialogControl {
  int id = 0;
  const char* className = "";
  const char* text = "";
  std::uint32_t style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
  int id = 0;
  std::uint32_t style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  const char* caption = "";
  const char* fontName = "";
  int fontSize = 0;
  const DialogControl* controls = nullptr;
  std::size_t controlCount = 0;
};

enum class ResourceKind { Bitmap, Icon, Cursor };

struct ResourceFile {
  int id = 0;
  ResourceKind kind = ResourceKind::Bitmap;
  const unsigned char* data = nullptr;  // the file's bytes (.bmp, .ico, .cur)
  std::size_t size = 0;
};

struct Resources {
  const DialogTemplate* dialogs = nullptr;
  std::size_t dialogCount = 0;
  const ResourceFile* files = nullptr;
  std::size_t fileCount = 0;
  const DialogTemplate* dialog(int id) const;
  const ResourceFile* file(ResourceKind kind, int id) const;
};

// Dialog base units of the wizards' 8-point dialog fonts at 96 DPI: a dialog
// unit is a quarter of kBaseUnitX pixels wide and an eighth of kBaseUnitY
// pixels high.
inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;
// Dialog units to pixels, rounded as MapDialogRect rounds.
Rect dialogUnitsToPixels(const Rect& units);

// ---- The interface ---------------------------------------------------------
class Ui {
 public:
  virtual ~Ui() = default;

  // True when this implementation can show a wizard (Windows, a script, or a
  // desktop for live windows).
  virtual bool canShowWindows() = 0;
  // The program's resources (used where the host has no resource section).
  virtual void setResources(const Resources* resources) = 0;

  // Windows and messages.
  virtual INT_PTR propertySheet(const PropSheetHeader& header) = 0;
  virtual INT_PTR dialogBox(int templateId, Hwnd parent, DlgProc proc, LPARAM init) = 0;
  virtual bool endDialog(Hwnd dialog, INT_PTR result) = 0;
  virtual LRESULT sendMessage(Hwnd hwnd, UINT msg, WPARAM w, LPARAM l) = 0;
  virtual bool postMessage(Hwnd hwnd, UINT msg, WPARAM w, LPARAM l) = 0;
  // Replaces the window procedure and returns the one replaced, to be called
  // with callWindowProc. One replacement per window.
  virtual WndProc subclassWindow(Hwnd hwnd, WndProc proc) = 0;
  virtual LRESULT callWindowProc(WndProc previous, Hwnd hwnd, UINT msg, WPARAM w, LPARAM l) = 0;
  virtual Hwnd getParent(Hwnd hwnd) = 0;
  virtual Hwnd getDlgItem(Hwnd dialog, int id) = 0;
  virtual Hwnd getDesktopWindow() = 0;
  virtual bool getWindowRect(Hwnd hwnd, Rect* rect) = 0;
  virtual bool getClientRect(Hwnd hwnd, Rect* rect) = 0;
  virtual bool clientToScreen(Hwnd hwnd, Point* point) = 0;
  virtual bool setWindowPos(Hwnd hwnd, int x, int y, int cx, int cy, UINT flags) = 0;
  virtual long getWindowLong(Hwnd hwnd, int index) = 0;
  virtual long setWindowLong(Hwnd hwnd, int index, long value) = 0;
  virtual bool enableWindow(Hwnd hwnd, bool enable) = 0;
  virtual bool setWindowText(Hwnd hwnd, const char* text) = 0;
  virtual bool redrawWindow(Hwnd hwnd, UINT flags) = 0;
  virtual bool invalidateRect(Hwnd hwnd, const Rect* rect, bool erase) = 0;

  // Painting.
  virtual Hdc beginPaint(Hwnd hwnd, PaintStruct* ps) = 0;
  virtual void endPaint(Hwnd hwnd, PaintStruct* ps) = 0;
  virtual Hdc getDC(Hwnd hwnd) = 0;
  virtual int releaseDC(Hwnd hwnd, Hdc dc) = 0;
  virtual Hdc createCompatibleDC(Hdc dc) = 0;
  virtual bool deleteDC(Hdc dc) = 0;
  virtual Hgdiobj createSolidBrush(COLORREF color) = 0;
  virtual Hgdiobj createPen(int style, int width, COLORREF color) = 0;
  virtual Hgdiobj getStockObject(int index) = 0;
  virtual Hgdiobj selectObject(Hdc dc, Hgdiobj object) = 0;
  virtual bool deleteObject(Hgdiobj object) = 0;
  virtual Hbitmap loadBitmap(int id) = 0;
  virtual bool getBitmapSize(Hbitmap bitmap, int* width, int* height) = 0;
  virtual bool rectangle(Hdc dc, int left, int top, int right, int bottom) = 0;
  virtual bool patBlt(Hdc dc, int x, int y, int width, int height, std::uint32_t rop) = 0;
  virtual bool stretchBlt(Hdc dst, int x, int y, int width, int height, Hdc src, int sx, int sy,
                          int swidth, int sheight, std::uint32_t rop) = 0;
  virtual int setStretchBltMode(Hdc dc, int mode) = 0;
  virtual int getMapMode(Hdc dc) = 0;
  virtual int setMapMode(Hdc dc, int mode) = 0;
  virtual int setBkMode(Hdc dc, int mode) = 0;
  virtual COLORREF setTextColor(Hdc dc, COLORREF color) = 0;
  virtual bool getTextMetrics(Hdc dc, TextMetric* metrics) = 0;
  // Returns the height of the text; `length` -1 means zero-terminated.
  virtual int drawText(Hdc dc, const char* text, int length, Rect* rect, UINT format) = 0;

  // Boxes, common dialogs, shell, cursors, icons.
  virtual int messageBox(Hwnd owner, const char* text, const char* caption, UINT type) = 0;
  virtual bool getOpenFileName(OpenFileName* ofn) = 0;
  virtual bool getSaveFileName(OpenFileName* ofn) = 0;
  virtual INT_PTR shellExecute(Hwnd owner, const char* verb, const char* file,
                               const char* parameters, const char* directory, int show) = 0;
  // IDC_ARROW and IDC_WAIT are the system's; any other number is a cursor
  // resource of the program.
  virtual Hcursor loadCursor(int id) = 0;
  virtual Hcursor setCursor(Hcursor cursor) = 0;
  virtual Hicon loadIcon(int id) = 0;

  // What the user saw, for the transcript (no effect on Windows): a progress
  // bar of `width` pixels filled `filled`; a restart requested on a simulated
  // machine.
  virtual void reportProgress(int width, int filled) = 0;
  virtual void reportRestart() = 0;
  // The program ends with `exitCode`. Returns the code to exit with (a script
  // with steps left over ends the run with its failure code).
  virtual int finish(int exitCode) = 0;
};

// The current implementation: the host's unless a test installed another.
Ui& api();
// Installs `ui` (nullptr restores the host's) and returns the previous one.
Ui* setUi(Ui* ui);
// The host's implementation: Windows' user interface; elsewhere the headless
// one, driven by TVK_UI_SCRIPT or, without a script on a desktop, shown in
// live windows; both record TVK_UI_LOG.
Ui& hostUi();

inline constexpr const char* kScriptVariable = "TVK_UI_SCRIPT";
inline constexpr const char* kLogVariable = "TVK_UI_LOG";
// Exit code of a scripted run whose script could not be carried out.
inline constexpr int kScriptFailureExitCode = 3;

}  // namespace tvk::ui
