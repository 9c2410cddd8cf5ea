#pragma once

// The notify helpers' toasts on the page's toaster.
//
//   installNotifier(toasterNotifier(page.toaster));

#include "foundation/notify.h"
#include "ui/widgets/toast.h"

namespace qm::shell {

// A notifier that shows every notice on `toaster` (which must outlive it): destructive as an
// error, warning and information as themselves, default and success as success.
Notifier toasterNotifier(ui::Toaster& toaster);

}  // namespace qm::shell
