#pragma once

// Virtual nodes: the description of what a screen should look like, rebuilt
// on every render and compared by the renderer with the previous one.
//
//   div({cls("row"), key(id), onClick([=](Event& e) { ... })},
//       {text(name), button({attr("aria-label", "Delete")}, "Delete")})
//
// A VNode is cheap to copy (it shares its immutable data). Children of an
// element are keyed when any of them has a key; keys must be unique among
// siblings. Elements inside an <svg> are created in the SVG namespace.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/dom.h"

namespace qm::ui {

class ComponentBase;
class VNode;

using Handler = std::function<void(Event&)>;
using Children = std::vector<VNode>;

// Points at the element rendered with ref(r) while it is in the document
// (node 0 otherwise). The ElementRef must outlive the element, which is the
// case when the component that renders the element owns it.
struct ElementRef {
  DomNode node = 0;
  explicit operator bool() const { return node != 0; }
};

// Untyped part of ComponentRef<C> (see component.h).
class ComponentRefBase {
 public:
  ComponentBase* untyped() const { return target_; }

 protected:
  ComponentBase* target_ = nullptr;
  friend class Renderer;
};

// Type-erased description of a component node: which class, and its props.
// Made by component<C>(props); the renderer uses it to create an instance or
// hand new props to the live one.
class ComponentDescriptor {
 public:
  virtual ~ComponentDescriptor() = default;
  // Identifies the component class; nodes of the same class and key are the
  // same instance across renders.
  virtual const void* type() const = 0;
  virtual std::unique_ptr<ComponentBase> create() const = 0;
  // Gives these props to `instance` (of type()); false when they equal its
  // current props so that re-rendering it can be skipped.
  virtual bool update(ComponentBase& instance) const = 0;
};

enum class VKind : std::uint8_t { kEmpty, kElement, kText, kFragment, kComponent, kLayer };

// A live property of a form element ("value", "checked", "selected",
// "disabled"); boolean properties use `flag`.
struct PropertyValue {
  std::string name;
  std::string text;
  bool flag = false;
  bool isBool = false;
};

struct VNodeData {
  VKind kind = VKind::kEmpty;
  bool hasKey = false;
  std::string key;
  std::string tag;   // elements
  std::string text;  // text nodes
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<PropertyValue> properties;
  std::vector<std::pair<std::string, Handler>> handlers;
  ElementRef* ref = nullptr;
  ComponentRefBase* componentRef = nullptr;
  std::shared_ptr<const ComponentDescriptor> component;
  Children children;
};

class VNode {
 public:
  // The empty node: renders nothing (use it for "no content here").
  VNode() = default;
  explicit VNode(std::shared_ptr<VNodeData> data) : data_(std::move(data)) {}

  VKind kind() const { return data_ ? data_->kind : VKind::kEmpty; }
  bool empty() const { return kind() == VKind::kEmpty; }
  const VNodeData& data() const;
  // The shared data (null for the empty node).
  const std::shared_ptr<VNodeData>& shared() const { return data_; }

  // Sets the key this node is matched by among its siblings.
  VNode& withKey(std::string key) &;
  VNode&& withKey(std::string key) &&;

 private:
  VNodeData& mutableData();
  std::shared_ptr<VNodeData> data_;
};

// One setting of an element: an attribute, property, class, style entry,
// key, event handler or ref. Made by the functions below.
class Prop {
 public:
  enum class Kind : std::uint8_t { kNone, kAttr, kProperty, kClass, kStyle, kKey, kHandler, kRef };

  Prop() = default;
  Kind kind() const { return kind_; }

 private:
  friend Prop attr(std::string_view, std::string_view);
  friend Prop attr(std::string_view, bool);
  friend Prop cls(std::string_view, bool);
  friend Prop style(std::string_view, std::string_view);
  friend Prop key(std::string_view);
  friend Prop on(std::string_view, Handler);
  friend Prop value(std::string_view);
  friend Prop boolProperty(std::string_view, bool);
  friend Prop ref(ElementRef&);
  friend VNode el(std::string_view, std::vector<Prop>, Children);

  Kind kind_ = Kind::kNone;
  bool flag_ = false;
  bool isBool_ = false;
  std::string name_;
  std::string value_;
  Handler handler_;
  ElementRef* ref_ = nullptr;
};

using Props = std::vector<Prop>;

// ---- Settings ----

// An attribute; attr(name, false) leaves it out, attr(name, true) sets it empty.
Prop attr(std::string_view name, std::string_view value);
Prop attr(std::string_view name, bool present);
inline Prop attr(std::string_view name, const char* value) {
  return attr(name, std::string_view(value));
}
inline Prop attr(std::string_view name, const std::string& value) {
  return attr(name, std::string_view(value));
}

// A class name, added when `on`. Several cls() accumulate.
Prop cls(std::string_view name, bool on = true);

// One inline style declaration: style("width", "40px").
Prop style(std::string_view property, std::string_view value);

// The key this element is matched by among its siblings.
Prop key(std::string_view key);
template <class Int, std::enable_if_t<std::is_integral_v<Int>, int> = 0>
Prop key(Int number) {
  return key(std::string_view(std::to_string(number)));
}
inline Prop key(const char* text) { return key(std::string_view(text)); }
inline Prop key(const std::string& text) { return key(std::string_view(text)); }

// Live properties. value() on an input is written only when it differs from
// what the field holds, so typing, focus and caret survive re-renders.
Prop value(std::string_view text);
Prop boolProperty(std::string_view name, bool on);
inline Prop checked(bool on) { return boolProperty("checked", on); }
inline Prop selected(bool on) { return boolProperty("selected", on); }
inline Prop disabled(bool on) { return boolProperty("disabled", on); }

// An event handler. Handlers are replaced on every render without touching
// the document.
Prop on(std::string_view type, Handler handler);
inline Prop onClick(Handler handler) { return on("click", std::move(handler)); }
inline Prop onInput(Handler handler) { return on("input", std::move(handler)); }
inline Prop onChange(Handler handler) { return on("change", std::move(handler)); }
inline Prop onKeyDown(Handler handler) { return on("keydown", std::move(handler)); }
inline Prop onSubmit(Handler handler) { return on("submit", std::move(handler)); }
inline Prop onFocus(Handler handler) { return on("focus", std::move(handler)); }
inline Prop onBlur(Handler handler) { return on("blur", std::move(handler)); }
inline Prop onScroll(Handler handler) { return on("scroll", std::move(handler)); }

// Binds `target` to the element while it is in the document.
Prop ref(ElementRef& target);

// `prop` when `condition` holds, nothing otherwise.
inline Prop when(bool condition, Prop prop) { return condition ? std::move(prop) : Prop(); }

// ---- Nodes ----

VNode text(std::string_view text);
VNode el(std::string_view tag, Props props = {}, Children children = {});

// Text content given as anything convertible to std::string_view (a
// template, so that el(tag, {}, {}) means empty children).
template <class Text,
          std::enable_if_t<std::is_convertible_v<const Text&, std::string_view>, int> = 0>
VNode el(std::string_view tag, Props props, const Text& content) {
  Children children;
  children.push_back(text(std::string_view(content)));
  return el(tag, std::move(props), std::move(children));
}
VNode fragment(Children children);
// `children` drawn above the whole page, in the renderer's layer (the last
// child of the root) instead of where this node stands: dialogs and sheets.
// While one is shown everything else, older layers included, is inert (no
// focus, no clicks) and keyboard shortcuts are off; when it goes, the focus
// returns to the element that had it when it came.
VNode modalLayer(Children children);
inline VNode empty() { return VNode(); }
inline VNode when(bool condition, VNode node) { return condition ? std::move(node) : VNode(); }

#define QM_UI_ELEMENT(name, tag)                                                             \
  inline VNode name(Props props = {}, Children children = {}) {                              \
    return el(tag, std::move(props), std::move(children));                                   \
  }                                                                                          \
  template <class Text,                                                                      \
            std::enable_if_t<std::is_convertible_v<const Text&, std::string_view>, int> = 0> \
  VNode name(Props props, const Text& content) {                                             \
    return el(tag, std::move(props), content);                                               \
  }

QM_UI_ELEMENT(a, "a")
QM_UI_ELEMENT(article, "article")
QM_UI_ELEMENT(aside, "aside")
QM_UI_ELEMENT(b, "b")
QM_UI_ELEMENT(button, "button")
QM_UI_ELEMENT(code, "code")
QM_UI_ELEMENT(dialog, "dialog")
QM_UI_ELEMENT(div, "div")
QM_UI_ELEMENT(em, "em")
QM_UI_ELEMENT(fieldset, "fieldset")
QM_UI_ELEMENT(footer, "footer")
QM_UI_ELEMENT(form, "form")
QM_UI_ELEMENT(h1, "h1")
QM_UI_ELEMENT(h2, "h2")
QM_UI_ELEMENT(h3, "h3")
QM_UI_ELEMENT(h4, "h4")
QM_UI_ELEMENT(header, "header")
QM_UI_ELEMENT(i, "i")
QM_UI_ELEMENT(img, "img")
QM_UI_ELEMENT(input, "input")
QM_UI_ELEMENT(label, "label")
QM_UI_ELEMENT(legend, "legend")
QM_UI_ELEMENT(li, "li")
QM_UI_ELEMENT(nav, "nav")
QM_UI_ELEMENT(ol, "ol")
QM_UI_ELEMENT(option, "option")
QM_UI_ELEMENT(p, "p")
QM_UI_ELEMENT(pre, "pre")
QM_UI_ELEMENT(section, "section")
QM_UI_ELEMENT(select, "select")
QM_UI_ELEMENT(small, "small")
QM_UI_ELEMENT(span, "span")
QM_UI_ELEMENT(strong, "strong")
QM_UI_ELEMENT(table, "table")
QM_UI_ELEMENT(tbody, "tbody")
QM_UI_ELEMENT(td, "td")
QM_UI_ELEMENT(textarea, "textarea")
QM_UI_ELEMENT(tfoot, "tfoot")
QM_UI_ELEMENT(th, "th")
QM_UI_ELEMENT(thead, "thead")
QM_UI_ELEMENT(tr, "tr")
QM_UI_ELEMENT(ul, "ul")
// SVG (the namespace follows from the enclosing <svg>).
QM_UI_ELEMENT(svg, "svg")
QM_UI_ELEMENT(g, "g")
QM_UI_ELEMENT(path, "path")
QM_UI_ELEMENT(circle, "circle")
QM_UI_ELEMENT(rect, "rect")
QM_UI_ELEMENT(line, "line")
QM_UI_ELEMENT(polyline, "polyline")
QM_UI_ELEMENT(polygon, "polygon")
QM_UI_ELEMENT(svgText, "text")

#undef QM_UI_ELEMENT

}  // namespace qm::ui
