#pragma once

// PageDom: the browser's document behind the Dom interface (page build only).
// Nodes live in a JS-side table addressed by integer handles; every DOM call
// is wrapped in a JS try/catch, so a DOM exception never crosses into C++
// (the call is then a no-op and the error goes to the console). One
// delegated listener per event type sits on the root element and calls back
// into C++ with the target's handle; preventDefault and stopPropagation made
// by C++ handlers are applied to the browser's event before it returns.

#include <string>
#include <string_view>
#include <vector>

#include "ui/dom.h"

namespace qm::ui {

class PageDom final : public Dom {
 public:
  // Draws into the element with id `rootId`, which must exist.
  explicit PageDom(std::string_view rootId);
  PageDom(const PageDom&) = delete;
  PageDom& operator=(const PageDom&) = delete;
  ~PageDom() override;

  // True when the root element was found.
  bool ready() const { return root_ != 0; }

  DomNode root() const override { return root_; }
  DomNode createElement(std::string_view tag, Namespace ns) override;
  DomNode createText(std::string_view text) override;
  void setAttribute(DomNode node, std::string_view name, std::string_view value) override;
  void removeAttribute(DomNode node, std::string_view name) override;
  void setProperty(DomNode node, std::string_view name, std::string_view value) override;
  void setBoolProperty(DomNode node, std::string_view name, bool value) override;
  void setText(DomNode node, std::string_view text) override;
  void insertBefore(DomNode parent, DomNode child, DomNode before) override;
  void remove(DomNode node) override;
  void release(DomNode node) override;
  DomNode parentOf(DomNode node) const override;
  void focus(DomNode node) override;
  void blur(DomNode node) override;
  DomNode activeElement() const override;
  std::string value(DomNode node) const override;
  bool checked(DomNode node) const override;
  Selection selection(DomNode node) const override;
  void setSelection(DomNode node, Selection selection) override;
  ScrollMetrics scrollMetrics(DomNode node) const override;
  void setScrollTop(DomNode node, double top) override;
  std::vector<DomNode> focusableWithin(DomNode container) const override;
  void listen(std::string_view type) override;
  void setEventSink(EventSink sink) override { sink_ = std::move(sink); }

  // Called from the delegated listener (through the exported C function).
  // Returns bit 1 when the event was cancelled, bit 2 when propagation stopped.
  int deliver(DomNode target, std::string_view type);

 private:
  int id_;
  DomNode root_ = 0;
  EventSink sink_;
};

}  // namespace qm::ui
