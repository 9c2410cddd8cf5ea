/*
 * Implements Dom as an in-memory tree for native tests, and adds inspection, queries and simulated
 * user actions. Nodes live in a slot vector indexed by a handle's low bits and checked against a
 * generation, so released or stale handles read as missing; freed slots go on a free list for
 * reuse. Focus is one active_ handle, which detach, release, inert and disabled changes keep in
 * step. The simulated actions (click, type, press, choose) change state the way a browser would
 * and send each event through dispatch, which fills in form state and hands it to the single sink.
 */
#include "ui/memory_dom.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "ui/text.h"

namespace qm::ui {

namespace {

// Caps the parent walk in contains at this many steps.
constexpr int kMaxDepth = 100000;

// Trims and collapses runs of whitespace to one space (how names are compared).
std::string collapseSpace(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // The pending space is set only after something has been written, and it is emitted only
      // before a later character. So leading and trailing whitespace vanish; for example, "  a \n
      // b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

bool hasToken(std::string_view list, std::string_view token) {
  std::size_t position = 0;
  while (position < list.size()) {
    while (position < list.size() && list[position] == ' ') ++position;
    // Tokens are split on plain spaces only. For example, "btn  primary" searched for "primary"
    // skips the double space and matches the second word.
    std::size_t end = list.find(' ', position);
    if (end == std::string_view::npos) end = list.size();
    if (end > position && list.substr(position, end - position) == token) return true;
    position = end;
  }
  return false;
}

// Escapes &, < and > everywhere. The double quote is escaped only in attribute values, which
// outerHtml always wraps in double quotes.
void escapeInto(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        // In text content a double quote is written as is.
        [[fallthrough]];
      default:
        out += c;
    }
  }
}

// One compound selector: tag#id.class[attr][attr=value].
struct Compound {
  std::string tag;
  std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
  std::vector<std::string> classes;
};

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
}

// Accepts a single compound with no combinators or whitespace: an optional tag or *, then any run
// of #id, .class, [name] and [name=value]. Any other character, or an empty name, makes the whole
// selector nullopt. An #id is stored as an id attribute test.
std::optional<Compound> parseSelector(std::string_view text) {
  Compound compound;
  std::size_t i = 0;
  auto readName = [&]() {
    const std::size_t begin = i;
    while (i < text.size() && isNameChar(text[i])) ++i;
    return std::string(text.substr(begin, i - begin));
  };
  if (i < text.size() && (isNameChar(text[i]) || text[i] == '*')) {
    if (text[i] == '*') {
      ++i;
    } else {
      // Tags are lowercased to match createElement's HTML tags; class and attribute names keep
      // their case.
      compound.tag = lowerAscii(readName());
    }
  }
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '#') {
      std::string id = readName();
      if (id.empty()) return std::nullopt;
      compound.attributes.emplace_back("id", id);
    } else if (c == '.') {
      std::string name = readName();
      if (name.empty()) return std::nullopt;
      compound.classes.push_back(std::move(name));
    } else if (c == '[') {
      std::string name = readName();
      if (name.empty() || i >= text.size()) return std::nullopt;
      if (text[i] == ']') {
        ++i;
        compound.attributes.emplace_back(std::move(name), std::nullopt);
        continue;
      }
      if (text[i] != '=') return std::nullopt;
      ++i;
      std::string wanted;
      // A quoted value ends at the next matching quote, with no escapes; for example, [x='a]b']
      // wants a]b. An unquoted value runs up to the first ].
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i++];
        const std::size_t end = text.find(quote, i);
        if (end == std::string_view::npos) return std::nullopt;
        wanted = std::string(text.substr(i, end - i));
        i = end + 1;
      } else {
        const std::size_t end = text.find(']', i);
        if (end == std::string_view::npos) return std::nullopt;
        wanted = std::string(text.substr(i, end - i));
        // i is left on the ], so the shared check below consumes it for both branches.
        i = end;
      }
      if (i >= text.size() || text[i] != ']') return std::nullopt;
      ++i;
      compound.attributes.emplace_back(std::move(name), std::move(wanted));
    } else {
      return std::nullopt;
    }
  }
  // A bare "*" leaves nothing to test and is rejected, so it matches nothing.
  if (compound.tag.empty() && compound.attributes.empty() && compound.classes.empty()) {
    return std::nullopt;
  }
  return compound;
}

// An input with no type attribute counts as a text input.
bool isTextInputType(std::string_view type) {
  return type.empty() || type == "text" || type == "search" || type == "email" ||
         type == "password" || type == "tel" || type == "url" || type == "number";
}

}  // namespace

// Slot 0 is pushed unused so that handle 0 never names a node. The body and root are then built
// through the ordinary calls, so they take slots 1 and 2 with generation 0.
MemoryDom::MemoryDom() {
  nodes_.emplace_back();  // index 0 is "no node"
  body_ = createElement("body", Namespace::kHtml);
  root_ = createElement("div", Namespace::kHtml);
  setAttribute(root_, "id", "root");
  insertBefore(body_, root_, 0);
  resetCounters();
}

// ---- Storage ----

MemoryDom::Node& MemoryDom::slot(DomNode node) { return nodes_[node & kIndexMask]; }

// slot does no checking: it masks off the generation and indexes. Callers use it only on handles
// already checked by at or exists.
const MemoryDom::Node& MemoryDom::slot(DomNode node) const { return nodes_[node & kIndexMask]; }

// Throws invalid_argument for 0, out-of-range, released or stale handles, so every public mutator
// that calls it rejects such handles.
MemoryDom::Node& MemoryDom::at(DomNode node) {
  if (!exists(node)) {
    throw std::invalid_argument("MemoryDom: unknown node " + std::to_string(node));
  }
  return slot(node);
}

const MemoryDom::Node& MemoryDom::at(DomNode node) const {
  // Reuses the non-const check; the const_cast only reaches at, which does not modify anything.
  return const_cast<MemoryDom*>(this)->at(node);
}

// A handle is live only when its index is in range, its slot is alive, and the bits above
// kIndexBits equal the slot's current generation. For example, slot 5 released and reused under
// generation 1 makes the old handle 5 (generation 0) read as missing.
bool MemoryDom::exists(DomNode node) const {
  const DomNode index = node & kIndexMask;
  return index != 0 && index < nodes_.size() && nodes_[index].alive &&
         nodes_[index].generation == node >> kIndexBits;
}

DomNode MemoryDom::allocate() {
  DomNode index;
  std::uint32_t generation = 0;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
    // A reused slot gets a new generation: handles to its previous node stay dead.
    generation = (nodes_[index].generation + 1) & kGenerationMask;
    nodes_[index] = Node();
  } else {
    // Indexes must fit in kIndexBits, so slots run 1 to kIndexMask (1048575); one more allocation
    // with no free slot throws.
    if (nodes_.size() > kIndexMask) throw std::length_error("MemoryDom: too many nodes");
    index = static_cast<DomNode>(nodes_.size());
    nodes_.emplace_back();
  }
  nodes_[index].alive = true;
  nodes_[index].generation = generation;
  ++counters_.creates;
  // The handle is the index plus the generation shifted up 20 bits; for example, slot 3 in
  // generation 2 is 3 + 2·1048576 = 2097155.
  return index | (generation << kIndexBits);
}

// Counts the slots in use: all slots, minus slot 0, minus those on the free list.
std::size_t MemoryDom::liveNodeCount() const { return nodes_.size() - 1 - free_.size(); }

// ---- Dom ----

DomNode MemoryDom::createElement(std::string_view tag, Namespace ns) {
  const DomNode node = allocate();
  slot(node).ns = ns;
  // HTML tags are lowercased; SVG tags keep their case.
  slot(node).tag = ns == Namespace::kHtml ? lowerAscii(tag) : std::string(tag);
  return node;
}

DomNode MemoryDom::createText(std::string_view text) {
  const DomNode node = allocate();
  slot(node).isText = true;
  slot(node).text = text;
  return node;
}

void MemoryDom::setAttribute(DomNode node, std::string_view name, std::string_view value) {
  Node& element = at(node);
  ++counters_.attributeWrites;
  // The browser takes focus away from an element that turns inert.
  if (name == "inert" && active_ && contains(node, active_)) active_ = 0;
  // An existing attribute is overwritten in place and keeps its position; a new one goes to the
  // end. outerHtml prints attributes in this order.
  for (auto& [attrName, attrValue] : element.attributes) {
    if (attrName == name) {
      attrValue = value;
      return;
    }
  }
  element.attributes.emplace_back(name, value);
}

void MemoryDom::removeAttribute(DomNode node, std::string_view name) {
  Node& element = at(node);
  ++counters_.attributeWrites;
  auto& list = element.attributes;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& entry) { return entry.first == name; }),
             list.end());
}

void MemoryDom::setProperty(DomNode node, std::string_view name, std::string_view value) {
  Node& element = at(node);
  ++counters_.propertyWrites;
  // "value" is the only text property; any other name throws.
  if (name != "value") throw std::invalid_argument("MemoryDom: unknown text property");
  element.value = value;
  // From now on, valueSet makes value() return this string instead of deriving it from attributes
  // or content.
  element.valueSet = true;
  // The browser puts the caret at the end of a value set by script.
  const int end = static_cast<int>(element.value.size());
  // The caret is a byte offset here, so for a non-ASCII value it lands at the value's byte length.
  element.selection = {end, end};
}

void MemoryDom::setBoolProperty(DomNode node, std::string_view name, bool value) {
  Node& element = at(node);
  ++counters_.propertyWrites;
  if (name == "checked") {
    element.checked = value;
  } else if (name == "selected") {
    element.selected = value;
  } else if (name == "disabled") {
    element.disabled = value;
    // The disabled property reflects to its attribute.
    auto& list = element.attributes;
    // The attribute is removed and then re-added empty only when disabling. Disabling the element
    // that holds the focus, or one of its ancestors, clears focus without a blur event.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const auto& entry) { return entry.first == "disabled"; }),
               list.end());
    if (value) list.emplace_back("disabled", "");
    if (value && contains(node, active_)) active_ = 0;
  } else {
    throw std::invalid_argument("MemoryDom: unknown boolean property");
  }
}

void MemoryDom::setText(DomNode node, std::string_view text) {
  Node& textNode = at(node);
  // Throws for elements; only text nodes take setText.
  if (!textNode.isText) throw std::invalid_argument("MemoryDom: setText on an element");
  ++counters_.textWrites;
  textNode.text = text;
}

// Walks up the parent links from node, so ancestor counts as containing itself. A node of 0 gives
// false.
bool MemoryDom::contains(DomNode ancestor, DomNode node) const {
  for (int depth = 0; node && depth < kMaxDepth; ++depth) {
    if (node == ancestor) return true;
    node = slot(node).parent;
  }
  return false;
}

void MemoryDom::detach(DomNode node) {
  Node& child = slot(node);
  if (!child.parent) return;
  // A focused element leaving the document loses focus.
  if (active_ && contains(node, active_) && isAttached(node)) active_ = 0;
  auto& siblings = slot(child.parent).children;
  // The find always succeeds, because the parent's list holds the child whenever child.parent
  // names that parent.
  siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  child.parent = 0;
}

void MemoryDom::insertBefore(DomNode parent, DomNode child, DomNode before) {
  // Everything is validated before any change. Parent and child must exist, and the parent must be
  // an element. The child must not be the parent or one of its ancestors (contains is true for
  // equal nodes). before must be a live child of the parent.
  Node& parentNode = at(parent);
  at(child);
  if (parentNode.isText) throw std::invalid_argument("MemoryDom: text nodes have no children");
  if (contains(child, parent)) throw std::invalid_argument("MemoryDom: inserting an ancestor");
  if (before && (!exists(before) || slot(before).parent != parent)) {
    throw std::invalid_argument("MemoryDom: reference node is not a child of the parent");
  }
  // A child that already has a parent counts as a move; otherwise it counts as an insert.
  if (slot(child).parent) {
    ++counters_.moves;
    detach(child);
  } else {
    ++counters_.inserts;
  }
  auto& siblings = slot(parent).children;
  // The position is looked up after the detach, so it reflects the sibling list without the moved
  // child.
  auto position = before ? std::find(siblings.begin(), siblings.end(), before) : siblings.end();
  siblings.insert(position, child);
  slot(child).parent = parent;
}

void MemoryDom::remove(DomNode node) {
  at(node);
  // Removing a detached node is a no-op and is not counted.
  if (!slot(node).parent) return;
  ++counters_.removes;
  detach(node);
}

void MemoryDom::release(DomNode node) {
  at(node);
  // The whole subtree is walked with an explicit stack. Each slot is cleared but keeps its
  // generation, so the next allocate of that index bumps it. Focus inside the subtree is dropped
  // without a blur event.
  detach(node);
  std::vector<DomNode> pending{node};
  while (!pending.empty()) {
    const DomNode current = pending.back();
    pending.pop_back();
    for (DomNode child : slot(current).children) pending.push_back(child);
    if (active_ == current) active_ = 0;
    const std::uint32_t generation = slot(current).generation;
    slot(current) = Node();
    slot(current).generation = generation;
    // The free list holds bare indexes, with the generation stripped.
    free_.push_back(current & kIndexMask);
  }
}

DomNode MemoryDom::parentOf(DomNode node) const { return exists(node) ? slot(node).parent : 0; }

// Attached means under root_, not merely under body_, so the body itself is not attached by this
// test.
bool MemoryDom::isAttached(DomNode node) const { return exists(node) && contains(root_, node); }

bool MemoryDom::isDisabled(DomNode node) const {
  if (!exists(node)) return false;
  // The disabled property on the node or on any ancestor disables it. A disabled attribute counts
  // only on the node itself or on a fieldset ancestor; for example, a button inside a div with
  // only the attribute stays enabled.
  for (DomNode up = node; up; up = slot(up).parent) {
    const Node& element = slot(up);
    if (element.disabled || (!element.isText && hasAttribute(up, "disabled") &&
                             (up == node || element.tag == "fieldset"))) {
      return true;
    }
  }
  return false;
}

bool MemoryDom::isInert(DomNode node) const {
  if (!exists(node)) return false;
  // An inert attribute on the node or on any ancestor makes it inert.
  for (DomNode up = node; up; up = slot(up).parent) {
    if (!slot(up).isText && hasAttribute(up, "inert")) return true;
  }
  return false;
}

bool MemoryDom::isFocusable(DomNode node) const {
  if (!exists(node) || slot(node).isText || isDisabled(node) || isInert(node)) return false;
  const Node& element = slot(node);
  // Any tabindex makes an element focusable, even -1. focusableWithin then leaves -1 out of the
  // Tab order.
  if (hasAttribute(node, "tabindex")) return true;
  // Inputs are focusable unless hidden, links only with an href, and contenteditable elements
  // whatever the attribute's value.
  if (element.tag == "input") return attribute(node, "type").value_or("") != "hidden";
  if (element.tag == "a") return hasAttribute(node, "href");
  return element.tag == "button" || element.tag == "select" || element.tag == "textarea" ||
         hasAttribute(node, "contenteditable");
}

bool MemoryDom::isTextField(DomNode node) const {
  if (!exists(node) || slot(node).isText) return false;
  const Node& element = slot(node);
  if (element.tag == "textarea") return true;
  // The input type is lowercased before isTextInputType, so "TEXT" counts.
  if (element.tag == "input")
    return isTextInputType(lowerAscii(attribute(node, "type").value_or("")));
  return hasAttribute(node, "contenteditable");
}

void MemoryDom::focus(DomNode node) {
  // Silently ignores nodes that are not focusable, detached or already focused. active_ is updated
  // before the events fire, so blur and focus handlers see the new focus. The old element's blur
  // fires before the new one's focus.
  if (!isFocusable(node) || !isAttached(node) || node == active_) return;
  const DomNode previous = active_;
  active_ = node;
  if (previous) fire(previous, "blur");
  fire(node, "focus");
}

void MemoryDom::blur(DomNode node) {
  // Does nothing unless node is the focused element.
  if (!node || node != active_) return;
  active_ = 0;
  fire(node, "blur");
}

std::string MemoryDom::value(DomNode node) const {
  if (!exists(node)) return {};
  const Node& element = slot(node);
  // A value set by script, typing or choose wins over everything. Otherwise: a textarea's content,
  // an option's value attribute or collapsed text, a select's chosen option, and finally the value
  // attribute.
  if (element.valueSet) return element.value;
  if (element.tag == "textarea") return textContent(node);
  if (element.tag == "option") {
    auto explicitValue = attribute(node, "value");
    return explicitValue ? *explicitValue : collapseSpace(textContent(node));
  }
  if (element.tag == "select") {
    DomNode chosen = 0;
    // findAll walks from root_, so a select outside the root finds no options. Options nested
    // deeper, such as inside a group element, still count.
    std::vector<DomNode> options = findAll(
        [&](DomNode candidate) {
          return contains(node, candidate) && slot(candidate).tag == "option";
        },
        false);
    for (DomNode option : options) {
      // The last option marked selected, by property or attribute, wins; with none marked, the
      // first option is chosen.
      if (slot(option).selected || hasAttribute(option, "selected")) chosen = option;
    }
    if (!chosen && !options.empty()) chosen = options.front();
    return chosen ? value(chosen) : std::string();
  }
  return attribute(node, "value").value_or("");
}

bool MemoryDom::checked(DomNode node) const { return exists(node) && slot(node).checked; }

Selection MemoryDom::selection(DomNode node) const {
  if (!isTextField(node)) return {};
  const int length = static_cast<int>(value(node).size());
  Selection selection = slot(node).selection;
  // The stored range is clamped to the current value, with end never before start; for example,
  // {2,9} on "abcd" gives {2,4}.
  selection.start = std::clamp(selection.start, 0, length);
  selection.end = std::clamp(selection.end, selection.start, length);
  return selection;
}

void MemoryDom::setSelection(DomNode node, Selection selection) {
  if (!isTextField(node)) return;
  // Stored unclamped; selection() clamps on read.
  slot(node).selection = selection;
}

ScrollMetrics MemoryDom::scrollMetrics(DomNode node) const {
  return exists(node) ? slot(node).scroll : ScrollMetrics{};
}

void MemoryDom::setScrollTop(DomNode node, double top) {
  ScrollMetrics& scroll = at(node).scroll;
  // Clamps to 0 up to scrollHeight − clientHeight; for example, heights 500 and 200 with top 400
  // give 300. Content shorter than the view pins top at 0. Unlike scrollMetrics, at() throws for a
  // bad node.
  scroll.top = std::clamp(top, 0.0, std::max(0.0, scroll.scrollHeight - scroll.clientHeight));
}

std::vector<DomNode> MemoryDom::focusableWithin(DomNode container) const {
  if (!exists(container)) return {};
  std::vector<DomNode> out;
  // A stack holding reversed children gives a preorder walk in document order. The container
  // itself is skipped, and the walk also descends into elements that are not focusable.
  std::vector<DomNode> pending(slot(container).children.rbegin(), slot(container).children.rend());
  while (!pending.empty()) {
    const DomNode node = pending.back();
    pending.pop_back();
    if (isFocusable(node) && attribute(node, "tabindex").value_or("0") != "-1") {
      out.push_back(node);
    }
    const auto& children = slot(node).children;
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return out;
}

// Only records the type; dispatch hands an event to the sink only when its type was recorded here.
void MemoryDom::listen(std::string_view type) { listened_.emplace(type); }

// ---- Inspection ----

bool MemoryDom::isText(DomNode node) const { return exists(node) && slot(node).isText; }

std::string MemoryDom::tagName(DomNode node) const {
  return exists(node) ? slot(node).tag : std::string();
}

Namespace MemoryDom::namespaceOf(DomNode node) const {
  return exists(node) ? slot(node).ns : Namespace::kHtml;
}

std::optional<std::string> MemoryDom::attribute(DomNode node, std::string_view name) const {
  if (!exists(node)) return std::nullopt;
  for (const auto& [attrName, attrValue] : slot(node).attributes) {
    if (attrName == name) return attrValue;
  }
  return std::nullopt;
}

bool MemoryDom::hasAttribute(DomNode node, std::string_view name) const {
  return attribute(node, name).has_value();
}

const std::vector<DomNode>& MemoryDom::children(DomNode node) const {
  static const std::vector<DomNode> kNone;
  // A static empty list is returned for missing nodes, so the returned reference stays valid.
  return exists(node) ? slot(node).children : kNone;
}

// Concatenates descendant text in order, with no whitespace collapsing.
std::string MemoryDom::textContent(DomNode node) const {
  if (!exists(node)) return {};
  if (slot(node).isText) return slot(node).text;
  std::string out;
  for (DomNode child : slot(node).children) out += textContent(child);
  return out;
}

std::string MemoryDom::outerHtml(DomNode node) const {
  if (!exists(node)) return {};
  const Node& element = slot(node);
  std::string out;
  if (element.isText) {
    escapeInto(out, element.text, false);
    return out;
  }
  out += '<';
  out += element.tag;
  for (const auto& [name, attrValue] : element.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    escapeInto(out, attrValue, true);
    out += '"';
  }
  // Every element, even an empty or void one, gets an end tag; for example, an input prints as
  // <input type="text"></input>.
  out += '>';
  for (DomNode child : element.children) out += outerHtml(child);
  out += "</" + element.tag + '>';
  return out;
}

// ---- Queries ----

std::vector<DomNode> MemoryDom::findAll(const std::function<bool(DomNode)>& match,
                                        bool firstOnly) const {
  std::vector<DomNode> out;
  // Walks in preorder from root_ and skips text nodes, so the body and detached nodes never match.
  // With firstOnly, the walk stops at the first match.
  std::vector<DomNode> pending{root_};
  while (!pending.empty()) {
    const DomNode node = pending.back();
    pending.pop_back();
    if (slot(node).isText) continue;
    if (match(node)) {
      out.push_back(node);
      if (firstOnly) break;
    }
    const auto& children = slot(node).children;
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return out;
}

DomNode MemoryDom::byId(std::string_view id) const {
  // A node without an id gives nullopt, which never equals id.
  auto found = findAll([&](DomNode node) { return attribute(node, "id") == id; }, true);
  return found.empty() ? 0 : found.front();
}

std::string MemoryDom::roleOf(DomNode node) const {
  if (!exists(node) || slot(node).isText) return {};
  if (auto explicitRole = attribute(node, "role")) {
    const std::string& roles = *explicitRole;
    // An explicit role's first token wins; for example, role="switch button" gives switch.
    return roles.substr(0, roles.find(' '));
  }
  const std::string& tag = slot(node).tag;
  if (tag == "input") {
    const std::string type = lowerAscii(attribute(node, "type").value_or(""));
    if (type == "checkbox") return "checkbox";
    if (type == "radio") return "radio";
    if (type == "button" || type == "submit" || type == "reset") return "button";
    if (type == "range") return "slider";
    if (type == "number") return "spinbutton";
    if (type == "search") return "searchbox";
    if (type == "hidden") return {};
    // Any other input type, including an unknown one, is a textbox.
    return "textbox";
  }
  if (tag == "a") return hasAttribute(node, "href") ? "link" : "";
  // Only alt="" exactly gives presentation; a missing alt gives nullopt, which is not equal to "",
  // so the role is img.
  if (tag == "img") return attribute(node, "alt") == "" ? "presentation" : "img";
  if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return "heading";
  if (tag == "select") {
    return hasAttribute(node, "multiple") ? "listbox" : "combobox";
  }
  static const std::pair<const char*, const char*> kImplicit[] = {
      {"button", "button"},
      {"textarea", "textbox"},
      {"option", "option"},
      {"ul", "list"},
      {"ol", "list"},
      {"li", "listitem"},
      {"nav", "navigation"},
      {"main", "main"},
      {"header", "banner"},
      {"footer", "contentinfo"},
      {"aside", "complementary"},
      {"form", "form"},
      {"dialog", "dialog"},
      {"table", "table"},
      {"tr", "row"},
      {"td", "cell"},
      {"th", "columnheader"},
      {"thead", "rowgroup"},
      {"tbody", "rowgroup"},
      {"tfoot", "rowgroup"},
      {"article", "article"},
      {"hr", "separator"},
      {"progress", "progressbar"},
      {"fieldset", "group"},
      {"section", "region"},
  };
  for (const auto& [implicitTag, implicitRole] : kImplicit) {
    if (tag == implicitTag) return implicitRole;
  }
  return {};
}

std::string MemoryDom::accessibleName(DomNode node) const {
  if (!exists(node) || slot(node).isText) return {};
  // Tried in this order: aria-labelledby, aria-label, then label[for], an enclosing label and the
  // placeholder for form controls, alt for images, content for name-from-content roles, and
  // finally title. An empty result from the first two falls through to the next step.
  if (auto labelledBy = attribute(node, "aria-labelledby")) {
    std::string name;
    std::string_view ids = *labelledBy;
    while (!ids.empty()) {
      const std::size_t space = ids.find(' ');
      const std::string_view id = ids.substr(0, space);
      if (!id.empty()) {
        if (!name.empty()) name += ' ';
        // byId returns 0 for an unknown id, and textContent(0) is empty. Such ids add only a
        // separator, which collapseSpace removes.
        name += textContent(byId(id));
      }
      ids = space == std::string_view::npos ? std::string_view() : ids.substr(space + 1);
    }
    name = collapseSpace(name);
    if (!name.empty()) return name;
  }
  if (auto label = attribute(node, "aria-label"); label && !collapseSpace(*label).empty()) {
    return collapseSpace(*label);
  }
  const std::string& tag = slot(node).tag;
  if (tag == "input" || tag == "select" || tag == "textarea") {
    if (auto id = attribute(node, "id")) {
      auto labels = findAll(
          [&](DomNode candidate) {
            return slot(candidate).tag == "label" && attribute(candidate, "for") == *id;
          },
          true);
      if (!labels.empty()) return collapseSpace(textContent(labels.front()));
    }
    // The nearest enclosing label's whole text is the name.
    for (DomNode up = slot(node).parent; up; up = slot(up).parent) {
      if (slot(up).tag == "label") return collapseSpace(textContent(up));
    }
    if (auto placeholder = attribute(node, "placeholder")) return collapseSpace(*placeholder);
    // Form controls stop here and never fall back to the title.
    return {};
  }
  if (tag == "img") return attribute(node, "alt").value_or("");
  static const char* const kNameFromContent[] = {
      "button",   "link",     "heading",  "cell",  "columnheader", "option", "tab",
      "menuitem", "listitem", "checkbox", "radio", "row",          "switch", "treeitem"};
  const std::string role = roleOf(node);
  for (const char* fromContent : kNameFromContent) {
    if (role == fromContent) return collapseSpace(textContent(node));
  }
  return collapseSpace(attribute(node, "title").value_or(""));
}

DomNode MemoryDom::byRole(std::string_view role, std::string_view name) const {
  auto found = findAll(
      [&](DomNode node) {
        // An empty name matches any name.
        return roleOf(node) == role && (name.empty() || accessibleName(node) == name);
      },
      true);
  return found.empty() ? 0 : found.front();
}

std::vector<DomNode> MemoryDom::allByRole(std::string_view role) const {
  return findAll([&](DomNode node) { return roleOf(node) == role; }, false);
}

DomNode MemoryDom::byText(std::string_view text) const {
  const std::string wanted = collapseSpace(text);
  if (wanted.empty()) return 0;
  auto matches =
      findAll([&](DomNode node) { return collapseSpace(textContent(node)) == wanted; }, false);
  // Document order puts ancestors first: follow the chain to the innermost.
  DomNode best = 0;
  // For example, <div><p>Hi</p></div> matches both, and p is inside div, so p is chosen. The first
  // match outside the current chain ends the search, so the first chain's innermost node wins.
  for (DomNode match : matches) {
    if (!best || contains(best, match)) {
      best = match;
    } else {
      break;
    }
  }
  return best;
}

std::vector<DomNode> MemoryDom::queryAll(std::string_view selector) const {
  const std::optional<Compound> compound = parseSelector(selector);
  if (!compound) return {};
  return findAll(
      [&](DomNode node) {
        if (!compound->tag.empty() && slot(node).tag != compound->tag) return false;
        for (const auto& [name, wanted] : compound->attributes) {
          auto actual = attribute(node, name);
          // A [name] test checks only presence; [name=value] needs exact equality.
          if (!actual || (wanted && *actual != *wanted)) return false;
        }
        const std::string classes = attribute(node, "class").value_or("");
        for (const std::string& name : compound->classes) {
          // Each class in the selector must appear as a whole token of the class attribute.
          if (!hasToken(classes, name)) return false;
        }
        return true;
      },
      false);
}

DomNode MemoryDom::query(std::string_view selector) const {
  auto found = queryAll(selector);
  return found.empty() ? 0 : found.front();
}

// ---- Events and user actions ----

void MemoryDom::fillEvent(Event& event) const {
  // The timestamp comes from the simulated clock now_, which typeCharacters advances between keys.
  event.timeStamp = now_;
  const DomNode target = event.target;
  if (!exists(target) || slot(target).isText) return;
  const std::string& tag = slot(target).tag;
  // The value is filled in only for input, textarea and select; checked is copied for every
  // element.
  if (tag == "input" || tag == "textarea" || tag == "select") event.value = value(target);
  event.checked = slot(target).checked;
  // A selection list takes letters too (they pick an option).
  event.inTextField = isTextField(target) || tag == "select";
}

bool MemoryDom::dispatch(Event& event) {
  const bool keys = event.type == "keydown" || event.type == "keyup";
  // Events on nodes outside the root are dropped, except key events, and a dropped event still
  // answers true. Inert targets swallow everything but keys. The return value is true unless a
  // handler prevented the default.
  if (!isAttached(event.target)) {
    // Keys are listened for on the document: one from outside the root (the
    // body has the focus) arrives as the root's. Nothing else leaves the body.
    if (!keys || !exists(event.target)) return true;
    event.target = root_;
  }
  if (isInert(event.target) && !keys) return true;
  fillEvent(event);
  if (sink_ && listened_.count(event.type) > 0) sink_(event);
  return !event.defaultPrevented();
}

bool MemoryDom::fire(DomNode target, std::string_view type) {
  Event event;
  event.type = type;
  event.target = target;
  // A plain event with no key, modifiers or files.
  return dispatch(event);
}

DomNode MemoryDom::formOf(DomNode node) const {
  for (DomNode up = node; up; up = slot(up).parent) {
    // The nearest form ancestor, the node itself included; 0 when there is none.
    if (slot(up).tag == "form") return up;
  }
  return 0;
}

void MemoryDom::submit(DomNode form) {
  if (form) fire(form, "submit");
}

void MemoryDom::click(DomNode node) {
  if (!isAttached(node) || slot(node).isText) return;
  // The element whose activation behaviour applies (a span inside a button
  // activates the button).
  DomNode control = 0;
  // The walk stops at root_, so only controls inside the root are found.
  for (DomNode up = node; up && up != root_; up = slot(up).parent) {
    const std::string& tag = slot(up).tag;
    if (tag == "button" || tag == "input" || tag == "a" || tag == "select" || tag == "textarea") {
      control = up;
      break;
    }
  }
  // The check covers both the clicked node and its control, so a click on a span inside a disabled
  // button does nothing.
  if (isDisabled(node) || (control && isDisabled(control)) || isInert(node)) return;
  const DomNode focusTarget = control ? control : node;
  if (isFocusable(focusTarget)) focus(focusTarget);

  const std::string type = control ? lowerAscii(attribute(control, "type").value_or("")) : "";
  const bool toggles =
      control && slot(control).tag == "input" && (type == "checkbox" || type == "radio");
  const bool wasChecked = toggles && slot(control).checked;
  // The toggle happens before dispatch, so click handlers see the new state, and it is undone if a
  // handler prevents the default. A checkbox flips. A radio always becomes checked, so clicking an
  // already checked radio changes nothing and fires no input or change.
  if (toggles) slot(control).checked = type == "checkbox" ? !wasChecked : true;

  Event event;
  event.type = "click";
  event.target = node;
  if (!dispatch(event)) {
    if (toggles) slot(control).checked = wasChecked;
    return;
  }
  if (toggles && slot(control).checked != wasChecked) {
    if (type == "radio") {
      // Uncheck the other radios of the group.
      const auto name = attribute(control, "name");
      // The group is searched within the control's form, or within the whole root when it has
      // none.
      const DomNode scope = formOf(control) ? formOf(control) : root_;
      for (DomNode other : findAll(
               [&](DomNode candidate) {
                 return candidate != control && slot(candidate).tag == "input" &&
                        contains(scope, candidate) && attribute(candidate, "name") == name;
               },
               false)) {
        slot(other).checked = false;
      }
    }
    fire(control, "input");
    fire(control, "change");
  }
  // A button with no type attribute submits, as does one of type submit; an input submits only
  // with type submit.
  const bool submits =
      control && ((slot(control).tag == "button" && (type.empty() || type == "submit")) ||
                  (slot(control).tag == "input" && type == "submit"));
  if (submits) submit(formOf(control));
}

// Uses slot without checking, so callers pass live text fields. The selected range is replaced and
// the caret goes after the insert; for example, "abc" with {1,2} and "X" gives "aXc" with the
// caret at 2.
void MemoryDom::insertText(DomNode node, std::string_view text) {
  Node& field = slot(node);
  std::string current = value(node);
  const Selection range = selection(node);
  current.replace(static_cast<std::size_t>(range.start),
                  static_cast<std::size_t>(range.end - range.start), text);
  field.value = std::move(current);
  field.valueSet = true;
  const int caret = range.start + static_cast<int>(text.size());
  field.selection = {caret, caret};
}

void MemoryDom::type(DomNode node, std::string_view text) {
  // Only enabled text fields in the document are typed into. The field is focused first, and the
  // keys come with no gap between them.
  if (!isAttached(node) || !isTextField(node) || isDisabled(node)) return;
  focus(node);
  typeCharacters(node, text, 0);
}

void MemoryDom::typeKeys(std::string_view text, double gapMs) {
  // With nothing focused, the keys go to the body, which dispatch retargets to the root; no text
  // is inserted there.
  typeCharacters(active_ ? active_ : body_, text, gapMs);
}

void MemoryDom::typeCharacters(DomNode node, std::string_view text, double gapMs) {
  std::size_t i = 0;
  while (i < text.size()) {
    // One key per UTF-8 character.
    std::size_t length = 1;
    // Bytes of the form 10xxxxxx continue a character, so "é" (two bytes) makes one key.
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
      ++length;
    }
    const std::string character(text.substr(i, length));
    if (i > 0) now_ += gapMs;
    i += length;
    Event keydown;
    keydown.type = "keydown";
    keydown.target = node;
    keydown.key = character;
    // A prevented keydown inserts nothing. Handlers may release the node, so the existence checks
    // stop the loop before touching it.
    if (dispatch(keydown) && exists(node) && isTextField(node)) {
      insertText(node, character);
      fire(node, "input");
    }
    if (!exists(node)) return;
    Event keyup;
    keyup.type = "keyup";
    keyup.target = node;
    keyup.key = character;
    dispatch(keyup);
  }
}

void MemoryDom::clickEmptySpace() {
  // The focus goes back to the body; the click itself reaches no listener.
  if (active_) blur(active_);
}

void MemoryDom::press(DomNode node, std::string_view key, KeyModifiers modifiers) {
  // With nothing focused the body takes the keys, as in the browser.
  if (!node) node = active_ ? active_ : body_;
  // The body is let through even though it is not under the root, and dispatch retargets its keys.
  if (!isAttached(node) && node != body_) return;
  auto keyEvent = [&](const char* type) {
    Event event;
    event.type = type;
    event.target = node;
    event.key = key;
    event.ctrlKey = modifiers.ctrl;
    event.shiftKey = modifiers.shift;
    event.altKey = modifiers.alt;
    event.metaKey = modifiers.meta;
    return event;
  };
  Event keydown = keyEvent("keydown");
  if (dispatch(keydown) && exists(node)) {
    const std::string& tag = slot(node).tag;
    if (isTextField(node) && (key == "Backspace" || key == "Delete")) {
      Selection range = selection(node);
      const int length = static_cast<int>(value(node).size());
      // With a collapsed caret, Backspace widens the range one byte back and Delete one byte
      // forward. At the edges the range stays empty, so nothing is deleted and no input fires.
      if (range.start == range.end) {
        if (key == "Backspace" && range.start > 0) --range.start;
        if (key == "Delete" && range.end < length) ++range.end;
      }
      if (range.start != range.end) {
        slot(node).selection = range;
        insertText(node, "");
        fire(node, "input");
      }
    } else if (key == "Enter" && tag == "input" && isTextField(node)) {
      submit(formOf(node));
    } else if ((key == "Enter" || key == " ") && tag == "button") {
      click(node);
    } else if (key == " " && tag == "input" &&
               (attribute(node, "type") == "checkbox" || attribute(node, "type") == "radio")) {
      click(node);
    }
  }
  // The keyup is sent only when the node survived the keydown's handlers.
  if (!exists(node)) return;
  Event keyup = keyEvent("keyup");
  dispatch(keyup);
}

void MemoryDom::choose(DomNode select, std::string_view choice) {
  if (!isAttached(select) || isDisabled(select)) return;
  focus(select);
  // The choice is stored as the select's own value without touching any option's selected flag, so
  // value() returns it even when no option carries it.
  slot(select).value = choice;
  slot(select).valueSet = true;
  fire(select, "input");
  fire(select, "change");
}

void MemoryDom::chooseFiles(DomNode input, std::vector<ChosenFile> files) {
  if (!isAttached(input) || isDisabled(input) || slot(input).tag != "input" ||
      lowerAscii(attribute(input, "type").value_or("")) != "file") {
    return;
  }
  focus(input);
  // Mimics the browser's fake path of the first file's name; an empty list clears the value.
  slot(input).value = files.empty() ? std::string() : "C:\\fakepath\\" + files.front().name;
  slot(input).valueSet = true;
  for (const char* type : {"input", "change"}) {
    Event event;
    event.type = type;
    event.target = input;
    event.files = files;
    // Stops before change when an input handler took the input out of the document.
    if (!isAttached(input)) return;
    dispatch(event);
  }
}

// Sets every metric as given, without clamping; scrollTo then clamps the top against these sizes
// and fires scroll.
void MemoryDom::setScrollMetrics(DomNode node, ScrollMetrics metrics) { at(node).scroll = metrics; }

void MemoryDom::scrollTo(DomNode node, double top) {
  if (!exists(node)) return;
  setScrollTop(node, top);
  fire(node, "scroll");
}

}  // namespace qm::ui
