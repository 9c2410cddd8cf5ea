#pragma once

// The foundation's side of the page (WebAssembly build only): the browser behind the
// foundation's seams.

#include "foundation/boot.h"
#include "foundation/mobile_shell.h"
#include "foundation/push.h"

namespace qm {

// Installs the browser's facilities (page_facilities.h), the mobile shell's bridge (its
// present() is false outside the shell, so it is installed everywhere) and the browser's push
// service. Call once, right after installPageRuntime(); later calls do nothing.
void installFoundationPage();

// The bridge over the page's kMobileShellGlobal object.
MobileShellBridge& pageMobileShellBridge();

// The browser's push service: the service worker "/sw.js", the Notification permission and
// the push manager.
BrowserPushService* pageBrowserPushService();

// The boot panel element "#qm-boot" of index.html.
BootPanel& pageBootPanel();

// Marks the page's root element with the platform (attribute data-qm-platform: "desktop",
// "mobile" or "browser") and, in the mobile shell, the class "qm-native".
void markPlatformOnDocument();

}  // namespace qm
