/*
 * Runs chains of Tasks: startRoot wraps a Task in a RootCoroutine that suspends at first, stores
 * its frame in a shared RootState, then resumes it through resumeInRoot. resumeInRoot counts
 * resumptions under way, so cancelRoot only marks a chain that is on the stack and resumeInRoot
 * destroys it once the resumption unwinds. A finished root frame frees itself and its promise
 * destructor clears RootState::frame, which TaskScope uses to tell finished chains apart. Errors
 * escaping a chain go to a process-wide handler that setUnhandledTaskErrorHandler replaces.
 */
#include "runtime/task.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace qm {
namespace detail {

// Kept out of line, as task.h requires for clang 14 on wasm; every resume and destroy in the
// runtime goes through these two.
[[gnu::noinline]] void resumeHandle(coro::coroutine_handle<> handle) { handle.resume(); }

[[gnu::noinline]] void destroyHandle(coro::coroutine_handle<> handle) { handle.destroy(); }

namespace {

// The outermost coroutine of a chain: awaits the started Task, reports its
// error and frees itself when done.
struct RootCoroutine {
  struct promise_type {
    std::shared_ptr<RootState> root;

    RootCoroutine get_return_object() noexcept {
      return RootCoroutine{coro::coroutine_handle<promise_type>::from_promise(*this)};
    }
    coro::suspend_always initial_suspend() noexcept { return {}; }
    // The frame frees itself on completion, which runs ~promise_type and clears root->frame.
    coro::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { reportUnhandledTaskError(std::current_exception()); }
    ~promise_type() {
      // Clearing the frame marks the chain finished for TaskScope::prune and pendingCount and
      // stops cancelRoot from destroying a freed frame.
      if (root) root->frame = {};
    }
  };
  coro::coroutine_handle<promise_type> handle;
};

RootCoroutine runRoot(Task<void> task) { co_await std::move(task); }

void defaultErrorHandler(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    std::fprintf(stderr, "Unhandled error in a task: %s\n", caught.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled error in a task\n");
  }
}

UnhandledTaskErrorHandler& errorHandler() {
  static UnhandledTaskErrorHandler handler = defaultErrorHandler;
  return handler;
}

}  // namespace

void resumeInRoot(coro::coroutine_handle<> handle, std::shared_ptr<RootState> root) {
  if (!root) {
    resumeHandle(handle);
    return;
  }
  // The counter nests: a callback settled during a resumption re-enters here, and only the
  // outermost return sees zero.
  ++root->running;
  resumeHandle(handle);
  --root->running;
  // For a cancel requested mid-run, the frame is destroyed only after the last nested resumption
  // has returned.
  if (root->running == 0 && root->cancelRequested && root->frame) {
    destroyHandle(std::exchange(root->frame, {}));
  }
}

void cancelRoot(const std::shared_ptr<RootState>& root) {
  root->cancelRequested = true;
  if (root->running == 0 && root->frame) destroyHandle(std::exchange(root->frame, {}));
}

std::shared_ptr<RootState> startRoot(Task<void> task) {
  auto root = std::make_shared<RootState>();
  RootCoroutine coroutine = runRoot(std::move(task));
  // Set before the first resume so that Task awaiters copy it into every child of the chain.
  coroutine.handle.promise().root = root;
  root->frame = coroutine.handle;
  resumeInRoot(coroutine.handle, root);
  return root;
}

void reportUnhandledTaskError(std::exception_ptr error) noexcept {
  try {
    // A null handler drops the error.
    if (errorHandler()) errorHandler()(error);
  } catch (...) {
    std::fprintf(stderr, "The unhandled-error handler itself failed\n");
  }
}

}  // namespace detail

void TaskScope::spawn(Task<void> task) {
  prune();
  auto root = detail::startRoot(std::move(task));
  // A chain that finished synchronously inside startRoot has no frame and is not kept.
  if (root->frame) roots_.push_back(std::move(root));
}

void TaskScope::cancelAll() {
  // Cancelling may run destructors that spawn into this scope: work on a copy.
  auto roots = std::exchange(roots_, {});
  for (auto& root : roots) detail::cancelRoot(root);
}

std::size_t TaskScope::pendingCount() const {
  std::size_t count = 0;
  // Cancelled chains still awaiting destruction are not counted.
  for (const auto& root : roots_) count += (root->frame && !root->cancelRequested) ? 1 : 0;
  return count;
}

void TaskScope::prune() {
  std::erase_if(roots_, [](const auto& root) { return !root->frame; });
}

// The returned state is discarded; the frame frees itself when the task ends.
void spawnDetached(Task<void> task) { detail::startRoot(std::move(task)); }

UnhandledTaskErrorHandler setUnhandledTaskErrorHandler(UnhandledTaskErrorHandler handler) {
  return std::exchange(detail::errorHandler(), std::move(handler));
}

}  // namespace qm
