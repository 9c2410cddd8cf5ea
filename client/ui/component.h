#pragma once

// Components: a piece of screen with local state and a lifecycle.
//
//   struct CounterProps { std::string label; bool operator==(const CounterProps&) const = default;
//   }; class Counter : public Component<CounterProps> {
//    public:
//     using Component::Component;
//     VNode render() override {
//       return button({onClick([this](Event&) { ++count_; invalidate(); })},
//                     props().label + " " + std::to_string(count_));
//     }
//    private:
//     int count_ = 0;
//   };
//   ... component<Counter>(CounterProps{"Clicks"}) ...
//
// Lifecycle, all on the event loop:
//   - constructed with its first props, then render();
//   - onMount() once its subtree is in the document (children before parents);
//   - on new props from the parent: onPropsChanged(previous), render(), onUpdate();
//     props equal (operator==) to the current ones skip all three;
//   - invalidate() re-renders it on the next animation frame (batched);
//   - onUnmount() while still in the document (children before parents), then
//     its TaskScope is cancelled and it is destroyed.
// An exception from render() replaces this component's subtree with a small
// error placeholder, and the error is offered to the components above it
// (catchDescendantRenderError), so that an error boundary can show its own
// fallback; the rest of the page keeps working.

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/task.h"
#include "ui/vnode.h"

namespace qm {
class EventLoop;
}

namespace qm::ui {

class Renderer;
struct Mounted;

class ComponentBase {
 public:
  ComponentBase() = default;
  ComponentBase(const ComponentBase&) = delete;
  ComponentBase& operator=(const ComponentBase&) = delete;
  virtual ~ComponentBase() = default;

  // What this component shows now. Must not change the document itself.
  virtual VNode render() = 0;

  // True between mounting and unmounting.
  bool isMounted() const { return mount_ != nullptr; }

  // Offered the error of a component below this one whose render() failed, nearest ancestor
  // first. An error boundary answers true to take it over (it usually re-renders with a
  // fallback); the default answers false and the error goes on up.
  virtual bool catchDescendantRenderError(std::exception_ptr /*error*/) { return false; }

 protected:
  virtual void onMount() {}
  virtual void onUpdate() {}
  virtual void onUnmount() {}

  // Schedules a re-render on the next frame; many calls make one render.
  void invalidate();

  // Starts `task` in this component's scope: cancelled on unmount.
  void spawn(Task<void> task) { tasks_.spawn(std::move(task)); }
  TaskScope& tasks() { return tasks_; }

  // Focuses the element `target` points at once the pending render is done.
  void focusAfterRender(const ElementRef& target);

  // The renderer this component is mounted in (only while mounted).
  Renderer& renderer() const { return *renderer_; }
  EventLoop& loop() const;

 private:
  friend class Renderer;
  friend struct Mounted;
  Renderer* renderer_ = nullptr;
  Mounted* mount_ = nullptr;
  bool dirty_ = false;
  TaskScope tasks_;
};

template <class P>
class Component : public ComponentBase {
 public:
  using PropsType = P;

  explicit Component(P props) : props_(std::move(props)) {}

  const P& props() const { return props_; }

 protected:
  // Called with the previous props after new ones arrived, before render().
  virtual void onPropsChanged(const P& /*previous*/) {}

 private:
  template <class C>
  friend class TypedComponentDescriptor;
  void receiveProps(P next) {
    P previous = std::exchange(props_, std::move(next));
    onPropsChanged(previous);
  }
  P props_;
};

// Props for components that take none.
using NoProps = std::monostate;

// Typed reference to a mounted component (null otherwise); bind it with
// component<C>(props).withRef(...) via componentRef().
template <class C>
class ComponentRef : public ComponentRefBase {
 public:
  C* get() const { return static_cast<C*>(target_); }
  C* operator->() const { return get(); }
  explicit operator bool() const { return target_ != nullptr; }
};

template <class C>
class TypedComponentDescriptor final : public ComponentDescriptor {
 public:
  explicit TypedComponentDescriptor(typename C::PropsType props) : props_(std::move(props)) {}
  const void* type() const override { return &typeTag; }
  std::unique_ptr<ComponentBase> create() const override { return std::make_unique<C>(props_); }
  bool update(ComponentBase& instance) const override {
    auto& typed = static_cast<C&>(instance);
    if constexpr (std::equality_comparable<typename C::PropsType>) {
      if (typed.props() == props_) return false;
    }
    typed.receiveProps(props_);
    return true;
  }

 private:
  static inline const char typeTag = 0;
  typename C::PropsType props_;
};

// A node that renders component C with `props`.
template <class C>
VNode component(typename C::PropsType props = {}) {
  auto data = std::make_shared<VNodeData>();
  data->kind = VKind::kComponent;
  data->component = std::make_shared<TypedComponentDescriptor<C>>(std::move(props));
  return VNode(std::move(data));
}

// Like component<C>(props), and binds `target` to the instance.
template <class C>
VNode component(typename C::PropsType props, ComponentRef<C>& target) {
  VNode node = component<C>(std::move(props));
  const_cast<VNodeData&>(node.data()).componentRef = &target;
  return node;
}

}  // namespace qm::ui
