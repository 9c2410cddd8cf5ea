#pragma once

// A button's task: busy while it runs (a second press does nothing), its failure kept for the
// screen to show, and the screen told after each change.
//
//   Action save_{[this] { invalidate(); }};
//   button({disabled(save_.busy()), onClick([this](Event&) { save_.run(saveCustomer(form_)); })},
//          save_.busy() ? "Saving…" : "Save")
//   when(save_.failed(), p({role("alert")}, errorMessage(save_.error(), "Could not save")))

#include <exception>
#include <functional>
#include <utility>

#include "runtime/task.h"

namespace qm::ui {

class Action {
 public:
  explicit Action(std::function<void()> changed) : changed_(std::move(changed)) {}
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  // Starts `task` unless one runs; the previous failure is cleared. Answers whether it started.
  bool run(Task<void> task) {
    if (busy_) return false;
    busy_ = true;
    error_ = nullptr;
    tell();
    tasks_.spawn(finish(this, std::move(task)));
    return true;
  }

  bool busy() const { return busy_; }
  bool failed() const { return static_cast<bool>(error_); }
  // The last run's failure; word it with errorMessage.
  const std::exception_ptr& error() const { return error_; }
  void clearError() {
    error_ = nullptr;
    tell();
  }

  // Stops a running task (a component calls it when it unmounts); the action is free again.
  void cancel() {
    tasks_.cancelAll();
    busy_ = false;
  }

 private:
  static Task<void> finish(Action* self, Task<void> task) {
    try {
      co_await std::move(task);
    } catch (...) {
      self->error_ = std::current_exception();
    }
    self->busy_ = false;
    self->tell();
  }

  void tell() const {
    if (changed_) changed_();
  }

  std::function<void()> changed_;
  bool busy_ = false;
  std::exception_ptr error_;
  TaskScope tasks_;  // last: cancelled first when the action goes
};

}  // namespace qm::ui
