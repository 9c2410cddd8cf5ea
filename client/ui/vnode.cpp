/*
 * Builds virtual nodes and the Prop settings that describe an element. Each setting function fills
 * one Prop of a single kind, and el() walks the Prop list once, sorting each entry into its place
 * in a freshly allocated VNodeData. Nodes share that data through a shared_ptr, so copying a VNode
 * is cheap; withKey copies the data first when another node still shares it. The file also holds
 * two document helpers: one names events that do not bubble, the other tests whether one node lies
 * inside another.
 */
#include "ui/vnode.h"

#include <cassert>

namespace qm::ui {

namespace {
// Returned by data() for the empty node, so callers always get a reference and never test for
// null.
const VNodeData kEmptyData;
}  // namespace

// True only for the event types listed here; every other type counts as bubbling.
bool eventDoesNotBubble(std::string_view type) {
  return type == "focus" || type == "blur" || type == "scroll" || type == "mouseenter" ||
         type == "mouseleave" || type == "load" || type == "error";
}

// Walks from `node` up through its parents, so a node counts as containing itself; a null node or
// ancestor gives false.
bool contains(const Dom& dom, DomNode ancestor, DomNode node) {
  // Bounded like every walk up the document.
  for (int depth = 0; node && ancestor && depth < 100000; ++depth) {
    if (node == ancestor) return true;
    node = dom.parentOf(node);
  }
  return false;
}

const VNodeData& VNode::data() const { return data_ ? *data_ : kEmptyData; }

// Copy-on-write: a node with no data gets a fresh VNodeData, and data shared with other copies is
// cloned before this node changes it.
VNodeData& VNode::mutableData() {
  if (!data_) {
    data_ = std::make_shared<VNodeData>();
  } else if (data_.use_count() > 1) {
    // Copies share data; a key set on this one must not change the others.
    data_ = std::make_shared<VNodeData>(*data_);
  }
  return *data_;
}

VNode& VNode::withKey(std::string key) & {
  VNodeData& data = mutableData();
  data.key = std::move(key);
  data.hasKey = true;
  return *this;
}

// Lets a key be set on a temporary, as in el(...).withKey("a"), and passes the node on by move.
VNode&& VNode::withKey(std::string key) && {
  withKey(std::move(key));
  return std::move(*this);
}

Prop attr(std::string_view name, std::string_view value) {
  Prop prop;
  prop.kind_ = Prop::Kind::kAttr;
  prop.name_ = name;
  prop.value_ = value;
  return prop;
}

// false yields a kNone Prop, which el() skips; true yields the attribute with an empty value.
Prop attr(std::string_view name, bool present) {
  if (!present) return Prop();
  return attr(name, std::string_view());
}

// An off class or an empty name yields a kNone Prop, so nothing is added.
Prop cls(std::string_view name, bool on) {
  Prop prop;
  if (!on || name.empty()) return prop;
  prop.kind_ = Prop::Kind::kClass;
  prop.name_ = name;
  return prop;
}

Prop style(std::string_view property, std::string_view value) {
  Prop prop;
  prop.kind_ = Prop::Kind::kStyle;
  prop.name_ = property;
  prop.value_ = value;
  return prop;
}

Prop key(std::string_view key) {
  Prop prop;
  prop.kind_ = Prop::Kind::kKey;
  prop.value_ = key;
  return prop;
}

Prop value(std::string_view text) {
  Prop prop;
  prop.kind_ = Prop::Kind::kProperty;
  prop.name_ = "value";
  prop.value_ = text;
  return prop;
}

Prop boolProperty(std::string_view name, bool on) {
  Prop prop;
  prop.kind_ = Prop::Kind::kProperty;
  prop.name_ = name;
  prop.flag_ = on;
  prop.isBool_ = true;
  return prop;
}

// An empty handler yields a kNone Prop, so no listener entry is recorded.
Prop on(std::string_view type, Handler handler) {
  Prop prop;
  if (!handler) return prop;
  prop.kind_ = Prop::Kind::kHandler;
  prop.name_ = type;
  prop.handler_ = std::move(handler);
  return prop;
}

Prop ref(ElementRef& target) {
  Prop prop;
  prop.kind_ = Prop::Kind::kRef;
  prop.ref_ = &target;
  return prop;
}

// class and style settings are gathered and appended after all other attributes. For example,
// attr("class", "a"), cls("b") and style("width", "40px") give class "a b" and style "width:
// 40px". A later key or ref replaces an earlier one.
VNode el(std::string_view tag, Props props, Children children) {
  auto data = std::make_shared<VNodeData>();
  data->kind = VKind::kElement;
  data->tag = tag;
  std::string classes;
  std::string styles;
  for (Prop& prop : props) {
    switch (prop.kind_) {
      case Prop::Kind::kNone:
        break;
      case Prop::Kind::kAttr:
        if (prop.name_ == "class") {
          if (!classes.empty()) classes += ' ';
          classes += prop.value_;
        } else if (prop.name_ == "style") {
          if (!styles.empty()) styles += "; ";
          styles += prop.value_;
        } else {
          data->attrs.emplace_back(std::move(prop.name_), std::move(prop.value_));
        }
        break;
      case Prop::Kind::kProperty: {
        PropertyValue property;
        property.name = std::move(prop.name_);
        property.isBool = prop.isBool_;
        property.flag = prop.flag_;
        // Boolean properties carry only `flag`; text stays empty.
        if (!property.isBool) property.text = std::move(prop.value_);
        data->properties.push_back(std::move(property));
        break;
      }
      case Prop::Kind::kClass:
        if (!classes.empty()) classes += ' ';
        classes += prop.name_;
        break;
      case Prop::Kind::kStyle:
        if (!styles.empty()) styles += "; ";
        styles += prop.name_;
        styles += ": ";
        styles += prop.value_;
        break;
      case Prop::Kind::kKey:
        data->key = std::move(prop.value_);
        data->hasKey = true;
        break;
      case Prop::Kind::kHandler:
        data->handlers.emplace_back(std::move(prop.name_), std::move(prop.handler_));
        break;
      case Prop::Kind::kRef:
        data->ref = prop.ref_;
        break;
    }
  }
  if (!classes.empty()) data->attrs.emplace_back("class", std::move(classes));
  if (!styles.empty()) data->attrs.emplace_back("style", std::move(styles));
  data->children = std::move(children);
  return VNode(std::move(data));
}

VNode text(std::string_view content) {
  auto data = std::make_shared<VNodeData>();
  data->kind = VKind::kText;
  data->text = content;
  return VNode(std::move(data));
}

VNode fragment(Children children) {
  auto data = std::make_shared<VNodeData>();
  data->kind = VKind::kFragment;
  data->children = std::move(children);
  return VNode(std::move(data));
}

// Same shape as a fragment; only the kind tells the renderer to draw the children in its layer.
VNode modalLayer(Children children) {
  auto data = std::make_shared<VNodeData>();
  data->kind = VKind::kLayer;
  data->children = std::move(children);
  return VNode(std::move(data));
}

}  // namespace qm::ui
