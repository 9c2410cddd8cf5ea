/*
 * On mount, checks whether this platform's session store keeps a value. It reads a fixed key and
 * writes a fixed value only when the key is absent, then shows the outcome in one output.
 */
#include "dev/platform/session_check_screen.h"

#include <memory>
#include <optional>
#include <string>

#include "foundation/session_storage.h"
#include "ui/component.h"

namespace qm {
namespace {

using namespace ui;

class SessionCheckScreen final : public Component<NoProps> {
 public:
  using Component::Component;

  VNode render() override {
    return el("main", {attr("data-screen", "dev-session-check")},
              {h1({}, "Session store"), el("output", {attr("data-result", "session")}, result_)});
  }

 protected:
  // The check runs when the screen is mounted; until it finishes the output shows "checking".
  void onMount() override { spawn(check(this)); }

 private:
  static Task<void> check(SessionCheckScreen* self) {
    const std::unique_ptr<SessionStorageAdapter> storage = createSessionStorageAdapter();
    // Without a session storage adapter the factory gives null, and the screen stops at "no
    // adapter".
    if (!storage) {
      self->show("no adapter");
      co_return;
    }
    // Any std::exception from reading or writing ends as "failed: " plus its message. A value that
    // is found is shown and not written again.
    try {
      const std::optional<std::string> found = co_await storage->getItem(kSessionCheckKey);
      if (found) {
        self->show("found: " + *found);
        co_return;
      }
      co_await storage->setItem(kSessionCheckKey, kSessionCheckValue);
      self->show("written");
    } catch (const std::exception& error) {
      self->show(std::string("failed: ") + error.what());
    }
  }

  void show(std::string text) {
    result_ = std::move(text);
    invalidate();
  }

  std::string result_ = "checking";
};

}  // namespace

VNode sessionCheckDevScreen() { return component<SessionCheckScreen>(NoProps{}); }

}  // namespace qm
