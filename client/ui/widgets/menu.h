#pragma once

// A menu opened by a button.
//
//   menuButton({.label = "Actions", .items = {{.id = "print", .label = "Print receipt",
//                                              .onSelect = [this] { print(); }}}})
//
// Keyboard: Enter, Space or ArrowDown on the button open the menu on its
// first item, ArrowUp on its last; in the menu ArrowUp/ArrowDown move (and
// wrap), Home/End jump, a letter moves to the next item starting with it,
// Enter or Space choose, Escape closes and returns focus to the button, Tab
// closes. A click outside the menu closes it. Disabled items are skipped.

#include <functional>
#include <string>
#include <vector>

#include "ui/vnode.h"

namespace qm::ui {

struct MenuItem {
  std::string id;
  std::string label;
  std::function<void()> onSelect;
  bool disabled = false;
  bool danger = false;
  // Draws a separator line above this item.
  bool separatorBefore = false;
};

struct MenuProps {
  // Text of the opening button.
  std::string label;
  // Accessible name of the button when its text is not enough (an icon).
  std::string buttonAriaLabel;
  std::vector<MenuItem> items;
  // Extra classes of the button, after "qm-button".
  std::vector<std::string> buttonClasses = {"qm-button--secondary"};
};

VNode menuButton(MenuProps props);

}  // namespace qm::ui
