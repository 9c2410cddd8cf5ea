#include "ui/renderer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "ui/shortcuts.h"

namespace qm::ui {

namespace {

// Bounds for walks up the document and for re-render passes in one frame.
constexpr int kMaxDepth = 100000;
constexpr int kMaxPassesPerFrame = 16;

// Stands in for focus requests of components that unmounted meanwhile.
const ElementRef kNoRef;

bool compatible(const Mounted& current, const VNode& next) {
  if (current.kind != next.kind()) return false;
  switch (current.kind) {
    case VKind::kElement:
      return current.vnode->tag == next.data().tag;
    case VKind::kComponent:
      return current.vnode->component->type() == next.data().component->type();
    default:
      return true;
  }
}

bool hasKey(const Mounted& current) { return current.vnode && current.vnode->hasKey; }

// Whether old child `oldIndex` and new child `newIndex` are the same node:
// same key, or both unkeyed at the same position, and of the same kind.
bool sameNode(const Mounted& current, std::size_t oldIndex, const VNode& next,
              std::size_t newIndex) {
  const bool oldKeyed = hasKey(current);
  if (oldKeyed != next.data().hasKey) return false;
  if (oldKeyed ? current.vnode->key != next.data().key : oldIndex != newIndex) return false;
  return compatible(current, next);
}

// Indices (into `sources`) of a longest strictly increasing subsequence,
// skipping entries of -1.
std::vector<bool> longestIncreasing(const std::vector<int>& sources) {
  std::vector<int> tails;  // index into sources of the tail of each length
  std::vector<int> previous(sources.size(), -1);
  for (int i = 0; i < static_cast<int>(sources.size()); ++i) {
    if (sources[i] < 0) continue;
    auto it = std::lower_bound(tails.begin(), tails.end(), sources[i],
                               [&](int tail, int value) { return sources[tail] < value; });
    if (it != tails.begin()) previous[i] = *(it - 1);
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  std::vector<bool> keep(sources.size(), false);
  for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[i]) keep[i] = true;
  return keep;
}

VNode errorPlaceholder() {
  return div({attr("role", "alert"), cls("qm-render-error")}, kRenderErrorText);
}

const PropertyValue* findProperty(const VNodeData* data, std::string_view name) {
  if (!data) return nullptr;
  for (const PropertyValue& property : data->properties) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

const std::string* findAttribute(const VNodeData* data, std::string_view name) {
  if (!data) return nullptr;
  for (const auto& [attrName, attrValue] : data->attrs) {
    if (attrName == name) return &attrValue;
  }
  return nullptr;
}

// Keeps the focused element focused, with its caret, when the pass moves it
// (the browser drops focus from a moved element).
class FocusKeeper {
 public:
  explicit FocusKeeper(Dom& dom) : dom_(dom), active_(dom.activeElement()) {
    if (active_) selection_ = dom.selection(active_);
  }
  template <class IsAttached>
  void restore(IsAttached isAttached) {
    if (!active_ || dom_.activeElement() == active_ || !isAttached(active_)) return;
    dom_.focus(active_);
    dom_.setSelection(active_, selection_);
  }

 private:
  Dom& dom_;
  DomNode active_;
  Selection selection_;
};

}  // namespace

// ---- ComponentBase ----

void ComponentBase::invalidate() {
  if (renderer_ && mount_) renderer_->invalidate(*this);
}

void ComponentBase::focusAfterRender(const ElementRef& target) {
  if (renderer_ && mount_) renderer_->requestFocus(target, this);
}

EventLoop& ComponentBase::loop() const { return renderer_->loop(); }

// ---- Renderer ----

Renderer::Renderer(Dom& dom, EventLoop& loop) : dom_(dom), loop_(loop) {
  root_ = std::make_unique<Mounted>();
  root_->kind = VKind::kFragment;
  dom_.setEventSink([this](Event& event) { dispatch(event); });
}

Renderer::~Renderer() {
  *alive_ = false;
  rendering_ = true;  // nothing may schedule work from onUnmount now
  for (auto& child : root_->children) unmount(*child, true);
  root_->children.clear();
  if (layer_) {
    dom_.remove(layer_);
    dom_.release(layer_);
  }
  dom_.setEventSink(nullptr);
}

void Renderer::render(VNode root) {
  if (rendering_) throw std::logic_error("Renderer::render called while rendering");
  FocusKeeper keeper(dom_);
  rendering_ = true;
  Children list;
  list.push_back(std::move(root));
  reconcileChildren(*root_, dom_.root(), list, layer_);
  rendering_ = false;
  ++renderCount_;
  keeper.restore([this](DomNode node) { return isAttached(node); });
  settleLayers();
  runAfterRender();
}

void Renderer::flush() { runPendingWork(); }

void Renderer::setShortcuts(ShortcutRegistry* registry) {
  shortcuts_ = registry;
  if (registry && listened_.insert("keydown").second) dom_.listen("keydown");
}

void Renderer::focusAfterRender(const ElementRef& target) { requestFocus(target, nullptr); }

void Renderer::requestFocus(const ElementRef& target, ComponentBase* requester) {
  if (rendering_ || inAfterRender_ || framePending_ || !dirty_.empty()) {
    focusQueue_.emplace_back(&target, requester);
    return;
  }
  if (target.node) dom_.focus(target.node);
}

void Renderer::invalidate(ComponentBase& component) {
  if (component.dirty_) return;
  component.dirty_ = true;
  dirty_.push_back(&component);
  requestFrame();
}

void Renderer::requestFrame() {
  if (framePending_ || !*alive_) return;
  framePending_ = true;
  loop_.requestFrame([this, alive = alive_] {
    if (!*alive) return;
    framePending_ = false;
    runPendingWork();
  });
}

void Renderer::runPendingWork() {
  if (rendering_) return;
  if (!dirty_.empty()) {
    FocusKeeper keeper(dom_);
    rendering_ = true;
    // Parents first: re-rendering a parent also re-renders dirty children.
    for (int pass = 0; pass < kMaxPassesPerFrame && !dirty_.empty(); ++pass) {
      batch_ = std::move(dirty_);
      dirty_.clear();
      std::stable_sort(batch_.begin(), batch_.end(), [](ComponentBase* a, ComponentBase* b) {
        return a->mount_->depth < b->mount_->depth;
      });
      for (std::size_t i = 0; i < batch_.size(); ++i) {
        // An earlier entry may have re-rendered this one, or unmounted it
        // (forgetComponent then cleared its entry).
        ComponentBase* component = batch_[i];
        if (!component || !component->dirty_) continue;
        Mounted& mounted = *component->mount_;
        renderComponent(mounted, domParentOf(mounted), anchorAfter(mounted));
      }
      batch_.clear();
    }
    rendering_ = false;
    ++renderCount_;
    keeper.restore([this](DomNode node) { return isAttached(node); });
    settleLayers();
    if (!dirty_.empty()) requestFrame();  // invalidated while rendering, past the bound
  }
  runAfterRender();
}

void Renderer::runAfterRender() {
  inAfterRender_ = true;
  std::vector<ComponentBase*> mounts = std::move(mountedQueue_);
  mountedQueue_.clear();
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    ComponentBase* component = mounts[i];
    // A hook may unmount components queued after it.
    if (!component || !component->mount_) continue;
    try {
      component->onMount();
    } catch (...) {
      reportError(std::current_exception());
    }
  }
  std::vector<ComponentBase*> updates = std::move(updatedQueue_);
  updatedQueue_.clear();
  for (ComponentBase* component : updates) {
    if (!component || !component->mount_) continue;
    try {
      component->onUpdate();
    } catch (...) {
      reportError(std::current_exception());
    }
  }
  std::vector<std::pair<const ElementRef*, ComponentBase*>> focus = std::move(focusQueue_);
  focusQueue_.clear();
  inAfterRender_ = false;
  if (framePending_ || !dirty_.empty()) {
    // Hooks invalidated something: focus once that render is done.
    focusQueue_ = std::move(focus);
    return;
  }
  for (const auto& [target, requester] : focus) {
    if (requester && !requester->mount_) continue;
    if (target->node) dom_.focus(target->node);
  }
}

void Renderer::settleLayers() {
  if (!layer_) return;
  if (layerCreated_) {
    // Made while its first content mounted, possibly before the page's own
    // nodes went in: the layer stays the root's last child from now on.
    layerCreated_ = false;
    dom_.insertBefore(dom_.root(), layer_, 0);
  }
  // Below the newest layer everything is inert: the page and older layers.
  std::vector<DomNode> inert;
  if (!layers_.empty()) {
    collectDomNodes(*root_, inert);
    for (std::size_t i = 0; i + 1 < layers_.size(); ++i) {
      for (const auto& child : layers_[i]->children) collectDomNodes(*child, inert);
    }
  }
  for (DomNode node : inertNodes_) {
    if (std::find(inert.begin(), inert.end(), node) == inert.end() && isAttached(node)) {
      dom_.removeAttribute(node, "inert");
    }
  }
  for (DomNode node : inert) {
    if (std::find(inertNodes_.begin(), inertNodes_.end(), node) == inertNodes_.end()) {
      dom_.setAttribute(node, "inert", "");
    }
  }
  inertNodes_ = std::move(inert);
  // A closed layer gives the focus back, unless something else took it. The
  // handle is checked by generation: a node released meanwhile takes nothing.
  std::vector<DomNode> returns = std::move(focusReturns_);
  focusReturns_.clear();
  for (auto it = returns.rbegin(); it != returns.rend() && !dom_.activeElement(); ++it) {
    if (*it && isAttached(*it)) dom_.focus(*it);
  }
}

void Renderer::reportError(std::exception_ptr error) {
  if (onError_) {
    onError_(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "ui: %s\n", exception.what());
  } catch (...) {
    std::fprintf(stderr, "ui: unknown error\n");
  }
}

// ---- Reconciliation ----

void Renderer::reconcileChildren(Mounted& parent, DomNode domParent, const Children& next,
                                 DomNode anchor) {
  auto& old = parent.children;
  const std::size_t oldLength = old.size();
  const std::size_t newLength = next.size();

  // The common case: the same children in the same order, patched in place.
  if (oldLength == newLength) {
    std::size_t same = 0;
    while (same < oldLength && sameNode(*old[same], same, next[same], same)) ++same;
    if (same == oldLength) {
      for (std::size_t j = 0; j < newLength; ++j) {
        // The next sibling with a DOM node is untouched yet, so still in place.
        DomNode following = anchor;
        for (std::size_t k = j + 1; k < newLength; ++k) {
          if (DomNode node = firstDomNode(*old[k])) {
            following = node;
            break;
          }
        }
        patch(*old[j], next[j], domParent, following);
      }
      return;
    }
  }

  std::vector<std::unique_ptr<Mounted>> result(newLength);

  // Common prefix and suffix stay where they are.
  std::size_t start = 0;
  while (start < oldLength && start < newLength &&
         sameNode(*old[start], start, next[start], start)) {
    result[start] = std::move(old[start]);
    ++start;
  }
  std::size_t oldEnd = oldLength;
  std::size_t newEnd = newLength;
  while (oldEnd > start && newEnd > start &&
         sameNode(*old[oldEnd - 1], oldEnd - 1, next[newEnd - 1], newEnd - 1)) {
    result[newEnd - 1] = std::move(old[oldEnd - 1]);
    --oldEnd;
    --newEnd;
  }

  // The middle: match old children to new ones, drop the rest, and find the
  // old children that keep their relative order (they do not move).
  const std::size_t middleLength = newEnd - start;
  std::vector<int> sources(middleLength, -1);
  bool moved = false;
  if (oldEnd > start) {
    std::unordered_map<std::string_view, std::size_t> keyed;
    if (middleLength > 0) {
      for (std::size_t j = start; j < newEnd; ++j) {
        if (next[j].data().hasKey) keyed.emplace(next[j].data().key, j);
      }
    }
    std::size_t lastIndex = 0;
    for (std::size_t i = start; i < oldEnd; ++i) {
      Mounted& current = *old[i];
      std::size_t j = newEnd;
      if (hasKey(current)) {
        auto found = keyed.find(current.vnode->key);
        if (found != keyed.end()) j = found->second;
      } else if (i >= start && i < newEnd && !next[i].data().hasKey) {
        j = i;
      }
      if (j < newEnd && sources[j - start] < 0 && compatible(current, next[j])) {
        sources[j - start] = static_cast<int>(i);
        if (j < lastIndex) {
          moved = true;
        } else {
          lastIndex = j;
        }
        result[j] = std::move(old[i]);
      } else {
        unmount(current, true);
      }
    }
  }
  std::vector<bool> stays;
  if (moved) stays = longestIncreasing(sources);

  // Back to front: move the children that must move, each before the next
  // one in the final order, and note what follows each child.
  std::vector<DomNode> anchors(newLength);
  DomNode nextAnchor = anchor;
  for (std::size_t j = newLength; j-- > 0;) {
    anchors[j] = nextAnchor;
    if (!result[j]) continue;
    if (moved && j >= start && j < newEnd && !stays[j - start]) {
      moveBefore(*result[j], domParent, nextAnchor);
    }
    if (DomNode first = firstDomNode(*result[j])) nextAnchor = first;
  }
  // Front to back: mount and patch in document order (so hooks run in that
  // order). A child's anchor belongs to a later child, not yet touched.
  for (std::size_t j = 0; j < newLength; ++j) {
    if (!result[j]) {
      result[j] = mount(next[j], &parent, domParent, anchors[j], parent.ns);
    } else {
      patch(*result[j], next[j], domParent, anchors[j]);
    }
  }
  parent.children = std::move(result);
}

std::unique_ptr<Mounted> Renderer::mount(const VNode& vnode, Mounted* parent, DomNode domParent,
                                         DomNode anchor, Namespace ns) {
  auto mounted = std::make_unique<Mounted>();
  mounted->kind = vnode.kind();
  mounted->vnode = vnode.shared();
  mounted->parent = parent;
  mounted->depth = parent ? parent->depth + 1 : 0;
  mounted->ns = ns;
  const VNodeData& data = vnode.data();
  switch (mounted->kind) {
    case VKind::kEmpty:
      break;
    case VKind::kText:
      mounted->node = dom_.createText(data.text);
      dom_.insertBefore(domParent, mounted->node, anchor);
      break;
    case VKind::kElement: {
      const Namespace own = data.tag == "svg" ? Namespace::kSvg : ns;
      mounted->node = dom_.createElement(data.tag, own);
      mounted->ns = own == Namespace::kSvg && data.tag == "foreignObject" ? Namespace::kHtml : own;
      for (const auto& [name, attrValue] : data.attrs)
        dom_.setAttribute(mounted->node, name, attrValue);
      // Children go in while the element is detached: one insertion into the
      // document for the whole subtree.
      mounted->children.reserve(data.children.size());
      for (const VNode& child : data.children) {
        mounted->children.push_back(mount(child, mounted.get(), mounted->node, 0, mounted->ns));
      }
      // Properties after children: a select's value needs its options.
      applyProperties(*mounted, nullptr, data);
      applyHandlers(*mounted, nullptr, data);
      if (data.ref) data.ref->node = mounted->node;
      dom_.insertBefore(domParent, mounted->node, anchor);
      break;
    }
    case VKind::kFragment:
      mounted->children.reserve(data.children.size());
      for (const VNode& child : data.children) {
        mounted->children.push_back(mount(child, mounted.get(), domParent, anchor, ns));
      }
      break;
    case VKind::kLayer: {
      if (!layer_) {
        layer_ = dom_.createElement("div", Namespace::kHtml);
        dom_.setAttribute(layer_, "class", "qm-layer");
        dom_.insertBefore(dom_.root(), layer_, 0);
        layerCreated_ = true;
      }
      mounted->returnFocus = dom_.activeElement();
      // Before its content: a layer opened from inside this one is newer.
      layers_.push_back(mounted.get());
      mounted->children.reserve(data.children.size());
      for (const VNode& child : data.children) {
        mounted->children.push_back(mount(child, mounted.get(), layer_, 0, Namespace::kHtml));
      }
      break;
    }
    case VKind::kComponent: {
      try {
        mounted->instance = data.component->create();
      } catch (...) {
        reportError(std::current_exception());
      }
      if (!mounted->instance) {
        mounted->children.push_back(
            mount(errorPlaceholder(), mounted.get(), domParent, anchor, ns));
        break;
      }
      ComponentBase& instance = *mounted->instance;
      instance.renderer_ = this;
      instance.mount_ = mounted.get();
      if (data.componentRef) data.componentRef->target_ = &instance;
      renderComponent(*mounted, domParent, anchor);
      // Queued after the subtree's components: children mount first.
      mountedQueue_.push_back(&instance);
      break;
    }
  }
  return mounted;
}

void Renderer::patch(Mounted& current, const VNode& next, DomNode domParent, DomNode anchor) {
  const std::shared_ptr<VNodeData>& data = next.shared();
  switch (current.kind) {
    case VKind::kEmpty:
      current.vnode = data;
      break;
    case VKind::kText:
      if (current.vnode != data && current.vnode->text != data->text) {
        dom_.setText(current.node, data->text);
      }
      current.vnode = data;
      break;
    case VKind::kElement:
      patchElement(current, data);
      break;
    case VKind::kFragment:
      if (current.vnode == data) break;
      current.vnode = data;
      reconcileChildren(current, domParent, data->children, anchor);
      break;
    case VKind::kLayer:
      if (current.vnode == data) break;
      current.vnode = data;
      reconcileChildren(current, layer_, data->children, 0);
      break;
    case VKind::kComponent: {
      ComponentBase* instance = current.instance.get();
      if (!instance) break;  // failed to construct: keeps its placeholder
      bool changed = false;
      if (current.vnode != data) {
        ComponentRefBase* oldRef = current.vnode->componentRef;
        if (oldRef && oldRef != data->componentRef && oldRef->target_ == instance) {
          oldRef->target_ = nullptr;
        }
        if (data->componentRef) data->componentRef->target_ = instance;
        current.vnode = data;
        try {
          changed = data->component->update(*instance);
        } catch (...) {
          reportError(std::current_exception());
        }
      }
      if (changed || instance->dirty_) {
        renderComponent(current, domParent, anchor);
        if (changed) updatedQueue_.push_back(instance);
      }
      break;
    }
  }
}

void Renderer::patchElement(Mounted& current, const std::shared_ptr<const VNodeData>& next) {
  if (current.vnode == next) return;
  const std::shared_ptr<const VNodeData> previous = std::move(current.vnode);
  current.vnode = next;
  const DomNode node = current.node;
  for (const auto& [name, attrValue] : next->attrs) {
    const std::string* old = findAttribute(previous.get(), name);
    if (!old || *old != attrValue) dom_.setAttribute(node, name, attrValue);
  }
  for (const auto& [name, attrValue] : previous->attrs) {
    if (!findAttribute(next.get(), name)) dom_.removeAttribute(node, name);
  }
  reconcileChildren(current, node, next->children, 0);
  applyProperties(current, previous.get(), *next);
  applyHandlers(current, previous.get(), *next);
  if (previous->ref != next->ref) {
    if (previous->ref && previous->ref->node == node) previous->ref->node = 0;
    if (next->ref) next->ref->node = node;
  }
}

void Renderer::applyProperties(Mounted& current, const VNodeData* previous, const VNodeData& next) {
  const DomNode node = current.node;
  for (const PropertyValue& property : next.properties) {
    if (!property.isBool) {
      // Against the live value: what the user typed counts, not what was
      // rendered last, and an equal value is never written (caret stays).
      if (dom_.value(node) != property.text) dom_.setProperty(node, property.name, property.text);
    } else if (property.name == "checked") {
      if (dom_.checked(node) != property.flag) dom_.setBoolProperty(node, "checked", property.flag);
    } else {
      const PropertyValue* old = findProperty(previous, property.name);
      const bool was = old ? old->flag : false;
      if (was != property.flag || (!old && property.flag)) {
        dom_.setBoolProperty(node, property.name, property.flag);
      }
    }
  }
  if (!previous) return;
  for (const PropertyValue& old : previous->properties) {
    // A value no longer controlled stays as the user left it.
    if (old.isBool && old.flag && !findProperty(&next, old.name)) {
      dom_.setBoolProperty(node, old.name, false);
    }
  }
}

void Renderer::applyHandlers(Mounted& current, const VNodeData* previous, const VNodeData& next) {
  if (next.handlers.empty()) {
    if (previous && !previous->handlers.empty()) withHandlers_.erase(current.node);
    return;
  }
  if (!previous || previous->handlers.empty()) withHandlers_[current.node] = &current;
  for (const auto& [type, handler] : next.handlers) {
    if (listened_.count(type) == 0) {
      listened_.insert(type);
      dom_.listen(type);
    }
  }
}

void Renderer::renderComponent(Mounted& current, DomNode domParent, DomNode anchor) {
  ComponentBase& instance = *current.instance;
  instance.dirty_ = false;
  Children output;
  try {
    output.push_back(instance.render());
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    reportError(error);
    output.push_back(errorPlaceholder());
    for (Mounted* above = current.parent; above != nullptr; above = above->parent) {
      if (above->instance && above->instance->catchDescendantRenderError(error)) break;
    }
  }
  reconcileChildren(current, domParent, output, anchor);
}

void Renderer::unmount(Mounted& current, bool detach) {
  callUnmountHooks(current);
  releaseMounted(current, detach);
}

void Renderer::callUnmountHooks(Mounted& current) {
  for (auto& child : current.children) callUnmountHooks(*child);
  if (current.instance && current.instance->mount_) {
    try {
      current.instance->onUnmount();
    } catch (...) {
      reportError(std::current_exception());
    }
  }
}

void Renderer::releaseMounted(Mounted& current, bool detach) {
  switch (current.kind) {
    case VKind::kElement:
      // The element's subtree leaves the document with it.
      for (auto& child : current.children) releaseMounted(*child, false);
      withHandlers_.erase(current.node);
      if (current.vnode->ref && current.vnode->ref->node == current.node) {
        current.vnode->ref->node = 0;
      }
      if (detach) {
        dom_.remove(current.node);
        dom_.release(current.node);
      }
      break;
    case VKind::kText:
      if (detach) {
        dom_.remove(current.node);
        dom_.release(current.node);
      }
      break;
    case VKind::kEmpty:
    case VKind::kFragment:
      for (auto& child : current.children) releaseMounted(*child, detach);
      break;
    case VKind::kLayer:
      // Its nodes are in the layer, not inside whatever element goes with it.
      for (auto& child : current.children) releaseMounted(*child, true);
      std::erase(layers_, &current);
      focusReturns_.push_back(current.returnFocus);
      break;
    case VKind::kComponent:
      for (auto& child : current.children) releaseMounted(*child, detach);
      if (current.instance) {
        ComponentRefBase* componentRef = current.vnode->componentRef;
        if (componentRef && componentRef->target_ == current.instance.get()) {
          componentRef->target_ = nullptr;
        }
        forgetComponent(*current.instance);
        current.instance->tasks_.cancelAll();
        current.instance.reset();
      }
      break;
  }
  current.children.clear();
}

void Renderer::forgetComponent(ComponentBase& component) {
  component.mount_ = nullptr;
  if (component.dirty_) {
    component.dirty_ = false;
    dirty_.erase(std::remove(dirty_.begin(), dirty_.end(), &component), dirty_.end());
  }
  std::replace(batch_.begin(), batch_.end(), &component, static_cast<ComponentBase*>(nullptr));
  // Queued hooks of a component that mounted and unmounted in one pass.
  std::replace(mountedQueue_.begin(), mountedQueue_.end(), &component,
               static_cast<ComponentBase*>(nullptr));
  std::replace(updatedQueue_.begin(), updatedQueue_.end(), &component,
               static_cast<ComponentBase*>(nullptr));
  for (auto& request : focusQueue_) {
    if (request.second == &component) request = {&kNoRef, nullptr};
  }
}

// ---- DOM positions ----

void Renderer::moveBefore(Mounted& current, DomNode domParent, DomNode anchor) {
  std::vector<DomNode> nodes;
  collectDomNodes(current, nodes);
  for (DomNode node : nodes) dom_.insertBefore(domParent, node, anchor);
}

void Renderer::collectDomNodes(const Mounted& current, std::vector<DomNode>& out) const {
  if (current.kind == VKind::kElement || current.kind == VKind::kText) {
    out.push_back(current.node);
    return;
  }
  if (current.kind == VKind::kLayer) return;  // drawn elsewhere
  for (const auto& child : current.children) collectDomNodes(*child, out);
}

DomNode Renderer::firstDomNode(const Mounted& current) const {
  if (current.kind == VKind::kElement || current.kind == VKind::kText) return current.node;
  if (current.kind == VKind::kLayer) return 0;  // drawn elsewhere
  for (const auto& child : current.children) {
    if (DomNode node = firstDomNode(*child)) return node;
  }
  return 0;
}

DomNode Renderer::domParentOf(const Mounted& current) const {
  for (const Mounted* up = current.parent; up; up = up->parent) {
    if (up->kind == VKind::kElement) return up->node;
    if (up->kind == VKind::kLayer) return layer_;
  }
  return dom_.root();
}

DomNode Renderer::anchorAfter(const Mounted& current) const {
  const Mounted* child = &current;
  while (const Mounted* parent = child->parent) {
    bool after = false;
    for (const auto& sibling : parent->children) {
      if (after) {
        if (DomNode node = firstDomNode(*sibling)) return node;
      } else if (sibling.get() == child) {
        after = true;
      }
    }
    if (parent->kind == VKind::kElement || parent->kind == VKind::kLayer) return 0;
    child = parent;
  }
  return layer_;  // the page's own nodes stay before the layer
}

bool Renderer::isAttached(DomNode node) const {
  const DomNode root = dom_.root();
  for (int depth = 0; node && depth < kMaxDepth; ++depth) {
    if (node == root) return true;
    node = dom_.parentOf(node);
  }
  return false;
}

// ---- Events ----

void Renderer::dispatch(Event& event) {
  if (!event.target) return;
  const bool bubbles = !eventDoesNotBubble(event.type);
  std::vector<DomNode> path;
  const DomNode root = dom_.root();
  for (DomNode node = event.target; node && node != root && path.size() < kMaxDepth;
       node = dom_.parentOf(node)) {
    path.push_back(node);
    if (!bubbles) break;
  }
  for (DomNode node : path) {
    // Looked up again at each step: a handler may have re-rendered.
    auto found = withHandlers_.find(node);
    if (found == withHandlers_.end()) continue;
    // Holds the handlers alive even if a handler replaces this vnode.
    const std::shared_ptr<const VNodeData> data = found->second->vnode;
    event.currentTarget = node;
    for (const auto& [type, handler] : data->handlers) {
      if (type != event.type) continue;
      try {
        handler(event);
      } catch (...) {
        reportError(std::current_exception());
      }
    }
    if (event.propagationStopped()) break;
  }
  event.currentTarget = 0;
  // Under an open dialog the page's shortcuts are off (but for those that say otherwise).
  if (event.type == "keydown" && shortcuts_ && !event.defaultPrevented() &&
      !event.propagationStopped()) {
    shortcuts_->handle(event, !layers_.empty());
  }
}

}  // namespace qm::ui
