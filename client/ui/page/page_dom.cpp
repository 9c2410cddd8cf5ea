/*
 * Backs the Dom interface with the browser document through EM_JS functions, which pass node
 * handles and UTF-8 pointer/length pairs into JS. JS keeps a table of nodes addressed by
 * generation-tagged integer handles. Strings come back in two steps: a JS call stashes the text in
 * the shared `ui.out` slot and returns its UTF-8 byte length, then takeStashed copies it out, so
 * each stash must be taken before the next stash call. Events run the other way: a JS listener
 * records the event and calls the exported qm_ui_page_dispatch. That finds the PageDom by index,
 * and deliver reads the event's fields one call at a time before handing them to the sink; the
 * flags it returns are applied to the browser event.
 */
#include "ui/page/page_dom.h"

#include <string>
#include <vector>

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

namespace {

// ---- JS side: the node table and DOM calls, each guarded ----

// clang-format off
EM_JS(void, qm_ui_init, (), {
  if (Module.qmUi) return;
  // A handle is slot + generation * 2^20 (see dom.h): a slot is reused under
  // a new generation, so a handle kept past its node's release finds nothing.
  const slots = 1048576;
  const ui = {nodes: [null], generations: [0], free: [], out: "", handles: [], event: null};
  ui.add = function(node) {
    // A fresh slot is the next index of `nodes`, which starts at 1 because slot 0 holds null and
    // is never handed out, so handle 0 always means "no node".
    let slot = ui.nodes.length;
    if (ui.free.length) {
      slot = ui.free.pop();
      // Generations count modulo 2048, so the largest handle is 2047 * 2^20 + (2^20 - 1) = 2^31 -
      // 1, which still fits a C++ int.
      ui.generations[slot] = (ui.generations[slot] + 1) % 2048;
    } else {
      ui.generations[slot] = 0;
    }
    // For example slot 5 in generation 3 gives 5 + 3 * 1048576 = 3145733, and 3145733 % 1048576
    // gives back slot 5.
    const handle = slot + ui.generations[slot] * slots;
    ui.nodes[slot] = node;
    // Stored on the node so a DOM node can be mapped back to its handle, as root, parentOf,
    // activeElement and event targets do.
    node.__qmHandle = handle;
    return handle;
  };
  ui.get = function(handle) {
    if (!handle) return null;
    const node = ui.nodes[handle % slots];
    // A handle whose generation no longer matches the node in its slot yields null.
    return node && node.__qmHandle === handle ? node : null;
  };
  ui.forget = function(node) {
    const slot = node.__qmHandle % slots;
    // The slot goes on the free list for reuse by the next add; removing `__qmHandle` means the
    // node no longer maps back to any handle.
    ui.nodes[slot] = null;
    ui.free.push(slot);
    delete node.__qmHandle;
  };
  ui.guard = function(what, action, fallback) {
    try {
      // Any exception is logged and turned into `fallback`, which is undefined for the void calls
      // that pass none.
      return action();
    } catch (error) {
      console.error("ui: " + what + " failed", error);
      return fallback;
    }
  };
  ui.str = function(pointer, length) { return UTF8ToString(pointer, length); };
  Module.qmUi = ui;
});

EM_JS(int, qm_ui_root, (const char* id, int length), {
  const ui = Module.qmUi;
  return ui.guard("root", function() {
    const element = document.getElementById(ui.str(id, length));
    if (!element) return 0;
    // An element that already has a handle keeps it, so asking for the same root twice gives the
    // same handle; a missing id gives 0.
    return element.__qmHandle || ui.add(element);
  }, 0);
});

EM_JS(int, qm_ui_create_element, (const char* tag, int length, int svg), {
  const ui = Module.qmUi;
  return ui.guard("createElement", function() {
    const name = ui.str(tag, length);
    // A nonzero `svg` creates the element in the SVG namespace; otherwise it is an HTML element.
    const element = svg ? document.createElementNS("http://www.w3.org/2000/svg", name)
                        : document.createElement(name);
    return ui.add(element);
  }, 0);
});

EM_JS(int, qm_ui_create_text, (const char* text, int length), {
  const ui = Module.qmUi;
  return ui.guard("createText", function() {
    return ui.add(document.createTextNode(ui.str(text, length)));
  }, 0);
});

EM_JS(void, qm_ui_set_attribute, (int handle, const char* name, int nameLength, const char* value,
                                  int valueLength), {
  const ui = Module.qmUi;
  ui.guard("setAttribute", function() {
    // A stale or zero handle makes `ui.get` return null, and the resulting TypeError is caught by
    // the guard, so the call does nothing but log.
    ui.get(handle).setAttribute(ui.str(name, nameLength), ui.str(value, valueLength));
  });
        // clang-format on
      });

// clang-format off
EM_JS(void, qm_ui_remove_attribute, (int handle, const char* name, int nameLength), {
  const ui = Module.qmUi;
  ui.guard("removeAttribute", function() {
    ui.get(handle).removeAttribute(ui.str(name, nameLength));
  });
  // clang-format on
});

// clang-format off
EM_JS(void, qm_ui_set_property, (int handle, const char* name, int nameLength, const char* value,
                                 int valueLength), {
  const ui = Module.qmUi;
  ui.guard("setProperty", function() {
    // Assigns a DOM property, such as `value`, as a string rather than setting an attribute.
    ui.get(handle)[ui.str(name, nameLength)] = ui.str(value, valueLength);
  });
        // clang-format on
      });

// clang-format off
EM_JS(void, qm_ui_set_bool_property, (int handle, const char* name, int nameLength, int on), {
  const ui = Module.qmUi;
  ui.guard("setProperty", function() { ui.get(handle)[ui.str(name, nameLength)] = !!on; });
});

EM_JS(void, qm_ui_set_text, (int handle, const char* text, int length), {
  const ui = Module.qmUi;
  ui.guard("setText", function() { ui.get(handle).data = ui.str(text, length); });
});

EM_JS(void, qm_ui_insert_before, (int parent, int child, int before), {
  const ui = Module.qmUi;
  ui.guard("insertBefore", function() {
    // `before` of 0 resolves to null, so the DOM appends the child at the end of `parent`.
    ui.get(parent).insertBefore(ui.get(child), ui.get(before));
  });
  // clang-format on
});

// clang-format off
EM_JS(void, qm_ui_remove, (int handle), {
  const ui = Module.qmUi;
  ui.guard("remove", function() {
    const node = ui.get(handle);
    if (node && node.parentNode) node.parentNode.removeChild(node);
  });
  // clang-format on
});

// clang-format off
EM_JS(void, qm_ui_release, (int handle), {
  const ui = Module.qmUi;
  ui.guard("release", function() {
    // Iterative walk over the whole subtree that frees the table slot of every registered node;
    // the nodes stay in the document, so callers remove first.
    const pending = [ui.get(handle)];
    while (pending.length) {
      const node = pending.pop();
      if (!node) continue;
      // Unregistered nodes such as browser-made children are skipped, but their children are still
      // walked.
      if (node.__qmHandle) ui.forget(node);
      for (let child = node.firstChild; child; child = child.nextSibling) pending.push(child);
    }
  });
  // clang-format on
});

// clang-format off
EM_JS(int, qm_ui_parent_of, (int handle), {
  const ui = Module.qmUi;
  return ui.guard("parentOf", function() {
    const node = ui.get(handle);
    const parent = node && node.parentNode;
    // An unregistered parent reads as 0, which ends any walk up the tree through parentOf.
    return parent && parent.__qmHandle ? parent.__qmHandle : 0;
  }, 0);
});

EM_JS(void, qm_ui_focus, (int handle, int on), {
  const ui = Module.qmUi;
  ui.guard("focus", function() {
    const node = ui.get(handle);
    if (!node) return;
    if (on) {
      // With `preventScroll` false the browser may scroll the focused node into view.
      node.focus({preventScroll: false});
    } else {
      node.blur();
    }
  });
  // clang-format on
});

// clang-format off
EM_JS(int, qm_ui_active_element, (), {
  const active = document.activeElement;
  return active && active.__qmHandle ? active.__qmHandle : 0;
});
// clang-format on

// Stashes the node's value and returns its UTF-8 length.
// clang-format off
EM_JS(int, qm_ui_stash_value, (int handle), {
  const ui = Module.qmUi;
  ui.out = ui.guard("value", function() {
    const node = ui.get(handle);
    // Nodes without a string `value`, such as a div, stash the empty string.
    return node && typeof node.value === "string" ? node.value : "";
  }, "");
  return lengthBytesUTF8(ui.out);
});

// `capacity` counts the terminator that stringToUTF8 writes, so it must be the byte length plus
// one.
EM_JS(void, qm_ui_take_string, (char* buffer, int capacity), {
  stringToUTF8(Module.qmUi.out, buffer, capacity);
});

EM_JS(int, qm_ui_checked, (int handle), {
  const node = Module.qmUi.get(handle);
  return node && node.checked ? 1 : 0;
});

EM_JS(void, qm_ui_selection, (int handle, int* out), {
  const ui = Module.qmUi;
  ui.guard("selection", function() {
    const node = ui.get(handle);
    const start = node && node.selectionStart;
    const end = node && node.selectionEnd;
    // `out` is a byte address; `>> 2` turns it into an index into the 32-bit heap view, where
    // start and end are written as two consecutive ints.
    HEAP32[out >> 2] = typeof start === "number" ? start : 0;
    HEAP32[(out >> 2) + 1] = typeof end === "number" ? end : 0;
  });
  // clang-format on
});

// clang-format off
EM_JS(void, qm_ui_set_selection, (int handle, int start, int end), {
  const ui = Module.qmUi;
  ui.guard("setSelection", function() {
    const node = ui.get(handle);
    if (node && typeof node.setSelectionRange === "function" &&
        typeof node.selectionStart === "number") {
      node.setSelectionRange(start, end);
    }
  });
  // clang-format on
});

// clang-format off
EM_JS(void, qm_ui_scroll_metrics, (int handle, double* out), {
  const ui = Module.qmUi;
  ui.guard("scrollMetrics", function() {
    const node = ui.get(handle);
    // `>> 3` indexes the 64-bit float view; the six values are written in the order
    // PageDom::scrollMetrics reads them back.
    const base = out >> 3;
    HEAPF64[base] = node.scrollTop;
    HEAPF64[base + 1] = node.scrollLeft;
    HEAPF64[base + 2] = node.scrollHeight;
    HEAPF64[base + 3] = node.scrollWidth;
    HEAPF64[base + 4] = node.clientHeight;
    HEAPF64[base + 5] = node.clientWidth;
  });
  // clang-format on
});

// clang-format off
EM_JS(void, qm_ui_set_scroll_top, (int handle, double top), {
  const ui = Module.qmUi;
  ui.guard("setScrollTop", function() { ui.get(handle).scrollTop = top; });
});
// clang-format on

// Stashes the handles of focusable descendants in tab order; returns the count.
// clang-format off
EM_JS(int, qm_ui_stash_focusable, (int handle), {
  const ui = Module.qmUi;
  ui.handles = ui.guard("focusableWithin", function() {
    const selector = "a[href],button,input:not([type=hidden]),select,textarea,[tabindex]," +
                     "[contenteditable]";
    const found = [];
    // Results come in document order from querySelectorAll.
    for (const element of ui.get(handle).querySelectorAll(selector)) {
      // Disabled controls and elements with tabindex -1 are left out.
      if (element.disabled || element.getAttribute("tabindex") === "-1") continue;
      // Only elements that have a handle can be reported to C++.
      if (element.__qmHandle) found.push(element.__qmHandle);
    }
    return found;
  }, []);
  return ui.handles.length;
});

// Copies the handles stashed by the last qm_ui_stash_focusable; `out` must have room for that many
// ints.
EM_JS(void, qm_ui_take_handles, (int* out), {
  const handles = Module.qmUi.handles;
  for (let i = 0; i < handles.length; ++i) HEAP32[(out >> 2) + i] = handles[i];
});

EM_JS(void, qm_ui_listen, (int root, const char* type, int length, int instance), {
  const ui = Module.qmUi;
  ui.guard("listen", function() {
    const name = ui.str(type, length);
    // These event types do not bubble, so the listener on the root uses the capture phase to see
    // them on descendants.
    const capture = ["focus", "blur", "scroll", "mouseenter", "mouseleave", "load", "error"]
                        .indexOf(name) >= 0;
    // Keys go to the focused element, which is the body after load or after a
    // click on empty space: they are listened for on the whole document, and
    // one from outside the root arrives as the root's.
    const keys = name === "keydown" || name === "keyup";
    const rootElement = ui.get(root);
    (keys ? document : rootElement).addEventListener(name, function(event) {
      let node = event.target;
      while (node && !node.__qmHandle) node = node.parentNode;
      if (keys && (!node || !rootElement.contains(node))) node = rootElement;
      if (!node) return;
      // The event is kept in `ui.event` only while C++ handles it; the stash and number calls read
      // it from there.
      ui.event = event;
      let flags = 0;
      try {
        // Calls the exported qm_ui_page_dispatch, reached under Emscripten's underscore-prefixed
        // name.
        flags = Module["_qm_ui_page_dispatch"](instance, node.__qmHandle);
      } catch (error) {
        console.error("ui: event handler failed", error);
      }
      ui.event = null;
      // Bit 1 of the returned flags cancels the default action and bit 2 stops propagation,
      // matching PageDom::deliver.
      if (flags & 1) event.preventDefault();
      if (flags & 2) event.stopPropagation();
    }, capture);
  });
  // clang-format on
});

// Stashes one text field of the event being dispatched; returns its length.
// clang-format off
EM_JS(int, qm_ui_stash_event_text, (int field), {
  const ui = Module.qmUi;
  const event = ui.event;
  let text = "";
  if (event) {
    if (field === 0) text = event.type || "";
    if (field === 1) text = typeof event.key === "string" ? event.key : "";
    // Field 2 is the target's string value; a target without one gives "".
    if (field === 2) text = event.target && typeof event.target.value === "string"
                                ? event.target.value : "";
  }
  ui.out = text;
  return lengthBytesUTF8(text);
});
// clang-format on

// The files of the file input an event is dispatched for (none for other targets).
// clang-format off
EM_JS(int, qm_ui_event_file_count, (), {
  const event = Module.qmUi.event;
  const files = event && event.target && event.target.files;
  return files && event.target.type === "file" ? files.length : 0;
});

// Stashes the name (field 0) or media type (field 1) of file `index`; returns its length.
EM_JS(int, qm_ui_stash_event_file_text, (int index, int field), {
  const ui = Module.qmUi;
  const file = ui.event.target.files[index];
  const text = (field === 0 ? file.name : file.type) || "";
  ui.out = text;
  return lengthBytesUTF8(text);
});

EM_JS(double, qm_ui_event_file_size, (int index), {
  return Module.qmUi.event.target.files[index].size || 0;
});
// clang-format on

// Number fields of the event being dispatched.
// clang-format off
EM_JS(double, qm_ui_event_number, (int field), {
  const event = Module.qmUi.event;
  if (!event) return 0;
  const target = event.target || {};
  switch (field) {
    case 0: return event.ctrlKey ? 1 : 0;
    case 1: return event.shiftKey ? 1 : 0;
    case 2: return event.altKey ? 1 : 0;
    case 3: return event.metaKey ? 1 : 0;
    case 4: return event.repeat ? 1 : 0;
    case 5: return target.checked ? 1 : 0;
    // The `|| 0` turns a missing field into 0 for events that lack it.
    case 6: return event.clientX || 0;
    case 7: return event.clientY || 0;
    case 8: return event.button || 0;
    // Field 9 reports whether the target takes typed text. For example, an input with no type
    // counts as "text" and gives 1, a checkbox input gives 0, and any contenteditable gives 1.
    case 9: {
      if (target.isContentEditable) return 1;
      const tag = (target.tagName || "").toLowerCase();
      if (tag === "textarea" || tag === "select") return 1;
      if (tag !== "input") return 0;
      const type = (target.type || "text").toLowerCase();
      return ["text", "search", "email", "password", "tel", "url", "number"].indexOf(type) >= 0
                 ? 1 : 0;
    }
    case 10: return event.timeStamp || 0;
  }
  return 0;
});
// clang-format on

std::string takeStashed(int length) {
  // The buffer has one byte more than the text for the terminator stringToUTF8 writes, which is
  // then cut off: "Enter" is 5 bytes, so 6 are allocated and the string is resized to 5.
  std::string out(static_cast<std::size_t>(length) + 1, '\0');
  qm_ui_take_string(out.data(), length + 1);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::vector<qm::ui::PageDom*>& instances() {
  // Indexed by PageDom::id_; a destroyed instance leaves null rather than being erased, so later
  // ids stay valid.
  static std::vector<qm::ui::PageDom*> list;
  return list;
}

int len(std::string_view text) { return static_cast<int>(text.size()); }

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE int qm_ui_page_dispatch(int instance, int target) {
  auto& list = instances();
  // An out-of-range or destroyed instance gives 0, so the browser event keeps its default action
  // and propagation.
  if (instance < 0 || instance >= static_cast<int>(list.size()) || !list[instance]) return 0;
  // The event type (field 0) is stashed and taken before deliver starts reading the other fields.
  return list[instance]->deliver(static_cast<qm::ui::DomNode>(target),
                                 takeStashed(qm_ui_stash_event_text(0)));
}

namespace qm::ui {

PageDom::PageDom(std::string_view rootId) {
  // Creates the JS table only on first use; later calls return at once because Module.qmUi exists.
  qm_ui_init();
  id_ = static_cast<int>(instances().size());
  instances().push_back(this);
  // Gives 0 when no element has that id, which makes ready() false and listen a no-op.
  root_ = static_cast<DomNode>(qm_ui_root(rootId.data(), len(rootId)));
}

// Only clears the entry: the JS listeners stay, and their dispatch calls then return 0.
PageDom::~PageDom() { instances()[id_] = nullptr; }

DomNode PageDom::createElement(std::string_view tag, Namespace ns) {
  return static_cast<DomNode>(qm_ui_create_element(tag.data(), len(tag), ns == Namespace::kSvg));
}

DomNode PageDom::createText(std::string_view text) {
  return static_cast<DomNode>(qm_ui_create_text(text.data(), len(text)));
}

void PageDom::setAttribute(DomNode node, std::string_view name, std::string_view value) {
  qm_ui_set_attribute(node, name.data(), len(name), value.data(), len(value));
}

void PageDom::removeAttribute(DomNode node, std::string_view name) {
  qm_ui_remove_attribute(node, name.data(), len(name));
}

void PageDom::setProperty(DomNode node, std::string_view name, std::string_view value) {
  qm_ui_set_property(node, name.data(), len(name), value.data(), len(value));
}

void PageDom::setBoolProperty(DomNode node, std::string_view name, bool value) {
  qm_ui_set_bool_property(node, name.data(), len(name), value ? 1 : 0);
}

void PageDom::setText(DomNode node, std::string_view text) {
  qm_ui_set_text(node, text.data(), len(text));
}

void PageDom::insertBefore(DomNode parent, DomNode child, DomNode before) {
  qm_ui_insert_before(parent, child, before);
}

void PageDom::remove(DomNode node) { qm_ui_remove(node); }
void PageDom::release(DomNode node) { qm_ui_release(node); }
DomNode PageDom::parentOf(DomNode node) const { return qm_ui_parent_of(node); }
void PageDom::focus(DomNode node) { qm_ui_focus(node, 1); }
void PageDom::blur(DomNode node) { qm_ui_focus(node, 0); }
DomNode PageDom::activeElement() const { return qm_ui_active_element(); }
std::string PageDom::value(DomNode node) const { return takeStashed(qm_ui_stash_value(node)); }
bool PageDom::checked(DomNode node) const { return qm_ui_checked(node) != 0; }

Selection PageDom::selection(DomNode node) const {
  // Zeroed in advance so a call that fails in JS yields {0, 0}.
  int range[2] = {0, 0};
  qm_ui_selection(node, range);
  return {range[0], range[1]};
}

void PageDom::setSelection(DomNode node, Selection selection) {
  qm_ui_set_selection(node, selection.start, selection.end);
}

ScrollMetrics PageDom::scrollMetrics(DomNode node) const {
  // Zeroed in advance, because a missing node throws before any value is written.
  double values[6] = {0, 0, 0, 0, 0, 0};
  qm_ui_scroll_metrics(node, values);
  return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

void PageDom::setScrollTop(DomNode node, double top) { qm_ui_set_scroll_top(node, top); }

std::vector<DomNode> PageDom::focusableWithin(DomNode container) const {
  const int count = qm_ui_stash_focusable(container);
  std::vector<int> handles(static_cast<std::size_t>(count));
  // A count of 0 skips the copy, leaving an empty vector.
  if (count > 0) qm_ui_take_handles(handles.data());
  return std::vector<DomNode>(handles.begin(), handles.end());
}

void PageDom::listen(std::string_view type) {
  if (root_) qm_ui_listen(root_, type.data(), len(type), id_);
}

int PageDom::deliver(DomNode target, std::string_view type) {
  // Without a sink there is nothing to call, and the flags are 0.
  if (!sink_) return 0;
  Event event;
  event.type = type;
  event.target = target;
  // Each field is stashed and then taken at once, because every stash overwrites the same
  // `ui.out`.
  event.key = takeStashed(qm_ui_stash_event_text(1));
  event.value = takeStashed(qm_ui_stash_event_text(2));
  event.ctrlKey = qm_ui_event_number(0) != 0;
  event.shiftKey = qm_ui_event_number(1) != 0;
  event.altKey = qm_ui_event_number(2) != 0;
  event.metaKey = qm_ui_event_number(3) != 0;
  event.repeat = qm_ui_event_number(4) != 0;
  event.checked = qm_ui_event_number(5) != 0;
  event.clientX = qm_ui_event_number(6);
  event.clientY = qm_ui_event_number(7);
  event.button = static_cast<int>(qm_ui_event_number(8));
  event.inTextField = qm_ui_event_number(9) != 0;
  event.timeStamp = qm_ui_event_number(10);
  const int files = qm_ui_event_file_count();
  for (int index = 0; index < files; ++index) {
    ChosenFile file;
    file.name = takeStashed(qm_ui_stash_event_file_text(index, 0));
    file.type = takeStashed(qm_ui_stash_event_file_text(index, 1));
    // File sizes arrive as JS numbers (doubles) and are converted to 64-bit counts.
    file.size = static_cast<std::uint64_t>(qm_ui_event_file_size(index));
    event.files.push_back(std::move(file));
  }
  sink_(event);
  // For example an event that was cancelled and also stopped returns 1 | 2 = 3.
  return (event.defaultPrevented() ? 1 : 0) | (event.propagationStopped() ? 2 : 0);
}

}  // namespace qm::ui
