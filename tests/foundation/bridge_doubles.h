/*
 * Replacements for the host bridge and the mobile shell bridge. Each one installs itself as the
 * active bridge on construction and clears the slot on destruction. Every invoke is appended to
 * calls with its arguments first. A command listed in failing then throws, a command in answers
 * returns its fixed answer, and only after that do the built-in commands act on in-memory state:
 * named key-value stores for the host, string preferences and event listeners for the shell.
 */
#pragma once

// Stand-ins for the desktop host and the mobile shell in native tests: they record every call,
// keep a key-value store per file in memory, and fail the commands a test names.

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/mobile_shell.h"
#include "runtime/host_bridge.h"

namespace qm::testing {

struct RecordedCall {
  std::string command;
  nlohmann::json arguments;
};

// Host side: store.get, store.set and store.delete act on stores, and every other command answers
// null.
class HostDouble final : public HostBridge {
 public:
  HostDouble() { installHostBridge(this); }
  ~HostDouble() override { installHostBridge(nullptr); }

  bool present() const override { return true; }

  // The order is fixed: the call is recorded even when it then fails, and failing wins over
  // answers for the same command.
  Task<nlohmann::json> invoke(std::string command, nlohmann::json arguments) override {
    calls.push_back({command, arguments});
    if (failing.count(command) != 0) throw HostCommandError(command + " failed in the host");
    if (const auto answer = answers.find(command); answer != answers.end())
      co_return answer->second;
    if (command == "store.get") {
      // operator[] creates the named file on first read, and a missing key reads as JSON null.
      auto& file = stores[arguments["name"].get<std::string>()];
      const auto value = file.find(arguments["key"].get<std::string>());
      co_return value == file.end() ? nlohmann::json() : value->second;
    }
    if (command == "store.set")
      stores[arguments["name"].get<std::string>()][arguments["key"].get<std::string>()] =
          arguments["value"];
    if (command == "store.delete")
      stores[arguments["name"].get<std::string>()].erase(arguments["key"].get<std::string>());
    co_return nlohmann::json();
  }

  // The commands sent, in order, without their arguments.
  std::vector<std::string> commands() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.command);
    return names;
  }

  std::vector<RecordedCall> calls;
  std::set<std::string> failing;                  // commands that throw HostCommandError
  std::map<std::string, nlohmann::json> answers;  // fixed answers by command
  std::map<std::string, std::map<std::string, nlohmann::json>> stores;  // file -> key -> value
};

// Shell side: preferences hold strings only, reads come back wrapped as {"value": ...} with null
// when absent, and other commands answer an empty object.
class ShellDouble final : public MobileShellBridge {
 public:
  ShellDouble() { installMobileShellBridge(this); }
  ~ShellDouble() override { installMobileShellBridge(nullptr); }

  bool present() const override { return true; }

  Task<nlohmann::json> invoke(std::string command, nlohmann::json arguments) override {
    calls.push_back({command, arguments});
    if (failing.count(command) != 0) throw std::runtime_error(command + " failed in the shell");
    if (const auto answer = answers.find(command); answer != answers.end())
      co_return answer->second;
    if (command == "preferences.get") {
      const auto value = preferences.find(arguments["key"].get<std::string>());
      co_return nlohmann::json{
          {"value", value == preferences.end() ? nlohmann::json() : nlohmann::json(value->second)}};
    }
    if (command == "preferences.set")
      preferences[arguments["key"].get<std::string>()] = arguments["value"].get<std::string>();
    if (command == "preferences.remove") preferences.erase(arguments["key"].get<std::string>());
    co_return nlohmann::json::object();
  }

  // A listener's id is its 1-based position in listeners, so the first one added gets 1.
  ListenerId addListener(std::string event,
                         std::function<void(const nlohmann::json&)> listener) override {
    listeners.push_back({std::move(event), std::move(listener)});
    return listeners.size();
  }
  void removeListener(ListenerId id) override {
    // Removal empties the slot instead of erasing it, so the ids of later listeners keep pointing
    // at the right entries. Ids of 0 or past the end are ignored.
    if (id >= 1 && id <= listeners.size()) listeners[id - 1].second = nullptr;
  }

  // Raises `event` to every listener still attached.
  void raise(const std::string& event, const nlohmann::json& data) {
    // Emptied slots are skipped, and listeners for other events are passed over.
    for (const auto& [name, listener] : listeners)
      if (name == event && listener) listener(data);
  }

  std::vector<RecordedCall> calls;
  std::set<std::string> failing;
  std::map<std::string, nlohmann::json> answers;
  std::map<std::string, std::string> preferences;
  std::vector<std::pair<std::string, std::function<void(const nlohmann::json&)>>> listeners;
};

}  // namespace qm::testing
