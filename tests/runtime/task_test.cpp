/*
 * Drives Task coroutines by hand to test inline resumption, error propagation, cancellation and
 * the handler for uncaught errors. ManualOperation stores the Pending handle from awaitCallback
 * inside its complete function, so each test decides when the awaited value arrives. Everything
 * after that await then runs synchronously inside the complete call.
 */
#include "runtime/task.h"

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/error_text.h"

namespace qm {
namespace {

// A hand-driven operation: the test decides when it completes.
struct ManualOperation {
  // Set only once wait() has suspended, so complete must not be called before the task reaches
  // that await.
  std::function<void(int)> complete;
  Task<int> wait() {
    co_return co_await awaitCallback<int>([this](Pending<int> pending) {
      complete = [pending](int value) { pending.resolve(value); };
    });
  }
};

Task<int> immediate(int value) { co_return value; }

Task<void> addInto(ManualOperation* operation, int* out) {
  int first = co_await immediate(1);
  int second = co_await operation->wait();
  *out = first + second;
}

TEST(Task, ChildrenThatFinishSynchronouslyContinueInline) {
  ManualOperation operation;
  int out = 0;
  TaskScope scope;
  scope.spawn(addInto(&operation, &out));
  // immediate(1) finished inline, so the task is parked at operation->wait() and stays pending.
  EXPECT_EQ(scope.pendingCount(), 1u);
  // Completing resumes the whole chain inside this call: out becomes 1 + 41 = 42 before complete
  // returns.
  operation.complete(41);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(scope.pendingCount(), 0u);
}

Task<void> throwAfter(ManualOperation* operation) {
  co_await operation->wait();
  throw std::runtime_error("backend said no");
}

Task<void> catchFrom(ManualOperation* operation, std::string* message) {
  try {
    co_await throwAfter(operation);
  } catch (const std::runtime_error& error) {
    *message = error.what();
  }
}

TEST(Task, ErrorsTravelToTheAwaitingTask) {
  ManualOperation operation;
  std::string message;
  TaskScope scope;
  scope.spawn(catchFrom(&operation, &message));
  operation.complete(0);
  EXPECT_EQ(message, "backend said no");
}

struct DestructionProbe {
  bool* destroyed;
  ~DestructionProbe() { *destroyed = true; }
};

Task<void> holdProbe(ManualOperation* operation, bool* destroyed, int* out) {
  DestructionProbe probe{destroyed};
  *out = co_await operation->wait();
}

TEST(Task, CancellingAScopeDestroysPendingFramesAndDropsLateResults) {
  ManualOperation operation;
  bool destroyed = false;
  int out = -1;
  {
    // Destroying the scope at the end of this block destroys the suspended frame, which runs the
    // probe's destructor.
    TaskScope scope;
    scope.spawn(holdProbe(&operation, &destroyed, &out));
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  // The Pending copy held by complete outlives the frame. Resolving it must not resume anything or
  // write to out.
  operation.complete(7);  // arrives after the owner is gone
  EXPECT_EQ(out, -1);
}

TEST(Task, UncaughtErrorsReachTheHandler) {
  std::string seen;
  // Returns the handler that was installed, which is put back at the end so later tests keep it.
  auto previous = setUnhandledTaskErrorHandler(
      [&seen](std::exception_ptr error) { seen = qm::testing::errorText(error); });
  ManualOperation operation;
  spawnDetached(throwAfter(&operation));
  operation.complete(0);
  EXPECT_EQ(seen, "backend said no");
  setUnhandledTaskErrorHandler(previous);
}

}  // namespace
}  // namespace qm
