// Looks at the live windows on an X display for scripts/live-wizard:
//
//   live_probe shot WINDOW OUT.png
//       writes the window's pixels (its client area: the window manager's
//       frame is not part of it) as a PNG;
//   live_probe compare WINDOW HEADLESS.png LEFT TOP MAX-DIFFERENT [OUT.png]
//       compares the window's pixels with the part of a headless screenshot
//       starting at (LEFT, TOP), of the window's size; fails when more than
//       MAX-DIFFERENT pixels differ (and writes the window to OUT.png);
//   live_probe look WINDOW
//       prints "WIDTH HEIGHT COLOURS LIGHT": the window's size, how many
//       colours its pixels have and how many pixels are near white (text
//       drawn light on a dark ground), for a window no headless picture
//       shows;
//   live_probe links WINDOW
//       prints "x y" for each band of rows holding link text (yellow), top to
//       bottom: the first x and the middle y of the band;
//   live_probe cursor CURSOR.cur
//       succeeds when the pointer shows the picture and hot spot of that
//       cursor file (prints "other" otherwise);
//   live_probe close WINDOW
//       the close box's request, as a window manager sends it
//       (WM_DELETE_WINDOW).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raster.h"

namespace {

using tvk::ui::headless::Image;

int usage() {
  std::fprintf(stderr,
               "usage: live_probe shot WINDOW OUT.png | compare WINDOW HEADLESS.png LEFT TOP MAX [OUT.png] |"
               " look WINDOW | links WINDOW | cursor CURSOR.cur | close WINDOW\n");
  return 2;
}

Display* open() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "live_probe: cannot open the display\n");
    std::exit(2);
  }
  return d;
}

Window windowArg(const char* text) { return static_cast<Window>(std::strtoul(text, nullptr, 0)); }

bool grab(Display* d, Window w, Image* out) {
  XWindowAttributes a;
  if (XGetWindowAttributes(d, w, &a) == 0) return false;
  XImage* x = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                        ZPixmap);
  if (x == nullptr) return false;
  *out = Image(a.width, a.height);
  for (int y = 0; y < a.height; ++y)
    for (int xx = 0; xx < a.width; ++xx) {
      const unsigned long p = XGetPixel(x, xx, y);
      out->set(xx, y, tvk::ui::rgb((p & x->red_mask) >> 16, (p & x->green_mask) >> 8, p & x->blue_mask));
    }
  XDestroyImage(x);
  return true;
}

bool readPng(const std::string& path, Image* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  Image result(static_cast<int>(image.width), static_cast<int>(image.height));
  if (png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr) == 0) return false;
  *out = std::move(result);
  return true;
}

// The window's pixels, or a line on standard error.
bool capture(Window w, Image* out) {
  if (grab(open(), w, out)) return true;
  std::fprintf(stderr, "live_probe: window 0x%lx could not be captured\n", w);
  return false;
}

int shot(Window w, const char* path) {
  Image image;
  if (!capture(w, &image)) return 1;
  if (!tvk::ui::headless::writePng(image, path)) {
    std::fprintf(stderr, "live_probe: %s could not be written\n", path);
    return 1;
  }
  return 0;
}

int compare(Window w, const char* headlessPath, int left, int top, long most, const char* outPath) {
  Image live, headless;
  if (!capture(w, &live)) return 1;
  if (outPath != nullptr) tvk::ui::headless::writePng(live, outPath);
  if (!readPng(headlessPath, &headless)) {
    std::fprintf(stderr, "live_probe: %s cannot be read\n", headlessPath);
    return 1;
  }
  if (left + live.width > headless.width || top + live.height > headless.height) {
    std::fprintf(stderr, "live_probe: the window (%d x %d) does not fit the headless picture (%d x %d) at %d,%d\n",
                 live.width, live.height, headless.width, headless.height, left, top);
    return 1;
  }
  long different = 0;
  int firstX = -1, firstY = -1;
  for (int y = 0; y < live.height; ++y)
    for (int x = 0; x < live.width; ++x)
      if (live.at(x, y) != headless.at(left + x, top + y)) {
        if (different++ == 0) firstX = x, firstY = y;
      }
  std::printf("%d x %d pixels, %ld different\n", live.width, live.height, different);
  if (different > most) {
    const auto a = live.at(firstX, firstY), b = headless.at(left + firstX, top + firstY);
    std::fprintf(stderr, "live_probe: first difference at %d,%d: live %06x, headless %06x\n", firstX, firstY,
                 static_cast<unsigned>(a), static_cast<unsigned>(b));
    return 1;
  }
  return 0;
}

int look(Window w) {
  Image image;
  if (!capture(w, &image)) return 1;
  std::vector<tvk::ui::COLORREF> colours;
  long light = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const tvk::ui::COLORREF c = image.at(x, y);
      colours.push_back(c);
      if ((c & 0xFF) >= 0xE0 && ((c >> 8) & 0xFF) >= 0xE0 && ((c >> 16) & 0xFF) >= 0xE0) ++light;
    }
  std::sort(colours.begin(), colours.end());
  const auto distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
  std::printf("%d %d %ld %ld\n", image.width, image.height, static_cast<long>(distinct), light);
  return 0;
}

int links(Window w) {
  Image image;
  if (!capture(w, &image)) return 1;
  struct Band {
    int x, top, bottom;
  };
  std::vector<Band> bands;
  int last = -10;
  for (int y = 0; y < image.height; ++y) {
    int first = -1;
    for (int x = 0; x < image.width && first < 0; ++x)
      if (image.at(x, y) == tvk::ui::rgb(255, 255, 0)) first = x;
    if (first < 0) continue;
    if (y > last + 2) bands.push_back({first, y, y});
    bands.back().x = std::min(bands.back().x, first);
    bands.back().bottom = y;
    last = y;
  }
  for (const Band& b : bands) std::printf("%d %d\n", b.x, (b.top + b.bottom) / 2);
  return 0;
}

int cursor(const char* curPath) {
  std::ifstream in(curPath, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tvk::ui::headless::IconImage expected;
  if (!tvk::ui::headless::decodeIconFile(bytes.data(), bytes.size(), &expected)) {
    std::fprintf(stderr, "live_probe: %s is no cursor file\n", curPath);
    return 2;
  }
  Display* d = open();
  int event = 0, error = 0;
  if (XFixesQueryExtension(d, &event, &error) == 0) {
    std::fprintf(stderr, "live_probe: the display has no XFIXES\n");
    return 2;
  }
  XFixesCursorImage* c = XFixesGetCursorImage(d);
  if (c == nullptr) return 1;
  bool same = c->width == expected.width && c->height == expected.height && c->xhot == expected.hotX &&
              c->yhot == expected.hotY;
  for (int i = 0; same && i < expected.width * expected.height; ++i) {
    const unsigned char* e = &expected.rgba[static_cast<std::size_t>(i) * 4];
    const unsigned long p = c->pixels[i];
    // Transparent pixels may carry any colour; the others must be equal.
    const unsigned alpha = (p >> 24) & 0xFF;
    if (alpha != e[3]) same = false;
    else if (alpha != 0 && (((p >> 16) & 0xFF) != e[0] || ((p >> 8) & 0xFF) != e[1] || (p & 0xFF) != e[2]))
      same = false;
  }
  std::printf("%s (%d x %d, hot spot %d,%d)\n", same ? "same" : "other", c->width, c->height, c->xhot, c->yhot);
  XFree(c);
  return same ? 0 : 1;
}

int close(Window w) {
  Display* d = open();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[1];
  if (what == "shot" && argc == 4) return shot(windowArg(argv[2]), argv[3]);
  if (what == "compare" && (argc == 7 || argc == 8))
    return compare(windowArg(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atol(argv[6]),
                   argc == 8 ? argv[7] : nullptr);
  if (what == "cursor" && argc == 3) return cursor(argv[2]);
  if (what == "links" && argc == 3) return links(windowArg(argv[2]));
  if (what == "look" && argc == 3) return look(windowArg(argv[2]));
  if (what == "close" && argc == 3) return close(windowArg(argv[2]));
  return usage();
}
