#pragma once

// Task<T>: the client's asynchronous function. A Task is lazy: nothing runs
// until it is awaited by another Task or started at the top of a chain with
// TaskScope::spawn / spawnDetached. Errors travel as exceptions: a throw in a
// child is rethrown at the parent's co_await.
//
// Cancellation: every chain of Tasks started together shares one root. When
// its TaskScope cancels (a component unmounts), the chain's frames are
// destroyed (their destructors run) and any callback that completes later
// finds nobody waiting and is dropped.
//
// Constraints from clang 14 for wasm, all kept inside this header: no
// symmetric transfer, resume()/destroy() only through non-inlined helpers, and
// child tasks that finish synchronously complete inline (await_suspend
// returns false). Coroutine lambdas must not capture: pass what they need as
// parameters.

#include <cassert>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/coro.h"

namespace qm {

template <class T = void>
class Task;

namespace detail {

// Resume and destroy through functions the optimiser may not inline (see top).
void resumeHandle(coro::coroutine_handle<> handle);
void destroyHandle(coro::coroutine_handle<> handle);

// What every coroutine of one started chain shares.
struct RootState {
  coro::coroutine_handle<> frame;  // the chain's outermost frame while it lives
  int running = 0;                 // resumptions of this chain under way
  bool cancelRequested = false;
};

// Resumes `handle`, a coroutine of `root`'s chain (root may be null). A chain
// cancelled while it ran is destroyed once the resumption returns.
void resumeInRoot(coro::coroutine_handle<> handle, std::shared_ptr<RootState> root);

// Marks the chain cancelled and destroys it at once unless it is running.
void cancelRoot(const std::shared_ptr<RootState>& root);

// Starts `task` as the outermost coroutine of a new chain.
std::shared_ptr<RootState> startRoot(Task<void> task);

// Passes an error that escaped a started chain to the installed handler.
void reportUnhandledTaskError(std::exception_ptr error) noexcept;

struct PromiseBase {
  coro::coroutine_handle<> continuation;
  std::exception_ptr error;
  std::shared_ptr<RootState> root;
  bool completed = false;
  bool awaiterSuspended = false;

  coro::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    void await_suspend(coro::coroutine_handle<P> self) noexcept {
      PromiseBase& promise = self.promise();
      promise.completed = true;
      // When the child finished synchronously the parent's await_suspend is
      // still on the stack and carries on inline instead.
      if (promise.awaiterSuspended) resumeHandle(promise.continuation);
      // `self` may be destroyed by now: touch nothing.
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct TaskPromise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
};

template <>
struct TaskPromise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = coro::coroutine_handle<promise_type>;

  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  struct Awaiter {
    Handle child;
    bool await_ready() noexcept { return false; }
    template <class P>
    bool await_suspend(coro::coroutine_handle<P> parent) {
      promise_type& promise = child.promise();
      promise.continuation = parent;
      promise.root = parent.promise().root;
      detail::resumeHandle(child);
      if (promise.completed) return false;
      promise.awaiterSuspended = true;
      return true;
    }
    T await_resume() {
      promise_type& promise = child.promise();
      if (promise.error) std::rethrow_exception(promise.error);
      if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
    }
  };

  // A Task is awaited once, as an rvalue: co_await std::move(task).
  Awaiter operator co_await() && noexcept {
    assert(handle_ && "awaiting an empty Task");
    return Awaiter{handle_};
  }

 private:
  void reset() noexcept {
    if (handle_) detail::destroyHandle(std::exchange(handle_, {}));
  }
  Handle handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(Task<T>::Handle::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(Task<void>::Handle::from_promise(*this));
}
}  // namespace detail

// Owns the chains started through it and cancels those still pending when it
// is destroyed or told to. One per component, one per long-lived service.
class TaskScope {
 public:
  TaskScope() = default;
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope() { cancelAll(); }

  // Starts `task` now; it runs until its first real suspension before spawn
  // returns. An error escaping it goes to the unhandled-error handler.
  void spawn(Task<void> task);

  // Cancels every pending chain; a chain running right now stops at its next
  // suspension.
  void cancelAll();

  // Chains started here that have neither finished nor been cancelled.
  std::size_t pendingCount() const;

 private:
  void prune();
  std::vector<std::shared_ptr<detail::RootState>> roots_;
};

// Starts `task` with no owner: it runs until it finishes.
void spawnDetached(Task<void> task);

// Where errors escaping started chains go; the default writes them to the
// console (stderr natively). Returns the previous handler.
using UnhandledTaskErrorHandler = std::function<void(std::exception_ptr)>;
UnhandledTaskErrorHandler setUnhandledTaskErrorHandler(UnhandledTaskErrorHandler handler);

// ---- Bridging callback-style operations into Tasks ----

namespace detail {
template <class T>
using StoredResult = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct PendingState {
  std::optional<StoredResult<T>> value;
  std::exception_ptr error;
  coro::coroutine_handle<> waiter;
  std::shared_ptr<RootState> root;
  bool settled = false;
  bool suspended = false;
  bool abandoned = false;
};
}  // namespace detail

// The completion side of one awaited operation, handed to the code that
// starts it. Settle it once; later calls, and calls after the awaiting chain
// was cancelled, are ignored. Copies share the same operation.
template <class T>
class Pending {
 public:
  explicit Pending(std::shared_ptr<detail::PendingState<T>> state) : state_(std::move(state)) {}

  template <class... Value>
  void resolve(Value&&... value) const {
    auto state = state_;  // the waiter may free the awaiter that also holds it
    if (state->settled || state->abandoned) return;
    state->value.emplace(std::forward<Value>(value)...);
    settle(state);
  }

  void reject(std::exception_ptr error) const {
    auto state = state_;
    if (state->settled || state->abandoned) return;
    state->error = std::move(error);
    settle(state);
  }

  template <class Error>
  void fail(Error error) const {
    reject(std::make_exception_ptr(std::move(error)));
  }

  // True once the awaiting chain is gone: the result would be dropped.
  bool abandoned() const { return state_->abandoned; }

 private:
  static void settle(const std::shared_ptr<detail::PendingState<T>>& state) {
    state->settled = true;
    if (state->suspended) detail::resumeInRoot(state->waiter, state->root);
  }
  std::shared_ptr<detail::PendingState<T>> state_;
};

// Awaitable that calls start(Pending<T>) when awaited and resumes with the
// value (or error) the operation settles with. start may settle synchronously.
template <class T, class Start>
class CallbackAwaiter {
 public:
  explicit CallbackAwaiter(Start start)
      : start_(std::move(start)), state_(std::make_shared<detail::PendingState<T>>()) {}
  CallbackAwaiter(CallbackAwaiter&&) noexcept = default;
  ~CallbackAwaiter() {
    if (state_) {
      state_->abandoned = true;
      state_->waiter = {};
    }
  }

  bool await_ready() noexcept { return false; }
  template <class P>
  bool await_suspend(coro::coroutine_handle<P> waiter) {
    state_->waiter = waiter;
    state_->root = waiter.promise().root;
    start_(Pending<T>(state_));
    if (state_->settled) return false;
    state_->suspended = true;
    return true;
  }
  T await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  Start start_;
  std::shared_ptr<detail::PendingState<T>> state_;
};

// co_await awaitCallback<int>([](Pending<int> done) { startSomething(done); });
template <class T, class Start>
CallbackAwaiter<T, Start> awaitCallback(Start start) {
  return CallbackAwaiter<T, Start>(std::move(start));
}

}  // namespace qm
