/*
 * Drawing helpers for the wizard's pages. Each one selects the GDI objects it needs, draws, then
 * restores the old objects and deletes those it created. placeholderRect turns a dialog control
 * into a rectangle relative to its page's window; the side picture, texts, progress bar and link
 * hit tests all use it.
 */
#include "paint.h"

namespace tvk::wizard {

using namespace tvk::ui;

// Any index outside 1 to 4 falls back to black.
COLORREF textColor(int index) {
  switch (index) {
    case 1: return rgb(255, 255, 255);
    case 2: return rgb(255, 255, 0);
    case 3: return rgb(255, 0, 0);
    case 4: return rgb(0, 255, 0);
    default: return rgb(0, 0, 0);
  }
}

// One row per pixel of the band, each with a fresh brush, shading linearly from (58, 110, 195) at
// the band's top toward dark blue. Example: a 400-row band gives row 200 the colour (38, 69, 136).
// Rows outside the clip are skipped, and row i is drawn at y = i - clipTop across the clip's
// width; an empty band draws nothing.
void fillGradient(Hdc dc, int bandTop, int bandBottom, int clipLeft, int clipTop, int clipRight,
                  int clipBottom) {
  Ui& ui = api();
  const int length = bandBottom - bandTop;
  if (length <= 0) return;
  for (int i = bandTop; i < bandBottom; ++i) {
    if (i < clipTop || i > clipBottom) continue;
    const int k = i - bandTop;
    const int r = 58 - (40 * k) / length;
    const int g = 110 - (82 * k) / length;
    const int b = 195 - (119 * k) / length;
    Hgdiobj brush = ui.createSolidBrush(rgb(r, g, b));
    Hgdiobj previous = ui.selectObject(dc, brush);
    ui.patBlt(dc, 0, i - clipTop, clipRight - clipLeft, 1, PATCOPY);
    ui.selectObject(dc, previous);
    ui.deleteObject(brush);
  }
}

// A black rectangle shifted right and down from the picture, drawn before the picture so only its
// offset edges show.
void drawPictureShadow(Hdc dc, const Rect& r) {
  Ui& ui = api();
  Hgdiobj pen = ui.createPen(PS_SOLID, 2, rgb(0, 0, 0));
  Hgdiobj oldPen = ui.selectObject(dc, pen);
  Hgdiobj oldBrush = ui.selectObject(dc, ui.getStockObject(BLACK_BRUSH));
  ui.rectangle(dc, r.left + 2, r.top + 3, r.right + 2, r.bottom + 2);
  ui.selectObject(dc, oldBrush);
  ui.selectObject(dc, oldPen);
  ui.deleteObject(pen);
}

// The bitmap is loaded and freed on every call and stretched to fill the placeholder; a missing
// bitmap draws nothing. The map mode is copied so both contexts use the same units.
void drawSidePicture(Hwnd page, Hdc dc, int bitmapId, int placeholderId) {
  Ui& ui = api();
  Hbitmap bitmap = ui.loadBitmap(bitmapId);
  if (bitmap == nullptr) return;
  int width = 0, height = 0;
  ui.getBitmapSize(bitmap, &width, &height);
  const Rect r = placeholderRect(page, placeholderId);
  Hdc memory = ui.createCompatibleDC(dc);
  ui.setMapMode(memory, ui.getMapMode(dc));
  Hgdiobj old = ui.selectObject(memory, bitmap);
  ui.stretchBlt(dc, r.left, r.top, r.width(), r.height(), memory, 0, 0, width, height, SRCCOPY);
  ui.selectObject(memory, old);
  ui.deleteDC(memory);
  ui.deleteObject(bitmap);
}

// The shadow is drawn first, in the context's current colour and offset by an eighth of the font's
// height (2 pixels for a 16-pixel font), then the text in its indexed colour on top. The
// transparent mode lets the gradient show through, and both settings are restored.
void drawShadowText(Hdc dc, const char* text, const Rect& r, int colorIndex, bool shadow,
                    UINT format) {
  Ui& ui = api();
  const int previousMode = ui.setBkMode(dc, TRANSPARENT);
  if (shadow) {
    TextMetric tm;
    ui.getTextMetrics(dc, &tm);
    const int offset = tm.height / 8;
    Rect moved{r.left + offset, r.top + offset, r.right, r.bottom};
    ui.drawText(dc, text, -1, &moved, format);
  }
  const COLORREF previousColor = ui.setTextColor(dc, textColor(colorIndex));
  Rect target = r;
  ui.drawText(dc, text, -1, &target, format);
  ui.setTextColor(dc, previousColor);
  ui.setBkMode(dc, previousMode);
}

// A white one-pixel border; filled uses the white stock brush, as the progress bar does, otherwise
// the inside is left untouched.
void drawOutline(Hdc dc, const Rect& r, bool filled) {
  Ui& ui = api();
  Hgdiobj pen = ui.createPen(PS_SOLID, 1, rgb(255, 255, 255));
  Hgdiobj oldPen = ui.selectObject(dc, pen);
  Hgdiobj oldBrush = ui.selectObject(dc, ui.getStockObject(filled ? WHITE_BRUSH : HOLLOW_BRUSH));
  ui.rectangle(dc, r.left, r.top, r.right, r.bottom);
  ui.selectObject(dc, oldBrush);
  ui.selectObject(dc, oldPen);
  ui.deleteObject(pen);
}

// Example: a page at (100, 50) and a control at (130, 90) to (230, 110) give (30, 40) to (130,
// 60). A missing control, or a failed lookup, gives an empty rectangle.
Rect placeholderRect(Hwnd page, int controlId) {
  Ui& ui = api();
  Rect pageRect, control;
  Hwnd item = ui.getDlgItem(page, controlId);
  if (item == nullptr || !ui.getWindowRect(page, &pageRect) || !ui.getWindowRect(item, &control))
    return {};
  return {control.left - pageRect.left, control.top - pageRect.top, control.right - pageRect.left,
          control.bottom - pageRect.top};
}

// All four edges count as inside.
bool linkContains(const WizardLink& link, int x, int y) {
  return x >= link.hit.left && x <= link.hit.right && y >= link.hit.top && y <= link.hit.bottom;
}

// x is the low word and y the high word; the first active link containing the point is returned,
// and inactive links are skipped.
const WizardLink* hitLink(const WizardLink* links, std::size_t count, LPARAM lParam) {
  const int x = static_cast<int>(loWord(static_cast<std::uintptr_t>(lParam)));
  const int y = static_cast<int>(hiWord(static_cast<std::uintptr_t>(lParam)));
  for (std::size_t i = 0; i < count; ++i)
    if (links[i].active && linkContains(links[i], x, y)) return &links[i];
  return nullptr;
}

}  // namespace tvk::wizard
