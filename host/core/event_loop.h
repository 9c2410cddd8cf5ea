#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace qm {

// The platform's event loop: the thread every command, timer and page event runs on.
class EventLoop {
 public:
  using TimerId = std::uint64_t;

  virtual ~EventLoop() = default;

  // Runs `task` on the event loop soon after this returns; callable from any thread.
  virtual void post(std::function<void()> task) = 0;

  // Runs `task` on the event loop once `delay` has passed; the id cancels it until then.
  virtual TimerId runAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Drops a timer that has not run yet; an id that ran or was cancelled is ignored.
  virtual void cancel(TimerId timer) = 0;

  // Ends the loop, and with it the program, with exit status `code` once the running task has
  // returned (so a command that asks for it still answers the page).
  virtual void quit(int code) = 0;
};

// Hands one host event (its name and payload) to the page's listeners. Call it on the event loop.
using EmitEvent = std::function<void(const std::string& event, const nlohmann::ordered_json&)>;

}  // namespace qm
