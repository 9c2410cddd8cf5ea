/*
 * Holds the installed HostBridge behind a file-scope pointer that starts at, and falls back to, a
 * bridge with no host, so hostBridge() always has a bridge to return. invokeHost forwards to
 * whichever bridge is installed at the time of the call.
 */
#include "runtime/host_bridge.h"

namespace qm {
namespace {

class AbsentHostBridge final : public HostBridge {
 public:
  bool present() const override { return false; }
  Task<nlohmann::json> invoke(std::string, nlohmann::json) override {
    throw HostCommandError("The desktop host is not available");
    co_return nlohmann::json();
  }
};

AbsentHostBridge absentBridge;
HostBridge* installedBridge = &absentBridge;

}  // namespace

HostBridge& hostBridge() { return *installedBridge; }

void installHostBridge(HostBridge* bridge) {
  installedBridge = bridge != nullptr ? bridge : &absentBridge;
}

Task<nlohmann::json> invokeHost(std::string command, nlohmann::json arguments) {
  return hostBridge().invoke(std::move(command), std::move(arguments));
}

Task<nlohmann::json> invokeHost(std::string command) {
  return hostBridge().invoke(std::move(command), nlohmann::json::object());
}

}  // namespace qm
