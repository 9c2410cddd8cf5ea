#include "page/app.h"

#include "dev/gallery/gallery.h"
#include "foundation/auth/screens/auth_screens.h"
#include "foundation/build_settings.h"
#include "foundation/platform_screen.h"
#include "foundation/session_check_screen.h"
#include "printing/page/printer_settings_page.h"
#include "shell/merchant_routes.h"
#include "shell/page/shell_page.h"

namespace qm {
namespace {

using namespace ui;

VNode brandMark() {
  return img(
      {cls("qm-placeholder__logo"), attr("src", "/branding/qm-mark-blue.svg"), attr("alt", "")});
}

VNode startScreen(Router& router) {
  return el("main", {cls("qm-placeholder"), attr("data-screen", "start")},
            {section({cls("qm-card"), cls("qm-placeholder__card")},
                     {brandMark(), h1({cls("qm-placeholder__title")}, "Quillmart"),
                      p({cls("qm-placeholder__text")},
                        "The merchant application is being built. Its screens will appear here."),
                      link(router, "/settings/printer",
                           {cls("qm-button"), cls("qm-button--secondary")}, "Printer settings")})});
}

VNode notFoundScreen(Router& router) {
  return el("main", {cls("qm-not-found"), attr("data-screen", "not-found")},
            {section({cls("qm-not-found__card")},
                     {p({cls("qm-not-found__code"), attr("aria-hidden", "true")}, "404"),
                      h1({cls("qm-not-found__title")}, "Page not found"),
                      p({cls("qm-not-found__text")},
                        "The page you are looking for does not exist or has moved."),
                      link(router, "/", {cls("qm-button"), cls("qm-button--primary")},
                           "Go to the start")})});
}

// The build's web push key; none when the build carries no usable settings.
std::string buildPushPublicKey() {
  try {
    return loadBuildSettings().pushPublicKey;
  } catch (const BuildSettingsError&) {
    return {};
  }
}

}  // namespace

void addPageRoutes(Router& router, ShortcutRegistry& shortcuts) {
  router.add("/", [&router](const Route&) { return startScreen(router); });
  router.add("/settings/printer", [](const Route&) { return printing::printerSettingsScreen(); });
  addAuthRoutes(router);
  addGalleryRoute(router, &shortcuts);
  router.add("/dev/platform", [](const Route&) {
    return platformDevScreen({.pushPublicKey = buildPushPublicKey()});
  });
  router.add("/dev/session-check", [](const Route&) { return sessionCheckDevScreen(); });
  // The signed-in merchant application: every screen inside the frame, one frame per page.
  static shell::Shell merchantShell(router, shortcuts);
  merchantShell.setSeams(shell::pageShellSeams());
  shell::addMerchantRoutes(router, merchantShell);
  router.setNotFound([&router](const Route&) { return notFoundScreen(router); });
}

VNode pageRoot(Router& router) { return routerView(router); }

}  // namespace qm
