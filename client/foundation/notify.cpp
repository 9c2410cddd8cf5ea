/*
 * Turns each notify call into a Notice handed to the one installed Notifier, then plays the chime
 * for its variant unless sounds are turned off in local storage. Every public entry point goes
 * through showToast or showNotice, which do nothing at all, chime included, while no notifier is
 * installed, so installNotifier has to run first. notifyError with an exception logs the raw
 * message to the console but shows the translated title and description.
 */
#include "foundation/notify.h"

#include <memory>
#include <utility>

#include "foundation/backend/errors.h"
#include "foundation/console.h"
#include "foundation/page_facilities.h"
#include "runtime/storage.h"

namespace qm {
namespace {

Notifier& installedNotifier() {
  static Notifier notifier;
  return notifier;
}

// A toast shows its description as the message and the title above it; a toast with a title
// alone shows the title as its message.
void showNotice(Notice notice) {
  if (!installedNotifier()) return;
  // A notice with title "Saved" and no description becomes one with description "Saved" and an
  // empty title.
  if (notice.description.empty()) notice.description = std::exchange(notice.title, {});
  // The variant is copied out because the notice is moved into the notifier before the chime is
  // chosen.
  const ToastVariant variant = notice.variant;
  installedNotifier()(std::move(notice));
  playChime(chimeFor(variant));
}

void showToast(ToastVariant variant, std::string title, std::string description) {
  showNotice(
      {.variant = variant, .title = std::move(title), .description = std::move(description)});
}

bool soundsTurnedOff() {
  try {
    // Either key holding exactly "off" silences the chimes; any other value, or no value, leaves
    // them on.
    for (const char* key : {"ui_sounds", "qm_sounds"}) {
      if (localStorage().getItem(key) == std::optional<std::string>("off")) return true;
    }
  } catch (...) {
    // No storage installed: nothing turned the sounds off.
  }
  return false;
}

}  // namespace

void installNotifier(Notifier notifier) { installedNotifier() = std::move(notifier); }

Chime chimeFor(ToastVariant variant) {
  switch (variant) {
    case ToastVariant::kDefault:
    case ToastVariant::kSuccess:
      return Chime::kSuccess;
    case ToastVariant::kWarning:
      return Chime::kFailure;
    case ToastVariant::kDestructive:
    case ToastVariant::kInfo:
      break;
  }
  return Chime::kNone;
}

void playChime(Chime chime) {
  // Checking kNone first spares the storage lookup for variants that have no chime.
  if (chime == Chime::kNone || soundsTurnedOff()) return;
  pageFacilities().playChime(chime);
}

void notify(ToastVariant variant, std::string title, std::string description) {
  showToast(variant, std::move(title), std::move(description));
}

void notifyError(std::string title) { showToast(ToastVariant::kDestructive, std::move(title), {}); }

void notifyError(std::string title, std::string description) {
  showToast(ToastVariant::kDestructive, std::move(title), std::move(description));
}

void notifyError(std::string title, const std::exception_ptr& error) {
  ErrorFields fields = readError(error);
  consoleError("[" + title + "] " + fields.message);
  TranslatedError translated = translateError(fields, title);
  showToast(ToastVariant::kDestructive, std::move(translated.title),
            std::move(translated.description));
}

void notifySuccess(std::string title, std::string description) {
  showToast(ToastVariant::kSuccess, std::move(title), std::move(description));
}

void notifyWarning(std::string title, std::string description) {
  showToast(ToastVariant::kWarning, std::move(title), std::move(description));
}

void notifyInfo(std::string title, std::string description) {
  showToast(ToastVariant::kInfo, std::move(title), std::move(description));
}

void notifyUndo(std::string title, std::function<void()> undo, std::string description) {
  Notice notice{.variant = ToastVariant::kSuccess,
                .title = std::move(title),
                .description = std::move(description),
                .actionLabel = "Undo"};
  // Built from the title before showNotice may move it into the description, so the label always
  // carries the original title.
  notice.actionAriaLabel = "Undo: " + notice.title;
  // The toaster runs an action once; the shared flag keeps it once even if shown again.
  auto ran = std::make_shared<bool>(false);
  // The flag is held through a shared pointer, so every copy of this action sees the same flag and
  // the undo runs at most once; an empty undo function does nothing.
  notice.onAction = [ran, undo = std::move(undo)] {
    if (std::exchange(*ran, true) || !undo) return;
    undo();
  };
  showNotice(std::move(notice));
}

}  // namespace qm
