#include "live_user.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop.h"
#include "painted.h"

namespace tvk::ui::live {

namespace {

using headless::HeadlessUi;
using headless::IdleResult;
using headless::Image;

// How long an idle loop waits for a message before it looks at the
// desktop's events again.
constexpr std::chrono::milliseconds kEventPoll{10};
// How long the thread of the real windows may stay away from its loops
// before another thread's loop shows the windows in its place.
constexpr std::chrono::milliseconds kAway{100};
// ShellExecute's "no program is associated with the file".
constexpr std::intptr_t kNoAssociation = 31;

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

class LiveUser final : public headless::User {
 public:
  explicit LiveUser(HeadlessUi& engine) : engine_(engine), thread_(std::this_thread::get_id()) {
    arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    wait_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    SDL_StartTextInput();
  }

  ~LiveUser() override {
    std::lock_guard lock(sdl_);
    for (auto& [hwnd, shown] : shown_) SDL_DestroyWindow(shown.window);
    for (SDL_Cursor* c : {arrow_, wait_, hand_})
      if (c != nullptr) SDL_FreeCursor(c);
    SDL_Quit();
  }

  bool showsWindows() const override { return true; }

  // The real windows belong to the thread that started the desktop's
  // video, and its loops show them. While it is away from its loops (busy
  // gathering the boards, say) the loop of another thread shows them in its
  // place, so that a window of that thread (the wait window) comes up and
  // every window is repainted. Every call into SDL is made under `sdl_`.
  // No thread waits for that lock for long: a loop that cannot have it goes
  // back to its messages (which may be what the holder waits for) and tries
  // again. A stand-in handles only what its own windows get and leaves the
  // other events for the thread of the windows. The lock is recursive: a
  // handled event may open a box whose loop takes a turn inside it.
  IdleResult idle(bool) override {
    if (std::this_thread::get_id() == thread_) {
      lastTurn_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      std::unique_lock lock(sdl_, std::defer_lock);
      if (!lock.try_lock_for(kEventPoll)) return IdleResult::again();
      present();
      const bool deferred = handleDeferred();
      return pump(false) || deferred ? IdleResult::again() : IdleResult::waitFor(kEventPoll);
    }
    const Clock::time_point lastTurn{Clock::duration(lastTurn_.load(std::memory_order_relaxed))};
    if (Clock::now() - lastTurn < kAway) return IdleResult::waitFor(kEventPoll);
    std::unique_lock lock(sdl_, std::try_to_lock);
    if (!lock.owns_lock()) return IdleResult::waitFor(kEventPoll);
    present();
    return pump(true) ? IdleResult::again() : IdleResult::waitFor(kEventPoll);
  }

  int messageBox(const headless::BoxRequest& box) override {
    PaintedBox painted(engine_, box);
    Modal modal(*this, painted.hwnd());
    return painted.run();
  }

  std::optional<std::string> chooseFile(const headless::FileRequest& request) override {
    // The chooser's title is the dialog's caption: a request without a
    // title has the dialog's own, as on Windows.
    const FileRequest desktop{request.save,   fileDialogCaption(request), request.filter,
                              request.folder, request.name,               request.confirmOverwrite};
    // The desktop's chooser runs beside the loop, which keeps the windows
    // painted while no input reaches them.
    std::atomic<bool> finished{false};
    ChooserOutcome outcome = ChooserOutcome::Unavailable;
    std::string path;
    {
      Modal modal(*this, nullptr);
      std::thread chooser([&] {
        outcome = desktopFileChooser(desktop, &path);
        finished = true;
      });
      engine_.runUntil([&] { return finished.load(); });
      chooser.join();
    }
    if (outcome == ChooserOutcome::Chosen) return path;
    if (outcome == ChooserOutcome::Cancelled) return std::nullopt;
    PathDialog dialog(engine_, request, [this](const headless::BoxRequest& q) { return messageBox(q); });
    Modal modal(*this, dialog.hwnd());
    return dialog.run();
  }

  std::intptr_t openFile(const std::string& path) override {
    return openWithDesktop(path) ? 42 : kNoAssociation;
  }

 private:
  struct Shown {
    SDL_Window* window = nullptr;
    std::uint64_t version = 0;
    bool presented = false;
    std::string caption;
    int width = 0, height = 0;
  };

  // While a box or dialog is up only it takes input (none at all while the
  // desktop's chooser is up: `hwnd` null).
  class Modal {
   public:
    Modal(LiveUser& user, Hwnd hwnd) : user_(user) {
      std::lock_guard lock(user_.mu_);
      user_.modal_.push_back(hwnd);
    }
    ~Modal() {
      std::lock_guard lock(user_.mu_);
      user_.modal_.pop_back();
    }
    Modal(const Modal&) = delete;
    Modal& operator=(const Modal&) = delete;

   private:
    LiveUser& user_;
  };

  bool takesInput(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    return hwnd != nullptr && (modal_.empty() || modal_.back() == hwnd);
  }

  Hwnd hwndOf(std::uint32_t windowId) {
    SDL_Window* window = SDL_GetWindowFromID(windowId);
    for (auto& [hwnd, shown] : shown_)
      if (shown.window == window) return hwnd;
    return nullptr;
  }

  void setIcon(SDL_Window* window, int iconId) {
    const Resources* resources = engine_.resources();
    const ResourceFile* file = resources != nullptr ? resources->file(ResourceKind::Icon, iconId) : nullptr;
    headless::IconImage icon;
    if (file == nullptr || !headless::decodeIconFile(file->data, file->size, &icon)) return;
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormatFrom(icon.rgba.data(), icon.width, icon.height, 32,
                                                          icon.width * 4, SDL_PIXELFORMAT_RGBA32));
    if (surface != nullptr) SDL_SetWindowIcon(window, surface.get());
  }

  // The window of the box or dialog shown over the others.
  SDL_Window* ownerOf(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    if (modal_.empty() || modal_.back() != hwnd) return nullptr;
    for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
      if (it->first != hwnd && it->second.window != nullptr) return it->second.window;
    return nullptr;
  }

  void present() {
    const std::vector<HeadlessUi::TopLevel> tops = engine_.shownTopLevels();
    for (auto it = shown_.begin(); it != shown_.end();) {
      const bool alive = std::any_of(tops.begin(), tops.end(), [&](const auto& t) { return t.hwnd == it->first; });
      if (alive) {
        ++it;
        continue;
      }
      SDL_DestroyWindow(it->second.window);
      it = shown_.erase(it);
    }
    for (const HeadlessUi::TopLevel& t : tops) {
      if (t.width <= 0 || t.height <= 0) continue;
      Shown& s = shown_[t.hwnd];
      if (s.window == nullptr) {
        s.window = SDL_CreateWindow(t.caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, t.width,
                                    t.height, SDL_WINDOW_SHOWN);
        if (s.window == nullptr) {
          shown_.erase(t.hwnd);
          continue;
        }
        s.caption = t.caption;
        s.width = t.width;
        s.height = t.height;
        if (t.iconId != 0) setIcon(s.window, t.iconId);
        if (SDL_Window* owner = ownerOf(t.hwnd)) SDL_SetWindowModalFor(s.window, owner);
      }
      if (t.caption != s.caption) {
        SDL_SetWindowTitle(s.window, t.caption.c_str());
        s.caption = t.caption;
      }
      if (t.width != s.width || t.height != s.height) {
        SDL_SetWindowSize(s.window, t.width, t.height);
        s.width = t.width;
        s.height = t.height;
        s.presented = false;
      }
      if (s.presented && s.version == t.version) continue;
      Image image;
      std::uint64_t version = 0;
      if (!engine_.clientImage(t.hwnd, &image, &version)) continue;
      SDL_Surface* target = SDL_GetWindowSurface(s.window);
      SurfacePtr source(SDL_CreateRGBSurfaceWithFormatFrom(image.pixels.data(), image.width, image.height, 24,
                                                           image.width * 3, SDL_PIXELFORMAT_RGB24));
      if (target == nullptr || source == nullptr) continue;
      SDL_BlitSurface(source.get(), nullptr, target, nullptr);
      SDL_UpdateWindowSurface(s.window);
      s.version = version;
      s.presented = true;
    }
    showCursor();
  }

  void showCursor() {
    const char* shape = engine_.cursorShape();
    if (shape == shape_) return;
    shape_ = shape;
    SDL_Cursor* cursor = arrow_;
    if (std::strcmp(shape, "wait") == 0) cursor = wait_;
    if (std::strcmp(shape, "hand") == 0) {
      if (hand_ == nullptr) hand_ = handCursor();
      if (hand_ != nullptr) cursor = hand_;
    }
    if (cursor != nullptr) SDL_SetCursor(cursor);
  }

  // The program's own cursor resource as a colour cursor.
  SDL_Cursor* handCursor() {
    const ResourceFile* file = engine_.handCursorResource();
    headless::IconImage image;
    if (file == nullptr || !headless::decodeIconFile(file->data, file->size, &image)) return nullptr;
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormatFrom(image.rgba.data(), image.width, image.height, 32,
                                                          image.width * 4, SDL_PIXELFORMAT_RGBA32));
    return surface != nullptr ? SDL_CreateColorCursor(surface.get(), image.hotX, image.hotY) : nullptr;
  }

  void closeRequest(Hwnd hwnd) {
    if (takesInput(hwnd)) engine_.sendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  // Handles the desktop's events; true when there was one. `standIn`: the
  // calling thread shows the windows in place of their own thread, and
  // keeps the events of other threads' windows for it (an expose only
  // repaints, which waits for nobody, and is handled at once).
  bool pump(bool standIn) {
    bool any = false;
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      any = true;
      if (standIn && !forThisThread(e)) {
        deferred_.push_back(e);
        continue;
      }
      handle(e);
    }
    return any;
  }

  bool forThisThread(const SDL_Event& e) {
    std::uint32_t windowId = 0;
    switch (e.type) {
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) return true;
        windowId = e.window.windowID;
        break;
      case SDL_MOUSEMOTION: windowId = e.motion.windowID; break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: windowId = e.button.windowID; break;
      case SDL_KEYDOWN: windowId = e.key.windowID; break;
      case SDL_TEXTINPUT: windowId = e.text.windowID; break;
      default: return true;  // nothing that reaches a window
    }
    const Hwnd hwnd = hwndOf(windowId);
    return hwnd == nullptr || engine_.ownsWindow(hwnd);
  }

  // The events a stand-in kept for this thread; true when there were some.
  bool handleDeferred() {
    if (deferred_.empty()) return false;
    const std::vector<SDL_Event> events = std::move(deferred_);
    deferred_.clear();
    for (const SDL_Event& e : events) handle(e);
    return true;
  }

  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_WINDOWEVENT: {
        const Hwnd hwnd = hwndOf(e.window.windowID);
        if (hwnd == nullptr) return;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) closeRequest(hwnd);
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
          engine_.invalidateRect(hwnd, nullptr, true);
          shown_[hwnd].presented = false;
        }
        return;
      }
      case SDL_MOUSEMOTION: {
        const Hwnd hwnd = hwndOf(e.motion.windowID);
        if (takesInput(hwnd)) engine_.pointer(hwnd, {e.motion.x, e.motion.y}, WM_MOUSEMOVE);
        return;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const Hwnd hwnd = hwndOf(e.button.windowID);
        if (e.button.button != SDL_BUTTON_LEFT || !takesInput(hwnd)) return;
        engine_.pointer(hwnd, {e.button.x, e.button.y}, WM_MOUSEMOVE);
        engine_.pointer(hwnd, {e.button.x, e.button.y},
                        e.type == SDL_MOUSEBUTTONDOWN ? WM_LBUTTONDOWN : WM_LBUTTONUP);
        return;
      }
      case SDL_KEYDOWN: {
        const Hwnd hwnd = hwndOf(e.key.windowID);
        if (!takesInput(hwnd)) return;
        const SDL_Keycode key = e.key.keysym.sym;
        // Alt+F4 is the close request, as the system menu makes it.
        if (key == SDLK_F4 && (e.key.keysym.mod & KMOD_ALT) != 0) {
          closeRequest(hwnd);
          return;
        }
        WPARAM vk = 0;
        if (key == SDLK_RETURN || key == SDLK_KP_ENTER) vk = VK_RETURN;
        if (key == SDLK_ESCAPE) vk = VK_ESCAPE;
        if (key == SDLK_BACKSPACE) vk = VK_BACK;
        if (vk != 0) engine_.sendMessage(hwnd, WM_KEYDOWN, vk, 0);
        return;
      }
      case SDL_TEXTINPUT: {
        const Hwnd hwnd = hwndOf(e.text.windowID);
        if (!takesInput(hwnd)) return;
        for (const char* c = e.text.text; *c != '\0'; ++c)
          engine_.sendMessage(hwnd, WM_CHAR, static_cast<unsigned char>(*c), 0);
        return;
      }
      default: return;
    }
  }

  using Clock = std::chrono::steady_clock;

  HeadlessUi& engine_;
  const std::thread::id thread_;
  // Held around every use of SDL and of the members below up to `mu_`.
  std::recursive_timed_mutex sdl_;
  // When the thread of the windows last took its turn in a loop.
  std::atomic<Clock::rep> lastTurn_{Clock::now().time_since_epoch().count()};
  std::vector<SDL_Event> deferred_;
  std::map<Hwnd, Shown> shown_;
  std::mutex mu_;
  std::vector<Hwnd> modal_;
  const char* shape_ = "";
  SDL_Cursor* arrow_ = nullptr;
  SDL_Cursor* wait_ = nullptr;
  SDL_Cursor* hand_ = nullptr;
};

}  // namespace

namespace {
bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}
}  // namespace

bool desktopNamed() { return named("DISPLAY") || named("WAYLAND_DISPLAY"); }

std::unique_ptr<headless::User> startLiveUser(HeadlessUi& engine) {
  // The program keeps its own handling of signals and of the last window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Only the desktops the environment names, X11 (or XWayland) first: never
  // a driver that shows nobody anything, such as SDL's off-screen one.
  std::string drivers = named("DISPLAY") ? "x11" : "";
  if (named("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
  if (drivers.empty()) return nullptr;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
    SDL_Quit();
    return nullptr;
  }
  return std::make_unique<LiveUser>(engine);
}

}  // namespace tvk::ui::live
