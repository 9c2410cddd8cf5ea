#pragma once

// The document as the view library sees it: a tree of element and text nodes
// addressed by integer handles. Two implementations: MemoryDom (an in-memory
// tree for native tests) and PageDom (the browser's document, page build only).
//
// The renderer is the only writer; screens read the document through refs and
// events, never through a Dom directly.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::ui {

// Handle of one node in a Dom. 0 is "no node". The low kIndexBits bits name
// a slot, the bits above them the slot's generation: a slot is reused once
// its node is released, under a new generation, so a handle kept past its
// node's release never names the new node (it names nothing).
using DomNode = std::uint32_t;
inline constexpr int kIndexBits = 20;
inline constexpr DomNode kIndexMask = (DomNode{1} << kIndexBits) - 1;
// Eleven bits: handles stay below 2^31, so they pass through JS as ints.
inline constexpr DomNode kGenerationMask = (DomNode{1} << 11) - 1;

enum class Namespace { kHtml, kSvg };

// A start/end caret range inside a text field, in UTF-16 code units in the
// browser and bytes in MemoryDom (tests use ASCII).
struct Selection {
  int start = 0;
  int end = 0;
  friend bool operator==(const Selection&, const Selection&) = default;
};

// Scroll position and sizes of one element, in CSS pixels.
struct ScrollMetrics {
  double top = 0;
  double left = 0;
  double scrollHeight = 0;  // whole content height
  double scrollWidth = 0;
  double clientHeight = 0;  // visible height
  double clientWidth = 0;
};

// A file a person chose in a file input: what the browser tells of it before
// anything is read.
struct ChosenFile {
  std::string name;        // without any folder
  std::string type;        // the media type the browser guessed ("text/csv"), "" when unknown
  std::uint64_t size = 0;  // bytes
  friend bool operator==(const ChosenFile&, const ChosenFile&) = default;
};

// One DOM event as it reaches C++ handlers. The fields that do not apply to
// the event's type keep their defaults.
struct Event {
  std::string type;           // "click", "input", "keydown", ...
  DomNode target = 0;         // the node the event happened on
  DomNode currentTarget = 0;  // the node whose handler runs right now
  // When it happened, in milliseconds on the page's clock: a scanner's keys
  // come a few milliseconds apart, a person's much further.
  double timeStamp = 0;

  // Keyboard events: the key as the browser names it ("a", "Enter", "Escape").
  std::string key;
  bool ctrlKey = false;
  bool shiftKey = false;
  bool altKey = false;
  bool metaKey = false;
  bool repeat = false;

  // Form events: the target's live value and checked state.
  std::string value;
  bool checked = false;
  // Input and change events of a file input: the files chosen now.
  std::vector<ChosenFile> files;

  // Mouse events.
  double clientX = 0;
  double clientY = 0;
  int button = 0;

  // True when the target takes typed keys for itself (text-like input,
  // textarea, contenteditable, select); keyboard shortcuts leave them alone.
  bool inTextField = false;

  void preventDefault() { defaultPrevented_ = true; }
  bool defaultPrevented() const { return defaultPrevented_; }
  void stopPropagation() { propagationStopped_ = true; }
  bool propagationStopped() const { return propagationStopped_; }

 private:
  bool defaultPrevented_ = false;
  bool propagationStopped_ = false;
};

// Receives every event of a listened type that happens inside the root.
using EventSink = std::function<void(Event&)>;

// True for event types that do not bubble in the browser; the renderer
// delivers them to the target's handlers only.
bool eventDoesNotBubble(std::string_view type);

class Dom {
 public:
  virtual ~Dom() = default;

  // The node the renderer draws into; it exists before the renderer starts.
  virtual DomNode root() const = 0;

  // New detached nodes. Handles stay valid until release().
  virtual DomNode createElement(std::string_view tag, Namespace ns) = 0;
  virtual DomNode createText(std::string_view text) = 0;

  virtual void setAttribute(DomNode node, std::string_view name, std::string_view value) = 0;
  virtual void removeAttribute(DomNode node, std::string_view name) = 0;

  // Live properties: "value" (text), "checked", "selected", "disabled"
  // (boolean, passed as "true"/"false" through the bool overload).
  virtual void setProperty(DomNode node, std::string_view name, std::string_view value) = 0;
  virtual void setBoolProperty(DomNode node, std::string_view name, bool value) = 0;

  // Replaces a text node's text.
  virtual void setText(DomNode node, std::string_view text) = 0;

  // Inserts `child` into `parent` before `before` (0: at the end). A child
  // that already has a parent is moved.
  virtual void insertBefore(DomNode parent, DomNode child, DomNode before) = 0;

  // Detaches `node` from its parent; no-op when it has none.
  virtual void remove(DomNode node) = 0;

  // Forgets `node` and its whole subtree; they must be detached already or
  // be the subtree of a node detached at the same time.
  virtual void release(DomNode node) = 0;

  // The parent of `node`, 0 for detached nodes and the root.
  virtual DomNode parentOf(DomNode node) const = 0;

  virtual void focus(DomNode node) = 0;
  virtual void blur(DomNode node) = 0;
  virtual DomNode activeElement() const = 0;

  // Live form state of an input, textarea or select.
  virtual std::string value(DomNode node) const = 0;
  virtual bool checked(DomNode node) const = 0;
  virtual Selection selection(DomNode node) const = 0;
  virtual void setSelection(DomNode node, Selection selection) = 0;

  virtual ScrollMetrics scrollMetrics(DomNode node) const = 0;
  virtual void setScrollTop(DomNode node, double top) = 0;

  // Elements under `container` (itself excluded) that take keyboard focus,
  // in document order: focus traps cycle through them.
  virtual std::vector<DomNode> focusableWithin(DomNode container) const = 0;

  // Adds the one delegated listener for `type` (idempotent): on the root, or
  // for "keydown" and "keyup" on the whole document, so that keys typed with
  // nothing focused arrive too (with the root as their target).
  virtual void listen(std::string_view type) = 0;

  // Where delegated events go; one sink per Dom.
  virtual void setEventSink(EventSink sink) = 0;
};

// True when `node` is `ancestor` or inside it (menus: "was this click
// outside me?").
bool contains(const Dom& dom, DomNode ancestor, DomNode node);

}  // namespace qm::ui
