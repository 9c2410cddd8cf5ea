/*
 * A button that opens a popup list of items, run by one component that holds whether the list is
 * open and which item is active. Render draws the button and, while the list is open, a dismissing
 * layer and the list. Keys on the button open the list on the first or last enabled item. Keys in
 * the list move the active item through firstEnabled and nextStartingWith, and choose closes the
 * list before running the item's action. Focus stays on the list element, which names the active
 * item through aria-activedescendant, using ids built from this instance's unique menu id.
 */
#include "ui/widgets/menu.h"

#include <cctype>
#include <cstddef>
#include <utility>

#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/renderer.h"
#include "ui/widgets/ids.h"

namespace qm::ui {

namespace {

// No active item. firstEnabled and nextStartingWith return it when nothing matches, and move and
// choose ignore it.
constexpr int kNone = -1;

// Goes through unsigned char because std::tolower takes only values an unsigned char can hold;
// bytes of non-ASCII text would be negative as char.
char lowerAscii(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

class Menu final : public Component<MenuProps> {
 public:
  explicit Menu(MenuProps props)
      : Component(std::move(props)),
        buttonId_(uniqueId("qm-menu-button")),
        menuId_(uniqueId("qm-menu")) {}

  VNode render() override {
    const auto& items = props().items;
    // New props may bring fewer items, so an active index past the end is dropped; itemId and
    // enabled then never index outside items.
    if (active_ >= static_cast<int>(items.size())) active_ = kNone;

    Props buttonProps = {
        ref(button_),
        cls("qm-button"),
        attr("type", "button"),
        attr("id", buttonId_),
        attr("aria-haspopup", "menu"),
        ariaExpanded(open_),
        when(open_, attr("aria-controls", menuId_)),
        when(!props().buttonAriaLabel.empty(), ariaLabel(props().buttonAriaLabel)),
        onClick([this](Event&) { open_ ? close(true) : open(firstEnabled(0, 1)); }),
        onKeyDown([this](Event& e) { onButtonKey(e); })};
    for (const auto& extra : props().buttonClasses) buttonProps.push_back(cls(extra));

    Children parts;
    parts.push_back(button(std::move(buttonProps), props().label));
    if (open_) {
      // A transparent layer under the menu: a click anywhere else lands on it.
      parts.push_back(div({cls("qm-menu-dismiss"), attr("data-menu-dismiss", "true"),
                           ariaHidden(true), onClick([this](Event&) { close(true); })}));
      Children entries;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        // A separator flag on the first item draws nothing.
        if (item.separatorBefore && i > 0) {
          entries.push_back(
              div({key("separator-" + item.id), cls("qm-menu__separator"), role("separator")}));
        }
        const int index = static_cast<int>(i);
        entries.push_back(div({key(item.id), attr("id", itemId(index)), cls("qm-menu__item"),
                               cls("qm-menu__item--danger", item.danger), role("menuitem"),
                               when(item.disabled, attr("aria-disabled", "true")),
                               when(index == active_, attr("data-active", "true")),
                               onClick([this, index](Event&) { choose(index); })},
                              item.label));
      }
      parts.push_back(div({ref(menu_), attr("id", menuId_), cls("qm-menu"), role("menu"),
                           ariaLabelledBy(buttonId_), attr("tabindex", "-1"),
                           when(active_ != kNone, attr("aria-activedescendant", itemId(active_))),
                           onKeyDown([this](Event& e) { onMenuKey(e); })},
                          std::move(entries)));
    }
    return div({cls("qm-menu-anchor")}, std::move(parts));
  }

 private:
  // Matches the items' id attribute and aria-activedescendant: menu id "qm-menu-3" and index 2
  // give "qm-menu-3-item-2".
  std::string itemId(int index) const { return menuId_ + "-item-" + std::to_string(index); }

  bool enabled(int index) const { return !props().items[static_cast<std::size_t>(index)].disabled; }

  // The first enabled item from `start` going `step` (+1 or -1), wrapping.
  int firstEnabled(int start, int step) const {
    const int count = static_cast<int>(props().items.size());
    // With no items, open gets kNone and the list opens with nothing active.
    if (count == 0) return kNone;
    for (int n = 0; n < count; ++n) {
      // The double modulo brings starts outside the range back into it: count 4 and start -1 give
      // ((-1 % 4) + 4) % 4 = 3, and start 4 gives 0.
      const int index = ((start + step * n) % count + count) % count;
      if (enabled(index)) return index;
    }
    return kNone;
  }

  void open(int active) {
    open_ = true;
    active_ = active;
    invalidate();
    // The list element exists only after the render that open_ asks for, so focus waits for that
    // render.
    focusAfterRender(menu_);
  }

  void close(bool refocusButton) {
    if (!open_) return;
    open_ = false;
    active_ = kNone;
    invalidate();
    // Focus moves now, before the menu goes: focus queued for after the next
    // render would steal it from a dialog the chosen item opens.
    if (refocusButton && button_) renderer().dom().focus(button_.node);
  }

  void choose(int index) {
    // Enter, Space or a click with nothing active, or on a disabled item, leaves the menu open.
    if (index == kNone || !enabled(index)) return;
    // Copied: the action may re-render the owner and replace these props.
    std::function<void()> action = props().items[static_cast<std::size_t>(index)].onSelect;
    close(true);
    if (action) action();
  }

  void move(int active) {
    // A search with no match keeps the current item.
    if (active == kNone || active == active_) return;
    active_ = active;
    invalidate();
  }

  void onButtonKey(Event& e) {
    if (e.key == "ArrowDown" || e.key == "Enter" || e.key == " ") {
      e.preventDefault();
      open(firstEnabled(0, 1));
    } else if (e.key == "ArrowUp") {
      e.preventDefault();
      open(firstEnabled(static_cast<int>(props().items.size()) - 1, -1));
    }
  }

  void onMenuKey(Event& e) {
    const int count = static_cast<int>(props().items.size());
    if (e.key == "ArrowDown") {
      // With no active item, ArrowDown starts at the first item and ArrowUp at the last; otherwise
      // they start at the neighbour and wrap.
      move(firstEnabled(active_ == kNone ? 0 : active_ + 1, 1));
    } else if (e.key == "ArrowUp") {
      move(firstEnabled(active_ == kNone ? count - 1 : active_ - 1, -1));
    } else if (e.key == "Home") {
      move(firstEnabled(0, 1));
    } else if (e.key == "End") {
      move(firstEnabled(count - 1, -1));
    } else if (e.key == "Enter" || e.key == " ") {
      choose(active_);
    } else if (e.key == "Escape") {
      close(true);
    } else if (e.key == "Tab") {
      close(true);
      return;  // the browser moves focus on from the button
    } else if (e.key.size() == 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
      move(nextStartingWith(lowerAscii(e.key[0])));
    } else {
      return;
    }
    // Handled keys reach neither enclosing handlers nor the browser; Tab and unhandled keys return
    // earlier, so both still see those.
    e.preventDefault();
    e.stopPropagation();
  }

  int nextStartingWith(char letter) const {
    const int count = static_cast<int>(props().items.size());
    for (int n = 1; n <= count; ++n) {
      // Starts after the active item and checks it last: active 1 of 3 tries 2, 0, 1, and with
      // none active it tries 0, 1, 2. With no items the loop never runs.
      const int index = ((active_ == kNone ? -1 : active_) + n) % count;
      const std::string& label = props().items[static_cast<std::size_t>(index)].label;
      if (enabled(index) && !label.empty() && lowerAscii(label[0]) == letter) return index;
    }
    return kNone;
  }

  std::string buttonId_;
  std::string menuId_;
  ElementRef button_;
  ElementRef menu_;
  bool open_ = false;
  int active_ = kNone;
};

}  // namespace

VNode menuButton(MenuProps props) { return component<Menu>(std::move(props)); }

}  // namespace qm::ui
