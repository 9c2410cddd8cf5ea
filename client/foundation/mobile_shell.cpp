/*
 * Keeps the page's shell bridge in a global pointer that starts at a bridge with no shell behind
 * it and falls back to that bridge.
 */
#include "foundation/mobile_shell.h"

#include <stdexcept>

namespace qm {
namespace {

class AbsentMobileShellBridge final : public MobileShellBridge {
 public:
  bool present() const override { return false; }
  Task<nlohmann::json> invoke(std::string, nlohmann::json) override {
    throw std::runtime_error("The mobile app is not available");
    // The co_return makes invoke a coroutine; the throw above always ends it first.
    co_return nlohmann::json();
  }
  ListenerId addListener(std::string, std::function<void(const nlohmann::json&)>) override {
    return 0;
  }
  void removeListener(ListenerId) override {}
};

AbsentMobileShellBridge absentShell;
MobileShellBridge* installedShell = &absentShell;

}  // namespace

MobileShellBridge& mobileShellBridge() { return *installedShell; }

void installMobileShellBridge(MobileShellBridge* bridge) {
  installedShell = bridge != nullptr ? bridge : &absentShell;
}

}  // namespace qm
