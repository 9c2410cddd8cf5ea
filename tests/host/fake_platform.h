#pragma once

// Stand-ins for the platform's side of host/core's interfaces, for tests of the commands' names,
// argument decoding and JSON shapes (the GTK side runs in the host's end-to-end test).

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/bridge.h"
#include "core/event_loop.h"
#include "core/launcher.h"

namespace qm::testing {

// An event loop the test turns by hand: posted tasks wait until runPosted, timers until fire.
class ManualLoop : public EventLoop {
 public:
  void post(std::function<void()> task) override {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }

  TimerId runAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
    timers_[nextTimer_] = {delay, std::move(task)};
    return nextTimer_++;
  }

  void cancel(TimerId timer) override { timers_.erase(timer); }

  void quit(int code) override { quitCode = code; }

  // The delays of the timers still waiting, by id.
  std::map<TimerId, std::chrono::milliseconds> waiting() const {
    std::map<TimerId, std::chrono::milliseconds> delays;
    for (const auto& [id, timer] : timers_) delays[id] = timer.first;
    return delays;
  }

  // Runs the timer `timer` as if its time had come.
  void fire(TimerId timer) {
    auto task = std::move(timers_.at(timer).second);
    timers_.erase(timer);
    task();
  }

  // Runs posted tasks (from any thread) until `done()` holds; false when it still does not after
  // 30 seconds.
  bool runPostedUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::deque<std::function<void()>> ready;
      {
        const std::lock_guard lock(mutex_);
        ready.swap(posted_);
      }
      for (auto& task : ready) task();
      if (ready.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::optional<int> quitCode;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::map<TimerId, std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
  TimerId nextTimer_ = 1;
};

// The page's events in the order they were sent.
struct SentEvents {
  std::vector<std::pair<std::string, nlohmann::ordered_json>> sent;

  EmitEvent emitter() {
    return [this](const std::string& event, const nlohmann::ordered_json& payload) {
      sent.emplace_back(event, payload);
    };
  }
};

// Records what the host hands the system; a restart fails when `restartFailure` is set, opening
// a file when `openFailure` is.
struct FakeLauncher : Launcher {
  std::string restartFailure;
  std::string openFailure;
  int copiesStarted = 0;
  std::vector<std::string> opened;

  void startNewCopy() override {
    if (!restartFailure.empty()) throw CommandError(restartFailure);
    ++copiesStarted;
  }
  void openAddress(const std::string& address) override { opened.push_back(address); }
  void openFile(const std::filesystem::path& file) override {
    if (!openFailure.empty()) throw CommandError(openFailure);
    opened.push_back(file.string());
  }
};

// Runs one call and answers how it ended ("no reply" when the handler has not answered yet).
inline CallResult call(const BridgeDispatcher& dispatcher, std::string_view command,
                       const nlohmann::ordered_json& args) {
  CallResult result = CallResult::rejected("no reply");
  dispatcher.dispatch(command, args, [&](CallResult r) { result = std::move(r); });
  return result;
}

}  // namespace qm::testing
