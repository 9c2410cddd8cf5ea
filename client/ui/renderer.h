#pragma once

// The renderer draws a VNode tree into a Dom and keeps it up to date:
//   - children are matched by key (or by position when unkeyed); keyed
//     reorders move the fewest nodes (longest increasing subsequence);
//   - attributes and properties are patched by difference; an input's value
//     is written only when it differs from the live one;
//   - one delegated listener per event type on the root; events bubble
//     through the handlers of the target's ancestors;
//   - invalidated components re-render together on the next animation frame.
//
//   MemoryDom dom;
//   Renderer renderer(dom, loop);
//   renderer.render(component<App>());

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/event_loop.h"
#include "ui/component.h"
#include "ui/dom.h"
#include "ui/vnode.h"

namespace qm::ui {

class ShortcutRegistry;

// One node of the rendered tree (internal to the renderer).
struct Mounted {
  VKind kind = VKind::kEmpty;
  DomNode node = 0;                                // elements and text
  Namespace ns = Namespace::kHtml;                 // namespace of element children
  std::shared_ptr<const VNodeData> vnode;          // what was rendered last
  std::vector<std::unique_ptr<Mounted>> children;  // components: the rendered root
  std::unique_ptr<ComponentBase> instance;         // components
  Mounted* parent = nullptr;
  int depth = 0;
  DomNode returnFocus = 0;  // layers: the element focused when it opened
};

// Message shown in place of a component whose render() failed.
inline constexpr const char* kRenderErrorText = "This part of the page could not be shown.";

class Renderer {
 public:
  // Draws into dom.root(); frames and timers come from `loop`.
  Renderer(Dom& dom, EventLoop& loop);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  // Unmounts everything (components get onUnmount).
  ~Renderer();

  // Makes the root show `root` now (synchronously), patching what is there.
  // Must not be called from render() or while a frame renders (throws).
  void render(VNode root);

  // Runs pending re-renders of invalidated components now instead of on the
  // next frame (the frame then finds nothing to do).
  void flush();

  // True while a frame has been requested for pending work.
  bool framePending() const { return framePending_; }

  // Focuses the element `target` points at after the pending render (now if
  // nothing is pending and the node exists).
  void focusAfterRender(const ElementRef& target);

  // Where errors from render(), lifecycle hooks and event handlers go. The
  // default writes them to stderr / the console.
  using ErrorHandler = std::function<void(std::exception_ptr)>;
  void setErrorHandler(ErrorHandler handler) { onError_ = std::move(handler); }

  // Keyboard shortcuts: keydown events that no handler consumed
  // (preventDefault / stopPropagation) are offered to `registry`.
  void setShortcuts(ShortcutRegistry* registry);

  Dom& dom() const { return dom_; }
  EventLoop& loop() const { return loop_; }

  // True while a modal layer (a dialog or sheet) is shown.
  bool modalOpen() const { return !layers_.empty(); }

  // Render passes done so far: render() calls plus frames (or flushes) that
  // re-rendered invalidated components. Tests use it to check batching.
  std::size_t renderCount() const { return renderCount_; }

 private:
  friend class ComponentBase;

  // Children reconciliation of `parent` (an element, fragment or component)
  // inside DOM element `domParent`, before `anchor` (0: at the end).
  void reconcileChildren(Mounted& parent, DomNode domParent, const Children& next, DomNode anchor);
  std::unique_ptr<Mounted> mount(const VNode& vnode, Mounted* parent, DomNode domParent,
                                 DomNode anchor, Namespace ns);
  void patch(Mounted& current, const VNode& next, DomNode domParent, DomNode anchor);
  void patchElement(Mounted& current, const std::shared_ptr<const VNodeData>& next);
  void unmount(Mounted& current, bool detach);
  void renderComponent(Mounted& current, DomNode domParent, DomNode anchor);
  void applyProperties(Mounted& current, const VNodeData* previous, const VNodeData& next);
  void applyHandlers(Mounted& current, const VNodeData* previous, const VNodeData& next);

  void moveBefore(Mounted& current, DomNode domParent, DomNode anchor);
  DomNode firstDomNode(const Mounted& current) const;
  DomNode domParentOf(const Mounted& current) const;
  DomNode anchorAfter(const Mounted& current) const;
  void collectDomNodes(const Mounted& current, std::vector<DomNode>& out) const;

  void invalidate(ComponentBase& component);
  void requestFocus(const ElementRef& target, ComponentBase* requester);
  void callUnmountHooks(Mounted& current);
  void releaseMounted(Mounted& current, bool detach);
  void forgetComponent(ComponentBase& component);
  bool isAttached(DomNode node) const;
  void requestFrame();
  void runPendingWork();
  void runAfterRender();
  // After a pass: the layer last in the root, inert below the newest layer,
  // focus back from layers that closed.
  void settleLayers();
  void dispatch(Event& event);
  void reportError(std::exception_ptr error);

  Dom& dom_;
  EventLoop& loop_;
  std::unique_ptr<Mounted> root_;
  std::vector<ComponentBase*> dirty_;
  std::vector<ComponentBase*> batch_;  // being re-rendered in this pass
  std::vector<ComponentBase*> mountedQueue_;
  std::vector<ComponentBase*> updatedQueue_;
  // Focus requests and the component that made them (null: the caller).
  std::vector<std::pair<const ElementRef*, ComponentBase*>> focusQueue_;
  std::unordered_map<DomNode, Mounted*> withHandlers_;
  std::unordered_set<std::string> listened_;
  ShortcutRegistry* shortcuts_ = nullptr;
  DomNode layer_ = 0;                  // holds modal layers' content
  bool layerCreated_ = false;          // in this pass, not yet placed last
  std::vector<Mounted*> layers_;       // shown now, oldest first
  std::vector<DomNode> inertNodes_;    // made inert by settleLayers
  std::vector<DomNode> focusReturns_;  // of layers closed in this pass
  ErrorHandler onError_;
  bool framePending_ = false;
  bool rendering_ = false;
  bool inAfterRender_ = false;
  std::size_t renderCount_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::ui
