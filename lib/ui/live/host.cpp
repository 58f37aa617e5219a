// The host's user interface on systems without Windows' one: the headless
// engine with its user chosen at start. A script (TVK_UI_SCRIPT) makes the
// scripted user; otherwise, on a desktop whose video starts, the live user
// shows real windows; otherwise nobody can be shown a wizard.
#include "headless_ui.h"
#include "live_user.h"

namespace tvk::ui {

Ui& hostUi() {
  static headless::HeadlessUi& instance = []() -> headless::HeadlessUi& {
    const headless::Options options = headless::HeadlessUi::optionsFromEnvironment();
    static headless::HeadlessUi ui(options);
    if (!options.scripted && live::desktopNamed()) ui.setUser(live::startLiveUser(ui));
    return ui;
  }();
  return instance;
}

}  // namespace tvk::ui
