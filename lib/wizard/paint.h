// Painting primitives of the self-painted wizards and their links, written
// once against the user-interface layer.
#pragma once

#include <cstddef>

#include "ui.h"

namespace tvk::wizard {

// Text colours by index: 1 white, 2 yellow, 3 red, 4 green, any other black.
ui::COLORREF textColor(int index);

// The blue gradient band from `bandTop` to `bandBottom` (screen rows),
// painted row by row where it meets the clip rectangle (screen coordinates;
// the device context's origin is the screen point (clipLeft, clipTop)).
// A band of zero or negative height paints nothing.
void fillGradient(ui::Hdc dc, int bandTop, int bandBottom, int clipLeft, int clipTop,
                  int clipRight, int clipBottom);

// The side picture's shadow: a black rectangle 2 pixels right and 2 to 3
// pixels down of `r`.
void drawPictureShadow(ui::Hdc dc, const ui::Rect& r);

// Stretches the whole bitmap `bitmapId` into the page's placeholder
// `placeholderId`.
void drawSidePicture(ui::Hwnd page, ui::Hdc dc, int bitmapId, int placeholderId);

// Draws `text` in colour `colorIndex`, first (with `shadow`) in the context's
// current text colour one eighth of the character height right and down.
// Background mode and text colour are restored afterwards.
void drawShadowText(ui::Hdc dc, const char* text, const ui::Rect& r, int colorIndex, bool shadow,
                    ui::UINT format);

// A rectangle with a white pen of width 1, hollow or filled white.
void drawOutline(ui::Hdc dc, const ui::Rect& r, bool filled);

// A control's window rectangle relative to the page window's top-left corner.
ui::Rect placeholderRect(ui::Hwnd page, int controlId);

// A painted clickable text: hit rectangle in page client coordinates with all
// four edges inclusive, active flag, string number and action.
struct WizardLink {
  ui::Rect hit;
  bool active = false;
  unsigned textId = 0;
  void (*action)(ui::Hwnd page) = nullptr;
};

bool linkContains(const WizardLink& link, int x, int y);
// The first active link holding the pointer of a mouse message's lParam (x
// the low, y the high 16 bits, unsigned), or nullptr.
const WizardLink* hitLink(const WizardLink* links, std::size_t count, ui::LPARAM lParam);

}  // namespace tvk::wizard
