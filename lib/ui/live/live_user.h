// The live user: a person at a Linux desktop (X11, or Wayland through
// XWayland). Every shown top-level window of the engine appears as a real
// window (SDL2) with the same client pixels, the window manager drawing the
// frame; the pointer, the buttons, the keys and the close box come back as
// the engine's messages. Message boxes and, without a desktop chooser, the
// file dialogs are painted by the engine (painted.h).
#pragma once

#include <memory>

#include "headless_ui.h"
#include "user.h"

namespace tvk::ui::live {

// Whether the environment names a desktop (DISPLAY or WAYLAND_DISPLAY).
bool desktopNamed();

// Starts SDL's video on the calling thread, which becomes the thread of the
// real windows; nullptr when it cannot start.
std::unique_ptr<headless::User> startLiveUser(headless::HeadlessUi& engine);

}  // namespace tvk::ui::live
