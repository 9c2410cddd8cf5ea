#pragma once

// Data a screen shows, read for a key (the store id, the route's id): loaded when the screen
// follows a key, loaded again when the key changes, and never written with an answer for an
// older key. Every state is explicit, so a screen shows loading, a failure, nothing found or the
// data, and never a blank or another store's rows.
//
//   class CustomersScreen : public Component<CustomersProps> {   // props: the store id
//     VNode render() override {
//       switch (customers_.status()) { case ResourceStatus::kLoading: ...; }
//     }
//     void onMount() override { customers_.follow(props().storeId); }
//     void onPropsChanged(const CustomersProps&) override { customers_.follow(props().storeId); }
//     void onUnmount() override { customers_.cancel(); }
//     Resource<std::string, nlohmann::json> customers_{
//         [](std::string storeId) { return customers::getAll(storeId); },
//         [this] { invalidate(); }, [](const nlohmann::json& rows) { return rows.empty(); }};
//   };

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "runtime/task.h"

namespace qm::ui {

enum class ResourceStatus { kIdle, kLoading, kFailed, kEmpty, kReady };

template <class Key, class T>
class Resource {
 public:
  using Loader = std::function<Task<T>(Key)>;

  // `load` reads the data for a key; `changed` is told after every change of state (a
  // component passes its invalidate); `isEmpty` says when data counts as nothing found.
  Resource(Loader load, std::function<void()> changed, std::function<bool(const T&)> isEmpty = {})
      : load_(std::move(load)), changed_(std::move(changed)), isEmpty_(std::move(isEmpty)) {}
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;

  // Loads for `key` unless it is the key already followed. A load for the previous key is
  // cancelled, and its data dropped, before the new one starts.
  void follow(const Key& key) {
    if (key_ && *key_ == key) return;
    key_ = key;
    start();
  }

  // Loads the followed key again (after a change the screen made); nothing without a key.
  void reload() {
    if (key_) start();
  }

  // Stops the pending load, if any (a component calls it when it unmounts).
  void cancel() { tasks_.cancelAll(); }

  ResourceStatus status() const { return status_; }
  const std::optional<Key>& key() const { return key_; }
  // The data of the last finished load for the followed key; null unless kEmpty or kReady.
  const T* data() const { return data_ ? &*data_ : nullptr; }
  // The failure of the last load (kFailed); word it with errorMessage.
  const std::exception_ptr& error() const { return error_; }

  // Replaces the data for the followed key (a screen's own change) without reading again.
  void replace(T data) {
    settle(std::move(data));
    tell();
  }

 private:
  static Task<void> run(Resource* self, Key key) {
    std::optional<T> data;
    std::exception_ptr failure;
    try {
      data = co_await self->load_(key);
    } catch (...) {
      failure = std::current_exception();
    }
    // A cancelled load never gets here; the key check is the second line of defence.
    if (!self->key_ || !(*self->key_ == key)) co_return;
    if (data) {
      self->settle(std::move(*data));
    } else {
      self->data_.reset();
      self->error_ = failure;
      self->status_ = ResourceStatus::kFailed;
    }
    self->tell();
  }

  void start() {
    tasks_.cancelAll();
    data_.reset();
    error_ = nullptr;
    status_ = ResourceStatus::kLoading;
    tell();
    tasks_.spawn(run(this, *key_));
  }

  void settle(T data) {
    error_ = nullptr;
    status_ = isEmpty_ && isEmpty_(data) ? ResourceStatus::kEmpty : ResourceStatus::kReady;
    data_ = std::move(data);
  }

  void tell() const {
    if (changed_) changed_();
  }

  Loader load_;
  std::function<void()> changed_;
  std::function<bool(const T&)> isEmpty_;
  std::optional<Key> key_;
  std::optional<T> data_;
  std::exception_ptr error_;
  ResourceStatus status_ = ResourceStatus::kIdle;
  TaskScope tasks_;  // last: cancelled first when the resource goes
};

}  // namespace qm::ui
