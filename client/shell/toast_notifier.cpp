/*
 * Adapts the notify helpers' notices to a ui::Toaster. toasterNotifier returns a lambda that moves
 * each notice's title, action and callback into ToastOptions, then shows the description with the
 * kind toastKindOf picks.
 */
#include "shell/toast_notifier.h"

#include <utility>

namespace qm::shell {
namespace {

ui::ToastKind toastKindOf(ToastVariant variant) {
  switch (variant) {
    case ToastVariant::kDestructive:
      return ui::ToastKind::kError;
    case ToastVariant::kWarning:
      return ui::ToastKind::kWarning;
    case ToastVariant::kInfo:
      return ui::ToastKind::kInfo;
    case ToastVariant::kDefault:
    case ToastVariant::kSuccess:
      break;
  }
  // Default and success both break out of the switch to reach this return, and so does any variant
  // value outside the listed cases.
  return ui::ToastKind::kSuccess;
}

}  // namespace

Notifier toasterNotifier(ui::Toaster& toaster) {
  return [&toaster](Notice notice) {
    ui::ToastOptions options;
    options.title = std::move(notice.title);
    options.actionLabel = std::move(notice.actionLabel);
    options.actionAriaLabel = std::move(notice.actionAriaLabel);
    options.onAction = std::move(notice.onAction);
    toaster.show(toastKindOf(notice.variant), std::move(notice.description), std::move(options));
  };
}

}  // namespace qm::shell
