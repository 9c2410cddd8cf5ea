#pragma once

// MemoryDom: an in-memory document for native tests (and wasm tests under
// node). It behaves like the browser where screens can tell: attributes,
// properties, text, focus (moving or removing the focused element loses
// focus, as in Chromium), input value and caret (kept across moves), event
// bubbling through delegated listeners, default actions of clicks and keys.
// It also counts DOM operations so tests can assert minimal updates, and
// offers the queries and user actions screen tests need.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ui/dom.h"

namespace qm::ui {

struct KeyModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

class MemoryDom final : public Dom {
 public:
  // Operations done through the Dom interface since the last reset.
  struct Counters {
    std::size_t creates = 0;  // elements and text nodes
    std::size_t inserts = 0;  // insertBefore of a detached node
    std::size_t moves = 0;    // insertBefore of an attached node
    std::size_t removes = 0;
    std::size_t attributeWrites = 0;  // set and remove
    std::size_t propertyWrites = 0;
    std::size_t textWrites = 0;
  };

  // A document whose body holds only the root, an empty <div id="root">.
  MemoryDom();

  // ---- Dom ----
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
  DomNode activeElement() const override { return active_; }
  std::string value(DomNode node) const override;
  bool checked(DomNode node) const override;
  Selection selection(DomNode node) const override;
  void setSelection(DomNode node, Selection selection) override;
  ScrollMetrics scrollMetrics(DomNode node) const override;
  void setScrollTop(DomNode node, double top) override;
  std::vector<DomNode> focusableWithin(DomNode container) const override;
  void listen(std::string_view type) override;
  void setEventSink(EventSink sink) override { sink_ = std::move(sink); }

  // ---- Inspection ----
  const Counters& counters() const { return counters_; }
  void resetCounters() { counters_ = {}; }
  // Nodes currently alive (created and not released).
  std::size_t liveNodeCount() const;

  bool exists(DomNode node) const;
  bool isText(DomNode node) const;
  // Lower-case tag name ("" for text nodes).
  std::string tagName(DomNode node) const;
  Namespace namespaceOf(DomNode node) const;
  std::optional<std::string> attribute(DomNode node, std::string_view name) const;
  bool hasAttribute(DomNode node, std::string_view name) const;
  const std::vector<DomNode>& children(DomNode node) const;
  // Concatenated text of the subtree.
  std::string textContent(DomNode node) const;
  // The subtree as HTML (attributes in the order they were first set); for
  // test failure messages.
  std::string outerHtml(DomNode node) const;
  // True when `node` is in the document (under the root).
  bool isAttached(DomNode node) const;
  bool isDisabled(DomNode node) const;
  // True when `node` or an ancestor has the inert attribute: it takes no
  // focus and no clicks.
  bool isInert(DomNode node) const;

  // ---- Queries over the document (attached nodes, document order) ----
  DomNode byId(std::string_view id) const;
  // First element with this role (explicit or implied by its tag) whose
  // accessible name equals `name` (any name when empty).
  DomNode byRole(std::string_view role, std::string_view name = {}) const;
  std::vector<DomNode> allByRole(std::string_view role) const;
  // Innermost element whose whitespace-trimmed text content equals `text`.
  DomNode byText(std::string_view text) const;
  // Selector subset: compound of tag, #id, .class, [attr] and [attr=value]
  // (value optionally quoted), no combinators. Bad selectors match nothing.
  DomNode query(std::string_view selector) const;
  std::vector<DomNode> queryAll(std::string_view selector) const;
  std::string roleOf(DomNode node) const;
  std::string accessibleName(DomNode node) const;

  // ---- User actions: events go through the delegated listeners ----
  // Dispatches `event` at event.target; returns false when it was cancelled.
  // Key events are listened for on the whole document: one aimed at the body
  // arrives with the root as its target. Other events outside the root, and
  // all but key events inside inert content, reach no listener.
  bool dispatch(Event& event);
  // Focuses (when focusable) and clicks; checkboxes and radios toggle, submit
  // buttons submit their form. Disabled elements ignore clicks.
  void click(DomNode node);
  // Focuses a text field and types `text` one character at a time: keydown,
  // then (unless cancelled) the character replaces the selection and an
  // input event fires, then keyup.
  void type(DomNode node, std::string_view text);
  // keydown + keyup of `key` ("Enter", "Escape", "k", ...) with default
  // actions: Backspace edits a text field, Enter in an input submits its
  // form, Enter or space on a button clicks it. Node 0: the focused element,
  // or the body when nothing has the focus.
  void press(DomNode node, std::string_view key, KeyModifiers modifiers = {});
  // Types `text` one key per character at the focused element (the body when
  // nothing has the focus), `gapMs` apart on the clock: a keyboard-wedge
  // scanner, or a person. Text fields take the characters.
  void typeKeys(std::string_view text, double gapMs);
  // A click where there is no control: the focus returns to the body.
  void clickEmptySpace();
  // The clock that stamps events (milliseconds); it moves only when told.
  double now() const { return now_; }
  void advanceClock(double ms) { now_ += ms; }
  // Sets a select's value and fires input and change.
  void choose(DomNode select, std::string_view value);
  // A person picks `files` in a file input (none: the choice was emptied):
  // its value becomes the browser's "C:\fakepath\" + the first name, and
  // input and change fire carrying the files. The picker's own filter is not
  // applied: a person may always choose "All files".
  void chooseFiles(DomNode input, std::vector<ChosenFile> files);
  // Tests give elements sizes for virtual lists; scrollTo fires "scroll".
  void setScrollMetrics(DomNode node, ScrollMetrics metrics);
  void scrollTo(DomNode node, double top);

 private:
  struct Node {
    bool alive = false;
    std::uint32_t generation = 0;
    bool isText = false;
    Namespace ns = Namespace::kHtml;
    std::string tag;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string value;
    bool valueSet = false;
    bool checked = false;
    bool selected = false;
    bool disabled = false;
    Selection selection;
    ScrollMetrics scroll;
    DomNode parent = 0;
    std::vector<DomNode> children;
  };

  // Slot of a handle without checking that it is alive.
  Node& slot(DomNode node);
  const Node& slot(DomNode node) const;
  Node& at(DomNode node);
  const Node& at(DomNode node) const;
  DomNode allocate();
  void detach(DomNode node);
  bool contains(DomNode ancestor, DomNode node) const;
  bool isFocusable(DomNode node) const;
  bool isTextField(DomNode node) const;
  void fillEvent(Event& event) const;
  bool fire(DomNode target, std::string_view type);
  void insertText(DomNode node, std::string_view text);
  void typeCharacters(DomNode node, std::string_view text, double gapMs);
  DomNode formOf(DomNode node) const;
  void submit(DomNode form);
  std::vector<DomNode> findAll(const std::function<bool(DomNode)>& match, bool firstOnly) const;

  std::vector<Node> nodes_;
  std::vector<DomNode> free_;  // slot indices
  DomNode body_ = 0;
  DomNode root_ = 0;
  DomNode active_ = 0;
  double now_ = 0;
  Counters counters_;
  std::unordered_set<std::string> listened_;
  EventSink sink_;
};

}  // namespace qm::ui
