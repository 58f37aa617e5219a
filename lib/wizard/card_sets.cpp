/*
 * Shows a long list of card items on a wizard page one set at a time. init lays out the item
 * links, the back link and a "more" link, and resets the view to the first set. track and press
 * take the list's current total and look only at the visible part, which starts at first_ and
 * holds at most perSet() items. press reports which link was hit; a hit on "more" moves on to the
 * next set.
 */
#include "card_sets.h"

#include <algorithm>
#include <cstdio>

#include "frame.h"

namespace tvk::wizard {

using namespace tvk::ui;

// The name is cut to 128 characters and the whole line to 255. For example, 3, "A" and "X1" give
// "3 - A - \n     Serial number:  X1".
std::string cardItemText(std::uint32_t number, const char* name, const std::string& serialNumber) {
  char line[256];
  std::snprintf(line, sizeof line, "%d - %.128s - \n %s %s", static_cast<int>(number), name, "    Serial number: ",
                serialNumber.c_str());
  return line;
}

void CardSets::init(Hwnd page, std::span<const int> itemIds, int backId, int titleId) {
  items_.clear();
  for (int id : itemIds) items_.push_back(linkAt(page, id, 0, nullptr));
  back_ = linkAt(page, backId, 0, nullptr);
  const Rect title = placeholderRect(page, titleId);
  const Rect back = back_.hit;
  // The "more" link spans from the title's left edge to one back-link width before the back link,
  // and it sits at the back link's height. For example, a back link from 200 to 260 gives a right
  // edge of 140.
  more_.hit = {title.left, back.top, back.left - back.width(), back.bottom};
  more_.active = true;
  first_ = 0;
}

// For example, with total 12, first_ 10 and perSet() 5 this gives min(2, 5) = 2. If the total
// drops to first_ or below, nothing is shown.
std::uint32_t CardSets::shown(std::uint32_t total) const {
  return total > first_ ? std::min(total - first_, perSet()) : 0;
}

// The "next" text is chosen while more items lie beyond the current set. On the last set the text
// says that "more" wraps back to the first one.
unsigned CardSets::turnText(std::uint32_t total, unsigned next, unsigned toFirst) const {
  return first_ + perSet() < total ? next : toFirst;
}

void CardSets::track(std::uint32_t total, LPARAM lParam) const {
  // shown(total) must not exceed the number of item ids given to init, because this slices items_.
  std::vector<WizardLink> links(items_.begin(), items_.begin() + shown(total));
  links.push_back(back_);
  if (severalSets(total)) links.push_back(more_);
  trackLinks(links, lParam);
}

CardSets::Hit CardSets::press(Hwnd page, std::uint32_t total, LPARAM lParam, std::uint32_t* item) {
  const int x = static_cast<int>(loWord(static_cast<std::uintptr_t>(lParam)));
  const int y = static_cast<int>(hiWord(static_cast<std::uintptr_t>(lParam)));
  // The item links are tested before back and "more", so an item takes precedence over an
  // overlapping link. The index is turned into a position in the whole list.
  for (std::uint32_t i = 0; i < shown(total); ++i)
    if (linkContains(items_[i], x, y)) {
      *item = first_ + i;
      return Hit::Item;
    }
  if (linkContains(back_, x, y)) return Hit::Back;
  if (severalSets(total) && linkContains(more_, x, y)) {
    // The view advances by one set and wraps to the start. For example, with total 12 and perSet()
    // 5, first_ goes 0, 5, 10, then 15 ≥ 12 wraps it back to 0.
    first_ += perSet();
    if (first_ >= total) first_ = 0;
    // The whole page is repainted so that it shows the new set.
    api().invalidateRect(page, nullptr, true);
    return Hit::More;
  }
  return Hit::None;
}

}  // namespace tvk::wizard
