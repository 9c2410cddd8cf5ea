/*
 * Builds live-region nodes and moves keyboard focus through a Dom. trapFocus and focusFirstWithin
 * both start from Dom::focusableWithin's document-order list. FocusRestorer gives focus back to
 * whatever element was active when it was constructed.
 */
#include "ui/a11y.h"

#include <algorithm>

namespace qm::ui {

VNode liveRegion(Politeness politeness, Children children, Props props) {
  // Assertive regions get role alert and polite ones role status. These props are appended after
  // the caller's own.
  const bool assertive = politeness == Politeness::kAssertive;
  props.push_back(role(assertive ? "alert" : "status"));
  props.push_back(attr("aria-live", assertive ? "assertive" : "polite"));
  props.push_back(attr("aria-atomic", "true"));
  return div(std::move(props), std::move(children));
}

bool trapFocus(Dom& dom, DomNode container, Event& keydown) {
  if (keydown.key != "Tab" || keydown.ctrlKey || keydown.altKey || keydown.metaKey) return false;
  const std::vector<DomNode> focusable = dom.focusableWithin(container);
  if (focusable.empty()) {
    // Nothing to move to: keep focus where it is rather than leave the dialog.
    keydown.preventDefault();
    return false;
  }
  const DomNode active = dom.activeElement();
  const auto position = std::find(focusable.begin(), focusable.end(), active);
  // A target is set only when wrapping or when focus comes from outside. Tab between inner
  // elements leaves it 0; for example, Tab on the second of three elements lets the browser move
  // focus.
  DomNode target = 0;
  if (position == focusable.end()) {
    target = keydown.shiftKey ? focusable.back() : focusable.front();
  } else if (keydown.shiftKey && position == focusable.begin()) {
    target = focusable.back();
  } else if (!keydown.shiftKey && position + 1 == focusable.end()) {
    target = focusable.front();
  }
  if (!target) return false;  // the browser's own Tab stays inside
  keydown.preventDefault();
  dom.focus(target);
  return true;
}

DomNode focusFirstWithin(Dom& dom, DomNode container) {
  const std::vector<DomNode> focusable = dom.focusableWithin(container);
  const DomNode target = focusable.empty() ? container : focusable.front();
  dom.focus(target);
  // Answers 0 when focus did not land, for example on a container with no focusable children that
  // cannot take focus itself.
  return dom.activeElement() == target ? target : 0;
}

void FocusRestorer::restore() {
  if (saved_) dom_->focus(saved_);
}

}  // namespace qm::ui
