// What the Linux desktop itself offers to a program in a window: its file
// chooser for the open and save dialogs, and its viewer for opening a file.
// Both run a desktop program found on PATH, started directly (never through a
// shell) and only from absolute PATH entries, so nothing is ever picked up
// from the current directory.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tvk::ui::live {

struct FileRequest {
  bool save = false;
  std::string title;
  // Description and pattern pairs, Windows style: "*.bin", "*.*", "*.rom;*.bin".
  std::vector<std::pair<std::string, std::string>> filter;
  std::string folder;  // the folder shown first; empty: the chooser's own choice
  std::string name;    // the proposed file name
  bool confirmOverwrite = false;  // a save asks before it replaces a file
};

enum class ChooserOutcome { Unavailable, Cancelled, Chosen };

// The desktop's file chooser (zenity found on PATH), run without a shell.
// Chosen fills `path` (a relative answer is taken within the request's
// folder); Cancelled and Unavailable leave it as it was. Unavailable when
// there is no display, no chooser, or the chooser failed: the caller then
// shows a dialog of its own.
ChooserOutcome desktopFileChooser(const FileRequest& request, std::string* path);

// Opens a file in the desktop's viewer (xdg-open), without a shell; false
// when it cannot be started. The viewer runs on its own: the call does not
// wait for it.
bool openWithDesktop(const std::string& path);

}  // namespace tvk::ui::live
