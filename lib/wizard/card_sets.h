// The items of a card selection page, shown a set at a time: one link per
// item placeholder, the back link, and, when there are more items than
// placeholders, a link on the back link's row (from the title's left edge)
// that turns to the next set, and from the last set back to the first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paint.h"
#include "ui.h"

namespace tvk::wizard {

// An item's text: its number (from 1), the board's name and serial number.
std::string cardItemText(std::uint32_t number, const char* name, const std::string& serialNumber);

class CardSets {
 public:
  // What a press hit.
  enum class Hit { None, Item, Back, More };

  // On the page's WM_INITDIALOG: the item placeholders in order, the back
  // link's and the title's.
  void init(ui::Hwnd page, std::span<const int> itemIds, int backId, int titleId);
  // On the page being shown: the first set again.
  void rewind() { first_ = 0; }
  // Index of the first item shown, and how many of `total` items are shown.
  std::uint32_t first() const { return first_; }
  std::uint32_t shown(std::uint32_t total) const;
  bool severalSets(std::uint32_t total) const { return total > perSet(); }
  // The turn link's text: `next` while sets follow, `toFirst` on the last.
  unsigned turnText(std::uint32_t total, unsigned next, unsigned toFirst) const;
  const ui::Rect& turnRect() const { return more_.hit; }
  // WM_MOUSEMOVE: the hand cursor over a link.
  void track(std::uint32_t total, ui::LPARAM lParam) const;
  // WM_LBUTTONDOWN: what was hit; an item's index (from 0 over all sets) in
  // `item`. A hit on the turn link turns the set and repaints the page.
  Hit press(ui::Hwnd page, std::uint32_t total, ui::LPARAM lParam, std::uint32_t* item);

 private:
  std::uint32_t perSet() const { return static_cast<std::uint32_t>(items_.size()); }

  std::vector<WizardLink> items_;
  WizardLink back_{};
  WizardLink more_{};
  std::uint32_t first_ = 0;
};

}  // namespace tvk::wizard
