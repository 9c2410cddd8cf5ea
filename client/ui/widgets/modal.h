#pragma once

// Modal dialogs and sheets (side panels), and confirmation dialogs that a
// Task awaits.
//
// A modal is drawn in the renderer's layer above the page (see modalLayer),
// which makes the rest of the page inert and turns the page's shortcuts off
// while it is open. It traps Tab and Shift+Tab inside itself, closes on
// Escape (and on a click on the backdrop unless told not to), focuses its
// first control (or `initialFocus`) when it opens and gives focus back to
// the element that had it when it closes.
//
//   when(editing_, modalDialog({.title = "Edit customer", .body = {...}, .footer = {...},
//                               .onClose = [this] { editing_ = false; invalidate(); }}))
//
//   DialogService dialogs;                 // one per program
//   ... dialogLayer(dialogs) ...           // rendered once, near the root
//   if (co_await confirm(dialogs, {.title = "Delete the draft?", .danger = true})) ...

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/listeners.h"
#include "runtime/task.h"
#include "ui/vnode.h"

namespace qm::ui {

enum class ModalKind { kDialog, kSheet };
enum class SheetSide { kRight, kLeft, kBottom };
enum class DialogSize { kSmall, kMedium, kLarge };

struct ModalProps {
  std::string title;
  Children body;
  Children footer;
  // Asked to close: Escape, the close button, a click on the backdrop. The
  // owner removes the modal from its render.
  std::function<void()> onClose;
  ModalKind kind = ModalKind::kDialog;
  SheetSide side = SheetSide::kRight;
  DialogSize size = DialogSize::kMedium;
  bool closeOnBackdrop = true;
  bool closeButton = true;
  // "dialog", or "alertdialog" for questions that interrupt the user.
  std::string role = "dialog";
  // Id of the element that describes the dialog (aria-describedby).
  std::string describedBy;
  // Element to focus on opening instead of the first focusable one.
  const ElementRef* initialFocus = nullptr;
};

// A centred modal dialog.
VNode modalDialog(ModalProps props);
// A modal panel sliding in from `props.side`.
VNode sheet(ModalProps props);

struct ConfirmOptions {
  std::string title;
  std::string message;
  std::string confirmLabel = "Confirm";
  std::string cancelLabel = "Cancel";
  // A destructive action: the confirm button is red and focus starts on
  // Cancel, so that Enter alone does not destroy anything.
  bool danger = false;
};

// Dialogs opened from code (not from a screen's render): confirmations.
class DialogService {
 public:
  DialogService() = default;
  DialogService(const DialogService&) = delete;
  DialogService& operator=(const DialogService&) = delete;
  // Dialogs still open answer false.
  ~DialogService();

  // Opens a confirmation; `done` runs once with true (confirmed) or false
  // (cancelled, Escape, backdrop, dismiss). Returns the dialog's id.
  std::uint64_t openConfirm(ConfirmOptions options, std::function<void(bool)> done);

  // Closes dialog `id` as if cancelled; nothing when it is answered already.
  void dismiss(std::uint64_t id);

  // Answers the newest open dialog (as its buttons do); false when none is open.
  bool answerNewest(bool confirmed);

  std::size_t openCount() const { return entries_.size(); }

  // Calls `listener` after a dialog opens or closes, for as long as the returned subscription
  // lives.
  Subscription listen(std::function<void()> listener);

 private:
  friend class DialogLayer;
  struct Entry {
    std::uint64_t id = 0;
    ConfirmOptions options;
    std::function<void(bool)> done;
  };
  void close(std::uint64_t id, bool confirmed);
  void notify();

  std::vector<std::unique_ptr<Entry>> entries_;
  std::uint64_t nextId_ = 1;
  ListenerList<> listeners_;
};

// Shows the dialogs `service` has open; render it once near the root.
VNode dialogLayer(DialogService& service);

// Asks the user through a confirmation dialog: true when confirmed. The
// dialog lasts no longer than the awaiting task: cancelled (its screen went
// away), the task takes the dialog with it. `service` must outlive the task.
Task<bool> confirm(DialogService& service, ConfirmOptions options);

}  // namespace qm::ui
