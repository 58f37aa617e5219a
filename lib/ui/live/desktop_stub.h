// Stand-in for the desktop's file chooser and viewer until that module is
// merged: the same declarations, nothing installed. Delete this file and
// desktop_stub.cpp, and include desktop.h, once the module is in.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tvk::ui::live {

struct FileRequest {
  bool save = false;
  std::string title;
  std::vector<std::pair<std::string, std::string>> filter;  // description, pattern
  std::string folder;
  std::string name;
  bool confirmOverwrite = false;
};
enum class ChooserOutcome { Unavailable, Cancelled, Chosen };
// The desktop's file chooser (zenity found on PATH), run without a shell.
ChooserOutcome desktopFileChooser(const FileRequest& request, std::string* path);
// Opens a file in the desktop's viewer (xdg-open), without a shell; false
// when it cannot be started.
bool openWithDesktop(const std::string& path);

}  // namespace tvk::ui::live
