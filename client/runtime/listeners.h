#pragma once

// Listeners of a long-lived object (the router, a provider, the toaster): the list, the ids,
// and a Subscription that ends the listening when it goes.
//
//   class StoreProvider {
//    public:
//     Subscription listen(std::function<void()> listener) { return changed_.listen(...); }
//    private:
//     void commit() { ...; changed_.notify(); }
//     ListenerList<> changed_;
//   };
//   subscription_ = useStore().listen([this] { invalidate(); });   // ends with the component
//
// A listener may add or remove listeners while the list notifies: one added then is first told
// of the next change, one removed then is not called any more, even in this round. Only the
// event loop's thread uses a list.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

// Ends one listening when destroyed or reset; safe to outlive the list it came from.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
  Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      end_ = std::exchange(other.end_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // Stops listening now (nothing when already stopped).
  void reset() {
    if (auto end = std::exchange(end_, {})) end();
  }
  explicit operator bool() const { return static_cast<bool>(end_); }

 private:
  std::function<void()> end_;
};

template <class... Args>
class ListenerList {
 public:
  using Id = std::uint64_t;
  using Listener = std::function<void(Args...)>;

  ListenerList() = default;
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;
  // A round of notify() still running finds no listener left to call.
  ~ListenerList() { state_->entries.clear(); }

  // Adds `listener`; the id removes it again. Ids are never reused.
  Id add(Listener listener) {
    const Id id = state_->nextId++;
    state_->entries.push_back({id, std::make_shared<Listener>(std::move(listener))});
    return id;
  }

  // Removes the listener `id` (nothing when it is gone already).
  void remove(Id id) { removeFrom(*state_, id); }

  // Adds `listener` for as long as the returned subscription lives.
  Subscription listen(Listener listener) {
    const Id id = add(std::move(listener));
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) removeFrom(*state, id);
    });
  }

  // Calls every listener with `args`, in the order they were added.
  void notify(const Args&... args) const {
    const std::shared_ptr<State> keep = state_;  // a listener may destroy the list's owner
    const auto entries = keep->entries;
    for (const auto& [id, listener] : entries) {
      const bool stillThere =
          std::any_of(keep->entries.begin(), keep->entries.end(),
                      [id = id](const auto& entry) { return entry.first == id; });
      if (stillThere) (*listener)(args...);
    }
  }

  bool empty() const { return state_->entries.empty(); }

 private:
  struct State {
    std::vector<std::pair<Id, std::shared_ptr<Listener>>> entries;
    Id nextId = 1;
  };

  static void removeFrom(State& state, Id id) {
    std::erase_if(state.entries, [id](const auto& entry) { return entry.first == id; });
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qm
