// Pixels of the headless user interface: 24-bit images, solid fills, text
// through FreeType, bitmap files in and PNG files out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui.h"

namespace tvk::ui::headless {

// A 24-bit image, rows top to bottom, red, green, blue per pixel.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  Image() = default;
  Image(int w, int h, COLORREF fill = 0);
  COLORREF at(int x, int y) const;
  void set(int x, int y, COLORREF c);
  // Fills the intersection of `r` with `clip` and the image.
  void fill(const Rect& r, const Rect& clip, COLORREF c);
  // Resizes keeping the pixels that stay inside.
  void resize(int w, int h, COLORREF fill);
};

Rect intersect(const Rect& a, const Rect& b);
bool isEmpty(const Rect& r);

// Decodes a .bmp file of 24 or 32 bits per pixel (bottom-up or top-down).
bool decodeBmp(const unsigned char* data, std::size_t size, Image* out);
bool writePng(const Image& image, const std::string& path);

// The largest picture of an .ico or .cur file, with straight alpha; a
// cursor's hot spot too.
struct IconImage {
  int width = 0;
  int height = 0;
  int hotX = 0, hotY = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, red, green, blue, alpha
};
bool decodeIconFile(const unsigned char* data, std::size_t size, IconImage* out);

// The dialogs' font: DejaVu Sans at the pixel size of an 8-point font at
// 96 DPI, with a character height of kBaseUnitY pixels.
class Font {
 public:
  static Font& dialogFont();
  bool ok() const;
  TextMetric metrics() const;
  int advance(unsigned char c);
  int textWidth(std::string_view text);
  // Draws `text` with its top-left corner at (x, y), blending `color` over
  // the image inside `clip`.
  void draw(Image& image, int x, int y, std::string_view text, COLORREF color, const Rect& clip);
  ~Font();

 private:
  Font();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// DrawText: lays out `text` in `rect` by the DT_* flags and draws each line
// (unless DT_CALCRECT). Returns the height of the text; with DT_CALCRECT the
// rectangle receives the extent.
int layoutText(Font& font, Image* image, const Rect& clip, std::string_view text, Rect* rect,
               UINT format, COLORREF color, bool opaque, COLORREF background);

}  // namespace tvk::ui::headless
