#pragma once

// Accessibility helpers: roles, labels, live regions, focus traps.

#include <string_view>

#include "ui/dom.h"
#include "ui/vnode.h"

namespace qm::ui {

inline Prop role(std::string_view name) { return attr("role", name); }
inline Prop ariaLabel(std::string_view label) { return attr("aria-label", label); }
inline Prop ariaLabelledBy(std::string_view id) { return attr("aria-labelledby", id); }
inline Prop ariaDescribedBy(std::string_view id) { return attr("aria-describedby", id); }
inline Prop ariaExpanded(bool expanded) {
  return attr("aria-expanded", expanded ? "true" : "false");
}
inline Prop ariaSelected(bool on) { return attr("aria-selected", on ? "true" : "false"); }
inline Prop ariaPressed(bool on) { return attr("aria-pressed", on ? "true" : "false"); }
inline Prop ariaHidden(bool hidden) { return attr("aria-hidden", hidden ? "true" : "false"); }
inline Prop ariaInvalid(bool invalid) { return when(invalid, attr("aria-invalid", "true")); }
inline Prop ariaCurrent(bool current) { return when(current, attr("aria-current", "page")); }

enum class Politeness { kPolite, kAssertive };

// A region screen readers announce when its content changes. Keep it in the
// page permanently and change its children; a region inserted together with
// its message is often not announced.
VNode liveRegion(Politeness politeness, Children children, Props props = {});

// Keeps Tab and Shift+Tab inside `container` (a dialog): call it from the
// container's keydown handler. Focus wraps from the last focusable element
// to the first and back; focus outside the container is brought in. Returns
// true when it moved focus (the event is then cancelled).
bool trapFocus(Dom& dom, DomNode container, Event& keydown);

// Focuses the first focusable element inside `container` (or the container
// itself when it has none); returns what was focused, 0 when nothing.
DomNode focusFirstWithin(Dom& dom, DomNode container);

// Remembers the focused element when made, and gives it focus back by
// restore() (dialogs: restore on close).
class FocusRestorer {
 public:
  explicit FocusRestorer(Dom& dom) : dom_(&dom), saved_(dom.activeElement()) {}
  void restore();
  DomNode saved() const { return saved_; }

 private:
  Dom* dom_;
  DomNode saved_;
};

}  // namespace qm::ui
