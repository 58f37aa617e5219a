// The headless user interface: property sheets, dialogs and their messages
// on the calling thread's message loop, painting into off-screen
// framebuffers, and a transcript of what was shown. Input comes from its
// user (user.h): a script, or a person at live windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "raster.h"
#include "ui.h"
#include "user.h"

namespace tvk::ui::headless {

// The desktop the headless windows are placed on, in pixels.
inline constexpr int kDesktopWidth = 1024;
inline constexpr int kDesktopHeight = 768;
// How long a step of the script may wait until it can be carried out.
inline constexpr std::chrono::milliseconds kStepTimeout{60000};

struct Options {
  bool scripted = false;       // without a script no window can be shown
  std::string script;          // the script's text
  std::string logPath;         // transcript; empty: none
  std::chrono::milliseconds stepTimeout = kStepTimeout;
};

class HeadlessUi : public Ui {
 public:
  // A malformed script or a transcript that cannot be created ends the
  // process with kScriptFailureExitCode and one line on standard error.
  explicit HeadlessUi(const Options& options);
  ~HeadlessUi() override;

  // Options from TVK_UI_SCRIPT and TVK_UI_LOG.
  static Options optionsFromEnvironment();

  // A plain top-level window at `screen` (no frame) for painting on; its
  // framebuffer is what the window shows.
  Hwnd createWindow(const Rect& screen, WndProc proc);
  void destroyWindow(Hwnd hwnd);
  // Copy of the framebuffer of the top-level window holding `hwnd`.
  Image framebuffer(Hwnd hwnd);

  // ---- For the users of the engine (see user.h) ----
  // Replaces the user; the scripted user is the default.
  void setUser(std::unique_ptr<User> user);
  // A top-level window as a desktop shows it.
  struct TopLevel {
    Hwnd hwnd = nullptr;
    std::string caption;
    int iconId = 0;              // icon resource, 0 for none
    int width = 0, height = 0;   // of the client area
    std::uint64_t version = 0;   // grows whenever the window's pixels change
    bool closable = false;       // it has a close box (WS_SYSMENU)
  };
  // The visible top-level windows, oldest first.
  std::vector<TopLevel> shownTopLevels();
  // Whether `hwnd` is a window of the calling thread (its messages are
  // handled by this thread's loops).
  bool ownsWindow(Hwnd hwnd);
  // The client area's pixels of a top-level window, and their version.
  bool clientImage(Hwnd top, Image* out, std::uint64_t* version);
  // A mouse message (WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP) at `at` in
  // the client area of a top-level window, delivered to the dialog under
  // the pointer (a page of a sheet, or the window itself); a move asks for
  // the cursor first.
  void pointer(Hwnd top, Point at, UINT msg);
  // The calling thread's message loop until `done` holds (called with the
  // engine's lock held: it may only read state of its own).
  void runUntil(const std::function<bool()>& done);
  // The shape the pointer has now ("arrow", "wait" or "hand") and the
  // program's cursor resource behind "hand" (nullptr before it is loaded).
  const char* cursorShape();
  const ResourceFile* handCursorResource();
  const Resources* resources();
  // Copies `image` to (x, y) of a DC, clipped as the DC clips.
  bool drawImage(Hdc dc, int x, int y, const Image& image);

  bool canShowWindows() override;
  void setResources(const Resources* resources) override;
  INT_PTR propertySheet(const PropSheetHeader& header) override;
  INT_PTR dialogBox(int templateId, Hwnd parent, DlgProc proc, LPARAM init) override;
  bool endDialog(Hwnd dialog, INT_PTR result) override;
  LRESULT sendMessage(Hwnd hwnd, UINT msg, WPARAM w, LPARAM l) override;
  bool postMessage(Hwnd hwnd, UINT msg, WPARAM w, LPARAM l) override;
  WndProc subclassWindow(Hwnd hwnd, WndProc proc) override;
  LRESULT callWindowProc(WndProc previous, Hwnd hwnd, UINT msg, WPARAM w, LPARAM l) override;
  Hwnd getParent(Hwnd hwnd) override;
  Hwnd getDlgItem(Hwnd dialog, int id) override;
  Hwnd getDesktopWindow() override;
  bool getWindowRect(Hwnd hwnd, Rect* rect) override;
  bool getClientRect(Hwnd hwnd, Rect* rect) override;
  bool clientToScreen(Hwnd hwnd, Point* point) override;
  bool setWindowPos(Hwnd hwnd, int x, int y, int cx, int cy, UINT flags) override;
  long getWindowLong(Hwnd hwnd, int index) override;
  long setWindowLong(Hwnd hwnd, int index, long value) override;
  bool enableWindow(Hwnd hwnd, bool enable) override;
  bool setWindowText(Hwnd hwnd, const char* text) override;
  bool redrawWindow(Hwnd hwnd, UINT flags) override;
  bool invalidateRect(Hwnd hwnd, const Rect* rect, bool erase) override;
  Hdc beginPaint(Hwnd hwnd, PaintStruct* ps) override;
  void endPaint(Hwnd hwnd, PaintStruct* ps) override;
  Hdc getDC(Hwnd hwnd) override;
  int releaseDC(Hwnd hwnd, Hdc dc) override;
  Hdc createCompatibleDC(Hdc dc) override;
  bool deleteDC(Hdc dc) override;
  Hgdiobj createSolidBrush(COLORREF color) override;
  Hgdiobj createPen(int style, int width, COLORREF color) override;
  Hgdiobj getStockObject(int index) override;
  Hgdiobj selectObject(Hdc dc, Hgdiobj object) override;
  bool deleteObject(Hgdiobj object) override;
  Hbitmap loadBitmap(int id) override;
  bool getBitmapSize(Hbitmap bitmap, int* width, int* height) override;
  bool rectangle(Hdc dc, int left, int top, int right, int bottom) override;
  bool patBlt(Hdc dc, int x, int y, int width, int height, std::uint32_t rop) override;
  bool stretchBlt(Hdc dst, int x, int y, int width, int height, Hdc src, int sx, int sy,
                  int swidth, int sheight, std::uint32_t rop) override;
  int setStretchBltMode(Hdc dc, int mode) override;
  int getMapMode(Hdc dc) override;
  int setMapMode(Hdc dc, int mode) override;
  int setBkMode(Hdc dc, int mode) override;
  COLORREF setTextColor(Hdc dc, COLORREF color) override;
  bool getTextMetrics(Hdc dc, TextMetric* metrics) override;
  int drawText(Hdc dc, const char* text, int length, Rect* rect, UINT format) override;
  int messageBox(Hwnd owner, const char* text, const char* caption, UINT type) override;
  bool getOpenFileName(OpenFileName* ofn) override;
  bool getSaveFileName(OpenFileName* ofn) override;
  INT_PTR shellExecute(Hwnd owner, const char* verb, const char* file, const char* parameters,
                       const char* directory, int show) override;
  Hcursor loadCursor(int id) override;
  Hcursor setCursor(Hcursor cursor) override;
  Hicon loadIcon(int id) override;
  void reportProgress(int width, int filled) override;
  void reportRestart() override;
  int finish(int exitCode) override;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace tvk::ui::headless
