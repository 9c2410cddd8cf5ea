/*
 * Shows what the platform layer detects about the running page and lets a developer exercise the
 * local preference store, file saving and push sign-up. The screen component holds the typed key
 * and value and the latest results as its own state. Input handlers only update that state. Button
 * handlers start coroutines that await a platform service and then write a result field through
 * show, which requests a redraw. Desktop hosts get the shared notification settings in place of
 * the push button.
 */
#include "dev/platform/platform_screen.h"

#include <optional>

#include "foundation/notify.h"
#include "foundation/platform.h"
#include "foundation/preferences.h"
#include "foundation/push.h"
#include "foundation/save_file.h"
#include "settings/notification_settings.h"
#include "ui/component.h"

namespace qm {
namespace {

using namespace ui;

// One labelled fact row; `name` becomes the data-fact attribute on the shown value, apart from the
// visible label, so the browser journeys can look the value up by attribute.
VNode fact(std::string_view name, std::string_view label, std::string_view shown) {
  return div({cls("qm-dev-platform__fact")}, {span({cls("qm-dev-platform__label")}, label),
                                              span({attr("data-fact", name)}, shown)});
}

class PlatformDevScreen final : public Component<PlatformScreenOptions> {
 public:
  using Component::Component;

  VNode render() override {
    // The platform is detected again on every render, and the kind is read once and shared by the
    // name fact.
    const PlatformKind kind = detectPlatform();
    return el(
        "main", {cls("qm-dev-platform"), attr("data-screen", "dev-platform")},
        {h1({}, "Platform"),
         section({}, {fact("platform", "Platform", platformName(kind)),
                      fact("surface", "App surface", detectAppSurface()),
                      fact("phrase", "Needs", platformAppPhrase()),
                      fact("device", "Device", deviceLabel()),
                      fact("routing", "Routes",
                           platformRoutingForm() == RoutingForm::kHash ? "hash" : "path")}),
         section({},
                 {h2({}, "Preference"),
                  input({attr("name", "preference-key"), attr("aria-label", "Key"), value(key_),
                         onInput([this](Event& event) { key_ = event.value; })}),
                  input({attr("name", "preference-value"), attr("aria-label", "Value"),
                         value(value_), onInput([this](Event& event) { value_ = event.value; })}),
                  button({attr("data-action", "write-preference"),
                          onClick([this](Event&) { spawn(write(this)); })},
                         "Write"),
                  button({attr("data-action", "read-preference"),
                          onClick([this](Event&) { spawn(read(this)); })},
                         "Read"),
                  el("output", {attr("data-result", "preference")}, preferenceResult_)}),
         section({}, {h2({}, "File"), button({attr("data-action", "save-file"), onClick([](Event&) {
                                                saveFile(
                                                    "Sample,1\n", "sample.csv",
                                                    {.label = "Sample", .mimeType = "text/csv"});
                                              })},
                                             "Save a sample file")}),
         section({}, {h2({}, "Notifications"), notifications()})});
  }

 private:
  // On a desktop host the notification settings component replaces the push button and its output,
  // so pushResult_ is never shown there.
  VNode notifications() {
    if (isDesktopHost()) return desktopNotificationSettings();
    return div({}, {button({attr("data-action", "enable-push"),
                            onClick([this](Event&) { spawn(enablePush(this)); })},
                           "Enable push"),
                    el("output", {attr("data-result", "push")}, pushResult_)});
  }

  // The coroutines take the screen as a pointer and read key_ and value_ through it; the output
  // shows "stored" or "not stored" from the boolean the store answers.
  static Task<void> write(PlatformDevScreen* self) {
    const bool stored = co_await writeLocalPreference(self->key_, self->value_);
    self->show(&self->preferenceResult_, stored ? "stored" : "not stored");
  }

  // An absent key shows "none"; a present key shows "value: " followed by its text, so an empty
  // stored value shows "value: ".
  static Task<void> read(PlatformDevScreen* self) {
    const std::optional<std::string> stored = co_await readLocalPreference(self->key_);
    self->show(&self->preferenceResult_, stored ? "value: " + *stored : "none");
  }

  // Uses fixed user and store names with the build's key from the props, and reports the outcome
  // twice: a toast whose variant follows result.ok, and the result's title in the push output.
  static Task<void> enablePush(PlatformDevScreen* self) {
    const PushResult result =
        co_await enableBrowserPush("dev-user", "dev-store", self->props().pushPublicKey);
    notify(result.ok ? ToastVariant::kSuccess : ToastVariant::kDestructive, result.title,
           result.description);
    self->show(&self->pushResult_, result.title);
  }

  // Input handlers set key_ and value_ without calling this, so only results, not keystrokes,
  // request a redraw.
  void show(std::string* field, std::string text) {
    *field = std::move(text);
    invalidate();
  }

  // Starts with a key filled in, so Write and Read work before anything is typed.
  std::string key_ = "qm_dev_preference";
  std::string value_;
  std::string preferenceResult_;
  std::string pushResult_;
};

}  // namespace

VNode platformDevScreen(PlatformScreenOptions options) {
  return component<PlatformDevScreen>(std::move(options));
}

}  // namespace qm
