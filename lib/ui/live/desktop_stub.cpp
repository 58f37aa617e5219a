/*
 * Installs nothing: the chooser always reports Unavailable and opening always fails.
 */
#include "desktop_stub.h"

namespace tvk::ui::live {

ChooserOutcome desktopFileChooser(const FileRequest&, std::string*) { return ChooserOutcome::Unavailable; }

bool openWithDesktop(const std::string&) { return false; }

}  // namespace tvk::ui::live
