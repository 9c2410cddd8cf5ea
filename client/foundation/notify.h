#pragma once

// Toasts for screens, worded by the error helpers, each with its chime. One toast is on screen
// at a time; a new one replaces it.
//
//   try { co_await customers::create(storeId, payload); notifySuccess("Customer added"); }
//   catch (...) { notifyError("Could not add the customer", std::current_exception()); }

#include <exception>
#include <functional>
#include <string>

namespace qm {

enum class ToastVariant { kDefault, kDestructive, kSuccess, kWarning, kInfo };

// One toast as the helpers ask for it. A notice with a title alone carries it as `description`
// (the toast's message) and an empty title.
struct Notice {
  ToastVariant variant = ToastVariant::kDefault;
  std::string title;
  std::string description;
  // A button on the toast ("Undo"): its label, the text read aloud for it, and what it does.
  std::string actionLabel;
  std::string actionAriaLabel;
  std::function<void()> onAction;
};

// Shows a notice; the page installs one over its toaster (shell/toast_notifier.h), so nothing
// here links a widget.
using Notifier = std::function<void(Notice)>;

// Where the helpers show their toasts; an empty notifier: nowhere (a failure to show a toast is
// never an error of the caller).
void installNotifier(Notifier notifier);

// Shows a toast of `variant` and plays its chime: the success chime for a success or plain
// toast, the failure chime for a warning, none for destructive and information toasts.
void notify(ToastVariant variant, std::string title, std::string description = {});

// The title alone.
void notifyError(std::string title);
// The title with `description` under it.
void notifyError(std::string title, std::string description);
// Logs "[title]" with the error to the console, then shows the title and description that
// translateError gives for `error` with `title` as its fallback title.
void notifyError(std::string title, const std::exception_ptr& error);

void notifySuccess(std::string title, std::string description = {});
void notifyWarning(std::string title, std::string description = {});
void notifyInfo(std::string title, std::string description = {});

// A success toast with an "Undo" action (read aloud as "Undo: " + title) that runs `undo` at
// most once.
void notifyUndo(std::string title, std::function<void()> undo, std::string description = {});

// Which chime a toast variant plays.
enum class Chime { kNone, kSuccess, kFailure };
Chime chimeFor(ToastVariant variant);

// Plays `chime` unless the local value "ui_sounds" or "qm_sounds" reads "off". Silent where
// there is no audio output (natively always) and when playing fails.
void playChime(Chime chime);

}  // namespace qm
