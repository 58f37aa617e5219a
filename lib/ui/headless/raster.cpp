/*
 * Holds RGB images as three bytes per pixel, row by row, and fills them from BMP and ICO/CUR data,
 * encodes them to PNG, and paints text into them with FreeType. Text goes through one shared Font:
 * glyphs are rendered lazily into a 256-entry cache that the font's mutex guards, and advance and
 * draw take that mutex. layoutText turns a string and a DrawText-style format into lines: it
 * strips mnemonic prefixes, splits at line breaks and optionally wraps. It then either measures
 * the lines or paints them through Font::draw, with Image::fill behind each line when opaque.
 * Every painting step clips to both a caller's rectangle and the image bounds.
 */
#include "raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform.h"

namespace tvk::ui::headless {

// ---- Images -------------------------------------------------------------------

Image::Image(int w, int h, COLORREF fill) : width(std::max(w, 0)), height(std::max(h, 0)) {
  // Negative sizes become 0, giving an image with no pixels; a 2 by 3 image holds 18 bytes, filled
  // with the colour's red, green and blue in that order.
  pixels.resize(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = static_cast<std::uint8_t>(red(fill));
    pixels[i + 1] = static_cast<std::uint8_t>(green(fill));
    pixels[i + 2] = static_cast<std::uint8_t>(blue(fill));
  }
}

COLORREF Image::at(int x, int y) const {
  // Reads outside the image give 0 instead of failing.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  // For a width of 10, pixel (3, 2) starts at byte (2 * 10 + 3) * 3 = 69.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return rgb(pixels[i], pixels[i + 1], pixels[i + 2]);
}

void Image::set(int x, int y, COLORREF c) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  pixels[i] = static_cast<std::uint8_t>(red(c));
  pixels[i + 1] = static_cast<std::uint8_t>(green(c));
  pixels[i + 2] = static_cast<std::uint8_t>(blue(c));
}

void Image::fill(const Rect& r, const Rect& clip, COLORREF c) {
  // Clipping to the image as well lets callers pass rectangles that run past its edges.
  const Rect area = intersect(intersect(r, clip), Rect{0, 0, width, height});
  if (isEmpty(area)) return;
  const std::array<std::uint8_t, 3> px{static_cast<std::uint8_t>(red(c)),
                                       static_cast<std::uint8_t>(green(c)),
                                       static_cast<std::uint8_t>(blue(c))};
  for (int y = area.top; y < area.bottom; ++y) {
    // Within one row the clipped span is contiguous, so the pointer steps three bytes per pixel.
    std::uint8_t* row = &pixels[(static_cast<std::size_t>(y) * width + area.left) * 3];
    for (int x = area.left; x < area.right; ++x, row += 3) std::memcpy(row, px.data(), 3);
  }
}

// The overlapping top-left corner is kept and new area takes fillColor; resizing 4x4 to 6x2 copies
// 2 rows of 4 pixels.
void Image::resize(int w, int h, COLORREF fillColor) {
  Image next(w, h, fillColor);
  const int cw = std::min(width, next.width);
  for (int y = 0; y < std::min(height, next.height); ++y)
    std::memcpy(&next.pixels[static_cast<std::size_t>(y) * next.width * 3],
                &pixels[static_cast<std::size_t>(y) * width * 3], static_cast<std::size_t>(cw) * 3);
  *this = std::move(next);
}

Rect intersect(const Rect& a, const Rect& b) {
  // Disjoint rectangles, such as {0,0,10,10} and {20,0,30,10}, give left 20 and right 10 here,
  // which is then reset to the all-zero rectangle.
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (isEmpty(r)) r = {};
  return r;
}

// Zero or negative width or height counts as empty.
bool isEmpty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// ---- Files ------------------------------------------------------------------------

namespace {
std::uint32_t le32(const unsigned char* p) {
  // The top byte is widened before shifting so the shift by 24 stays within an unsigned 32-bit
  // value.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

bool decodeBmp(const unsigned char* data, std::size_t size, Image* out) {
  // 54 bytes cover the 14-byte file header and the 40-byte info header whose fields are read at
  // fixed offsets below.
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  const std::uint32_t offset = le32(data + 10);
  const auto w = static_cast<std::int32_t>(le32(data + 18));
  const auto h = static_cast<std::int32_t>(le32(data + 22));
  const unsigned bpp = le16(data + 28);
  const std::uint32_t compression = le32(data + 30);
  // A negative height marks rows stored top-down; both sizes are limited to 4096.
  if (w <= 0 || h == 0 || w > 4096 || h > 4096 || h < -4096) return false;
  if ((bpp != 24 && bpp != 32) || compression != 0) return false;
  const int height = h < 0 ? -h : h;
  // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits take 9 bytes, padded to 12.
  const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
  // The check compares against the bytes left after offset, so the product cannot be compared
  // against a wrapped sum.
  if (offset > size || stride * height > size - offset) return false;
  Image image(w, height);
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = data + offset + stride * (h < 0 ? y : height - 1 - y);
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = row + static_cast<std::size_t>(x) * (bpp / 8);
      // Pixels are stored blue, green, red; a 32-bit pixel's fourth byte is not read.
      image.set(x, y, rgb(p[2], p[1], p[0]));
    }
  }
  *out = std::move(image);
  return true;
}

bool decodeIconFile(const unsigned char* data, std::size_t size, IconImage* out) {
  // The header is a zero word, type 1 for icons or 2 for cursors, then the picture count; each
  // directory entry that follows takes 16 bytes.
  if (size < 6 || le16(data) != 0 || (le16(data + 2) != 1 && le16(data + 2) != 2)) return false;
  const bool cursor = le16(data + 2) == 2;
  const unsigned count = le16(data + 4);
  if (count == 0 || 6 + 16 * static_cast<std::size_t>(count) > size) return false;
  // The largest picture of the file.
  const unsigned char* best = nullptr;
  int bestWidth = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* e = data + 6 + 16 * static_cast<std::size_t>(i);
    // A stored width of 0 means 256; on equal widths the first entry is kept.
    const int w = e[0] == 0 ? 256 : e[0];
    if (w > bestWidth) {
      best = e;
      bestWidth = w;
    }
  }
  const std::uint32_t length = le32(best + 8), offset = le32(best + 12);
  if (offset > size || length > size - offset || length < 40) return false;
  const unsigned char* dib = data + offset;
  const std::uint32_t header = le32(dib);
  const auto w = static_cast<std::int32_t>(le32(dib + 4));
  const auto h2 = static_cast<std::int32_t>(le32(dib + 8));
  const unsigned bpp = le16(dib + 14);
  // The DIB height covers the colour rows and the mask together, so it must be even and is halved
  // below; compression must be zero.
  if (header < 40 || header > length || le32(dib + 16) != 0 || w <= 0 || w > 256 || h2 <= 0 ||
      h2 > 512 || h2 % 2 != 0)
    return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  const int h = h2 / 2;
  std::uint32_t colours = le32(dib + 32);
  // A palette count of 0 means a full palette for 8 bits or fewer; deeper pictures have no
  // palette.
  if (bpp <= 8 && colours == 0) colours = 1u << bpp;
  if (bpp > 8) colours = 0;
  const std::size_t palette = header, pixels = palette + 4 * static_cast<std::size_t>(colours);
  const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
  // For width 16 at 4 bits, colour rows take 8 bytes and mask rows 4.
  const std::size_t maskStride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
  const std::size_t mask = pixels + stride * h;
  // Since length fits in the file after offset, this one test keeps every later read within the
  // data.
  if (mask + maskStride * h > length) return false;
  IconImage image;
  image.width = w;
  image.height = h;
  // For cursors the directory entry's fields at 4 and 6 hold the hot spot.
  image.hotX = cursor ? le16(best + 4) : 0;
  image.hotY = cursor ? le16(best + 6) : 0;
  image.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = dib + pixels + stride * (h - 1 - y);
    const unsigned char* andRow = dib + mask + maskStride * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      std::uint8_t r = 0, g = 0, b = 0, a = 255;
      if (bpp <= 8) {
        const unsigned bit = static_cast<unsigned>(x) * bpp;
        // At 4 bits, x = 3 gives bit 12: byte 1, shifted by 8 - 4 - 4 = 0, so the low nibble is
        // the index.
        const unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index past the palette rejects the whole file.
        if (index >= colours) return false;
        const unsigned char* c = dib + palette + 4 * static_cast<std::size_t>(index);
        b = c[0], g = c[1], r = c[2];
      } else {
        const unsigned char* p = row + static_cast<std::size_t>(x) * (bpp / 8);
        b = p[0], g = p[1], r = p[2];
        if (bpp == 32) a = p[3];
      }
      const bool transparent = ((andRow[x / 8] >> (7 - x % 8)) & 1) != 0;
      // A 32-bit picture keeps its own alpha and ignores the mask.
      if (transparent && bpp != 32) {
        // Screen-inverting pixels (mask set over a colour) are shown black.
        a = (r | g | b) != 0 ? 255 : 0;
        r = g = b = 0;
      }
      std::uint8_t* o = &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      o[0] = r, o[1] = g, o[2] = b, o[3] = a;
    }
  }
  *out = std::move(image);
  return true;
}

namespace {
void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void flushNothing(png_structp) {}
}  // namespace

// The picture is encoded in memory and then takes the file's place whole, so
// a failure never leaves half a picture or destroys an earlier one.
bool writePng(const Image& image, const std::string& path) {
  std::vector<unsigned char> encoded;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // After a libpng error longjmps back, setjmp returns nonzero, the else branch clears ok, and
  // volatile keeps that value reliable across the jump.
  volatile bool ok = info != nullptr;  // read again after a longjmp of the encoder
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    // Encoded bytes accumulate in the vector; flushing has nothing to do because the file is
    // written only at the end.
    png_set_write_fn(png, &encoded, appendPngBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
      png_write_row(png, &image.pixels[static_cast<std::size_t>(y) * image.width * 3]);
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  // Runs on every path, passing no info pointer when creating it failed.
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!ok) return false;
  // The problem details are not used; only a full write counts as success.
  tvk::platform::FileProblem problem;
  return tvk::platform::replaceFileWith(path.c_str(), encoded.data(), encoded.size(), &problem) ==
         tvk::platform::ReplaceResult::Written;
}

// ---- Font -------------------------------------------------------------------------

namespace {
// The DejaVu font of the Debian package fonts-dejavu-core.
constexpr std::array kFontPaths{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                "/usr/share/fonts/TTF/DejaVuSans.ttf",
                                "/usr/local/share/fonts/DejaVuSans.ttf"};
// Pixel size of the em that gives DejaVu Sans a character height of about
// kBaseUnitY pixels, the height of the 8-point dialog fonts at 96 DPI.
constexpr int kPixelSize = 11;

// Advance is in whole pixels; left and top place the bitmap from the pen position and above the
// baseline; coverage holds 8-bit rows without pitch padding.
struct Glyph {
  bool loaded = false;
  int advance = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  std::vector<std::uint8_t> coverage;
};
}  // namespace

struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  TextMetric tm;
  // One entry per byte value; each byte of text is passed to FT_Load_Char as that character code.
  std::array<Glyph, 256> glyphs;
  std::mutex mu;

  // Callers hold mu, except the constructor's single call.
  const Glyph& glyph(unsigned char c) {
    Glyph& g = glyphs[c];
    if (g.loaded || face == nullptr) return g;
    // Marking loaded before loading leaves a failed glyph empty, with zero advance and no pixels,
    // and it is not retried.
    g.loaded = true;
    if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return g;
    const FT_GlyphSlot slot = face->glyph;
    // FreeType gives 26.6 fixed point; an advance of 448 rounds to (448 + 32) >> 6 = 7 pixels.
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(slot->bitmap.width);
    g.rows = static_cast<int>(slot->bitmap.rows);
    g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
    // Rows are copied one by one because the bitmap's pitch may exceed its width.
    for (int y = 0; y < g.rows; ++y)
      std::memcpy(&g.coverage[static_cast<std::size_t>(y) * g.width],
                  slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch,
                  static_cast<std::size_t>(g.width));
    return g;
  }
};

Font::Font() : impl_(std::make_unique<Impl>()) {
  // On any failure here face stays null, ok() is false and metrics() returns fixed values.
  if (FT_Init_FreeType(&impl_->library) != 0) return;
  for (const char* path : kFontPaths)
    if (FT_New_Face(impl_->library, path, 0, &impl_->face) == 0) break;
  if (impl_->face == nullptr) {
    std::fputs("headless user interface: the DejaVu Sans font (fonts-dejavu-core) was not found; "
               "texts are not drawn\n",
               stderr);
    return;
  }
  FT_Set_Pixel_Sizes(impl_->face, 0, kPixelSize);
  const FT_Size_Metrics& m = impl_->face->size->metrics;
  TextMetric& tm = impl_->tm;
  tm.ascent = static_cast<int>((m.ascender + 32) >> 6);
  // The height is fixed at kBaseUnitY whatever the font reports; descent takes the rest below the
  // font's own ascent.
  tm.descent = kBaseUnitY - tm.ascent;
  tm.height = kBaseUnitY;
  const int natural = static_cast<int>((m.height + 32) >> 6);
  tm.externalLeading = std::max(0, natural - tm.height);
  tm.internalLeading = tm.height - kPixelSize;
  // The average width is taken from the advance of 'x'.
  tm.aveCharWidth = impl_->glyph('x').advance;
}

Font::~Font() {
  if (impl_->face != nullptr) FT_Done_Face(impl_->face);
  if (impl_->library != nullptr) FT_Done_FreeType(impl_->library);
}

Font& Font::dialogFont() {
  // A single font serves all callers; the language makes its first construction thread-safe.
  static Font font;
  return font;
}

bool Font::ok() const { return impl_->face != nullptr; }

TextMetric Font::metrics() const {
  if (ok()) return impl_->tm;
  TextMetric tm;
  tm.height = kBaseUnitY;
  tm.ascent = 10;
  tm.descent = 3;
  tm.aveCharWidth = kBaseUnitX;
  return tm;
}

int Font::advance(unsigned char c) {
  std::lock_guard lock(impl_->mu);
  // Without a font every character advances kBaseUnitX, so layout still works with nothing drawn.
  return ok() ? impl_->glyph(c).advance : kBaseUnitX;
}

// The mutex is taken once per character through advance.
int Font::textWidth(std::string_view text) {
  int w = 0;
  for (char c : text) w += advance(static_cast<unsigned char>(c));
  return w;
}

void Font::draw(Image& image, int x, int y, std::string_view text, COLORREF color,
                const Rect& clip) {
  if (!ok()) return;
  std::lock_guard lock(impl_->mu);
  const Rect area = intersect(clip, Rect{0, 0, image.width, image.height});
  if (isEmpty(area)) return;
  // y is the top of the text; glyphs are placed relative to the baseline one ascent below it.
  const int baseline = y + impl_->tm.ascent;
  const unsigned cr = red(color), cg = green(color), cb = blue(color);
  for (char ch : text) {
    const Glyph& g = impl_->glyph(static_cast<unsigned char>(ch));
    for (int gy = 0; gy < g.rows; ++gy) {
      const int py = baseline - g.top + gy;
      if (py < area.top || py >= area.bottom) continue;
      for (int gx = 0; gx < g.width; ++gx) {
        const int px = x + g.left + gx;
        if (px < area.left || px >= area.right) continue;
        const unsigned a = g.coverage[static_cast<std::size_t>(gy) * g.width + gx];
        if (a == 0) continue;
        std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(py) * image.width + px) * 3];
        // Coverage blends colour over the pixel with rounding: black at a = 128 over 255 gives (0
        // + 255 * 127 + 127) / 255 = 127.
        p[0] = static_cast<std::uint8_t>((cr * a + p[0] * (255 - a) + 127) / 255);
        p[1] = static_cast<std::uint8_t>((cg * a + p[1] * (255 - a) + 127) / 255);
        p[2] = static_cast<std::uint8_t>((cb * a + p[2] * (255 - a) + 127) / 255);
      }
    }
    // The pen moves by each glyph's advance alone, with no kerning.
    x += g.advance;
  }
}

// ---- DrawText ----------------------------------------------------------------------

namespace {

// Mnemonic prefixes: "&&" shows one ampersand, a single one is dropped.
std::string withoutPrefixes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "A&&B&C&" becomes "A&BC": each ampersand with a following character yields that character,
    // and a trailing one is dropped.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    else if (text[i] == '&') continue;
    out += text[i];
  }
  return out;
}

std::vector<std::string> splitLines(const std::string& text, bool single) {
  // The result always has at least one line, even for empty text.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Single-line text drops the breaks, joining the pieces.
      if (single) continue;
      // CRLF counts as one break, so "a\r\n\nb" gives "a", "" and "b".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// Greedy word wrap at spaces; a word wider than the line stays whole.
void wrap(Font& font, const std::string& line, int width, std::vector<std::string>* out) {
  std::string current;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t end = line.find(' ', i);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(i, end - i);
    const std::string candidate = current.empty() ? word : current + " " + word;
    if (!current.empty() && font.textWidth(candidate) > width) {
      out->push_back(current);
      current = word;
    } else {
      current = candidate;
    }
    // Stepping past the space means a trailing space adds no further word.
    i = end + 1;
  }
  out->push_back(current);
}

}  // namespace

int layoutText(Font& font, Image* image, const Rect& clip, std::string_view text, Rect* rect,
               UINT format, COLORREF color, bool opaque, COLORREF background) {
  const std::string shown = (format & DT_NOPREFIX) != 0 ? std::string(text) : withoutPrefixes(text);
  const bool single = (format & DT_SINGLELINE) != 0;
  std::vector<std::string> lines;
  for (const std::string& line : splitLines(shown, single)) {
    if ((format & DT_WORDBREAK) != 0 && !single) wrap(font, line, rect->width(), &lines);
    else lines.push_back(line);
  }
  const TextMetric tm = font.metrics();
  // External leading is added only when the format asks for it.
  const int lineHeight = tm.height + ((format & DT_EXTERNALLEADING) != 0 ? tm.externalLeading : 0);
  const int total = lineHeight * static_cast<int>(lines.size());

  if ((format & DT_CALCRECT) != 0) {
    int widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, font.textWidth(line));
    // Without word break the right edge becomes the widest line, even if narrower; with it, right
    // moves only when an unbreakable word is wider than the rectangle.
    if ((format & DT_WORDBREAK) == 0 || widest > rect->width()) rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  // A null image measures without painting.
  if (image == nullptr) return total;

  int y = rect->top;
  // Vertical placement applies only to single lines; height 20 with 13-pixel lines starts at top +
  // 3.
  if (single && (format & DT_VCENTER) != 0) y = rect->top + (rect->height() - lineHeight) / 2;
  else if (single && (format & DT_BOTTOM) != 0) y = rect->bottom - lineHeight;
  // DT_NOCLIP limits painting only by the caller's clip, not by the rectangle.
  const Rect area = (format & DT_NOCLIP) != 0 ? clip : intersect(clip, *rect);
  for (const std::string& line : lines) {
    const int w = font.textWidth(line);
    int x = rect->left;
    // Centring 40 pixels in 100 starts at left + 30; a line wider than the rectangle starts left
    // of it.
    if ((format & DT_CENTER) != 0) x = rect->left + (rect->width() - w) / 2;
    else if ((format & DT_RIGHT) != 0) x = rect->right - w;
    // The opaque background covers each line's own text box, not the whole rectangle.
    if (opaque) image->fill(Rect{x, y, x + w, y + lineHeight}, area, background);
    font.draw(*image, x, y, line, color, area);
    y += lineHeight;
  }
  return total;
}

}  // namespace tvk::ui::headless
