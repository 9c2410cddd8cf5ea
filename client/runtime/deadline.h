#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "runtime/event_loop.h"
#include "runtime/task.h"

namespace qm {

// Awaits `work`, but gives up after `deadlineMs` on the installed event loop: then `work` is
// cancelled and std::runtime_error(`timeoutMessage`) is thrown. Errors of `work` pass through.
template <class T>
Task<T> withDeadline(Task<T> work, double deadlineMs, std::string timeoutMessage);

namespace detail {

template <class T>
Task<void> settleFrom(Task<T> work, Pending<T> done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      done.resolve();
    } else {
      done.resolve(co_await std::move(work));
    }
  } catch (...) {
    done.reject(std::current_exception());
  }
}

// Stops the losing side of a race when the race is over.
struct RaceGuard {
  TaskScope scope;
  TimerId timer = 0;
  ~RaceGuard() {
    if (timer != 0) eventLoop().clearTimeout(timer);
  }
};

}  // namespace detail

template <class T>
Task<T> withDeadline(Task<T> work, double deadlineMs, std::string timeoutMessage) {
  detail::RaceGuard race;
  co_return co_await awaitCallback<T>([&](Pending<T> done) {
    race.timer = eventLoop().setTimeout(
        deadlineMs, [done, timeoutMessage] { done.fail(std::runtime_error(timeoutMessage)); });
    race.scope.spawn(detail::settleFrom(std::move(work), done));
  });
}

}  // namespace qm
