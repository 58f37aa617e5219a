/*
 * Keeps the process-wide current Ui, which api() returns or replaces with hostUi() when none is
 * set. Also finds dialog templates and resource files by id, and converts dialog units to pixels
 * with MulDiv rounding.
 */
#include "ui.h"

namespace tvk::ui {

namespace {
Ui* current = nullptr;

// MulDiv's rounding: to the nearest, halves away from zero.
int mulDiv(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  // Integer division truncates toward zero, so the half is added or subtracted first: 5*3/2 = 7.5
  // gives 8, and -5*3/2 gives -8.
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : (product - half) / denominator);
}
}  // namespace

Ui& api() { return current != nullptr ? *current : hostUi(); }

// Returns the previous Ui so that the caller can put it back.
Ui* setUi(Ui* ui) {
  Ui* previous = current;
  current = ui;
  return previous;
}

const DialogTemplate* Resources::dialog(int id) const {
  // Linear search: the first template with the id wins, and nullptr means none.
  for (std::size_t i = 0; i < dialogCount; ++i)
    if (dialogs[i].id == id) return &dialogs[i];
  return nullptr;
}

const ResourceFile* Resources::file(ResourceKind kind, int id) const {
  for (std::size_t i = 0; i < fileCount; ++i)
    if (files[i].kind == kind && files[i].id == id) return &files[i];
  return nullptr;
}

Rect dialogUnitsToPixels(const Rect& units) {
  // x scales by kBaseUnitX/4 and y by kBaseUnitY/8, each rounded to the nearest pixel.
  return {mulDiv(units.left, kBaseUnitX, 4), mulDiv(units.top, kBaseUnitY, 8),
          mulDiv(units.right, kBaseUnitX, 4), mulDiv(units.bottom, kBaseUnitY, 8)};
}

}  // namespace tvk::ui
