// Message boxes and a simple file dialog painted by the engine itself, for
// the live window on a desktop: windows of the headless engine, shown by the
// live user like every other window. They take the mouse and the keys the
// live user passes on (WM_KEYDOWN, WM_CHAR).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "headless_ui.h"
#include "user.h"

namespace tvk::ui::live {

// Keyboard messages and keys, with their Windows values.
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr WPARAM VK_BACK = 0x08;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_ESCAPE = 0x1B;

// A button of a painted window: its command (IDOK, IDCANCEL, IDYES, IDNO),
// its text and where it is in the client area.
struct PaintedButton {
  int command = 0;
  std::string text;
  Rect rect;
};

// The message box: caption, icon, text and OK or Yes and No, laid out as
// Windows lays them out. Enter presses the default button (OK or Yes),
// Escape and the close box answer No (OK for an OK box).
class PaintedBox {
 public:
  PaintedBox(headless::HeadlessUi& engine, const headless::BoxRequest& box);
  ~PaintedBox();
  PaintedBox(const PaintedBox&) = delete;
  PaintedBox& operator=(const PaintedBox&) = delete;

  Hwnd hwnd() const { return hwnd_; }
  const std::vector<PaintedButton>& buttons() const { return buttons_; }
  Rect textRect() const { return textRect_; }
  // IDOK, IDYES or IDNO once answered.
  std::optional<int> answer() const { return answer_; }
  // Runs the calling thread's message loop until the box is answered.
  int run();

 private:
  static LRESULT proc(Hwnd h, UINT msg, WPARAM w, LPARAM l);
  void paint();
  headless::HeadlessUi& engine_;
  headless::BoxRequest box_;
  Hwnd hwnd_ = nullptr;
  std::vector<PaintedButton> buttons_;
  Rect textRect_;
  int pressed_ = 0;
  std::optional<int> answer_;
};

// The 32 x 32 picture of a box's icon (MB_ICONERROR, MB_ICONWARNING,
// MB_ICONINFORMATION, MB_ICONQUESTION) on `background`; empty for none.
headless::Image boxIcon(UINT type, COLORREF background);

// The caption of a file dialog: the program's title, or without one the
// dialog's own ("Open", "Save As").
std::string fileDialogCaption(const headless::FileRequest& request);

// The file dialog without a desktop chooser: caption, the filter, a path
// field filled with the initial folder and the proposed name (selected, so
// that typing replaces it), OK and Cancel. Enter is OK, Escape and the close
// box Cancel. A save dialog that asks before replacing puts the question to
// `ask` (a Yes/No box) when the file exists.
class PathDialog {
 public:
  using Ask = std::function<int(const headless::BoxRequest&)>;
  PathDialog(headless::HeadlessUi& engine, const headless::FileRequest& request, Ask ask);
  ~PathDialog();
  PathDialog(const PathDialog&) = delete;
  PathDialog& operator=(const PathDialog&) = delete;

  Hwnd hwnd() const { return hwnd_; }
  const std::vector<PaintedButton>& buttons() const { return buttons_; }
  const std::string& path() const { return path_; }
  std::string caption() const;
  // Set when OK was accepted or the dialog was cancelled.
  bool ended() const { return ended_; }
  std::optional<std::string> result() const { return result_; }
  // Runs the calling thread's message loop until the dialog ends; the path
  // as typed, nullopt when cancelled.
  std::optional<std::string> run();

 private:
  static LRESULT proc(Hwnd h, UINT msg, WPARAM w, LPARAM l);
  void paint();
  void command(int id);
  headless::HeadlessUi& engine_;
  headless::FileRequest request_;
  Ask ask_;
  Hwnd hwnd_ = nullptr;
  std::vector<PaintedButton> buttons_;
  Rect field_;
  std::string path_;
  bool selected_ = true;
  int pressed_ = 0;
  bool ended_ = false;
  std::optional<std::string> result_;
};

}  // namespace tvk::ui::live
