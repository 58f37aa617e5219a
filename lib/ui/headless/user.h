// The one in front of the headless engine's windows. The engine owns the
// windows, their messages and their painting; a user takes the idle moments
// of the message loops, answers message boxes and file dialogs, and opens
// files with the shell. Two users exist: the scripted user of tests and
// rehearsals (TVK_UI_SCRIPT, or nobody at all), and the live user who sees the
// framebuffers in real windows on a Linux desktop.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui.h"

namespace tvk::ui::headless {

// What a loop does after its user's idle turn.
struct IdleResult {
  // Look at the queue again at once (the user did something).
  static IdleResult again() { return {std::chrono::milliseconds(0), false, {}}; }
  // Wait for a message, at most `most` (nullopt: as long as it takes).
  static IdleResult waitFor(std::optional<std::chrono::milliseconds> most) {
    return {most.value_or(std::chrono::milliseconds(-1)), false, {}};
  }
  // The user gave up: `why` is what it waited for.
  static IdleResult expired(std::string why) { return {std::chrono::milliseconds(0), true, std::move(why)}; }

  std::chrono::milliseconds wait{0};  // negative: no limit
  bool expiredNow = false;
  std::string why;
};

struct BoxRequest {
  std::string caption;
  std::string text;
  UINT type = MB_OK;  // MB_OK or MB_YESNO with one MB_ICON* value
};

struct FileRequest {
  bool save = false;
  std::string title;                                        // empty: the dialog's own
  std::vector<std::pair<std::string, std::string>> filter;  // description, pattern
  std::string folder;                                       // initial folder, may be empty
  std::string name;                                         // proposed name, may be empty
  bool confirmOverwrite = false;
};

class User {
 public:
  virtual ~User() = default;
  // Whether a wizard can be shown.
  virtual bool showsWindows() const = 0;
  // The calling thread's loop has no message left to handle; `sheetLoop`
  // tells that the loop is a property sheet's (not a dialog box's). Called
  // without the engine's lock.
  virtual IdleResult idle(bool sheetLoop) = 0;
  // The answer to a message box: IDOK, IDYES or IDNO.
  virtual int messageBox(const BoxRequest& box) = 0;
  // The path chosen in an open or save dialog as the user gave it (relative
  // paths are resolved by the engine); nullopt when cancelled.
  virtual std::optional<std::string> chooseFile(const FileRequest& request) = 0;
  // Opens an existing file with the program the desktop associates with it:
  // a ShellExecute result (above 32 when started).
  virtual std::intptr_t openFile(const std::string& path) = 0;
};

// The full path a file dialog returns for what the user gave: a relative path
// is taken relative to the dialog's initial folder (the current directory
// when it names none).
std::string resolveDialogPath(const std::string& folder, const std::string& given);

}  // namespace tvk::ui::headless
