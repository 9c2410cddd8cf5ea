/*
 * Assembles the page's screen table from every area's entries and wires it into the router and the
 * root view. The merchant entries come from addMerchantScreens, which serves both the full table
 * and merchantScreenTable, built once. addPageRoutes turns the table into routes plus a not-found
 * screen; pageRoot renders the routed screen and titles each route from the same table.
 */
#include "page/app.h"

#include <memory>
#include <utility>

#include "accounting/accounting_screens.h"
#include "accounting/accounting_worker.h"
#include "auth/auth_screens.h"
#include "catalog/catalog_screens.h"
#include "customers/customers_screens.h"
#include "dev/gallery/gallery.h"
#include "dev/platform/dev_screens.h"
#include "pos/pos_screens.h"
#include "sales/sales_screens.h"
#include "settings/settings_screens.h"
#include "shell/merchant_routes.h"
#include "shell/merchant_screens.h"
#include "ui/widgets/leave_question.h"

namespace qm {
namespace {

using namespace ui;

constexpr std::string_view kNotFoundTitle = "Page not found";

// The heading is bound to router.screenHeading() and given tabindex -1, so script can move focus
// to it though it is not in the tab order.
VNode notFoundScreen(Router& router) {
  return el(
      "main", {cls("qm-not-found"), attr("data-screen", "not-found")},
      {section(
          {cls("qm-not-found__card")},
          {p({cls("qm-not-found__code"), attr("aria-hidden", "true")}, "404"),
           h1({cls("qm-not-found__title"), ref(router.screenHeading()), attr("tabindex", "-1")},
              "Page not found"),
           p({cls("qm-not-found__text")},
             "The page you are looking for does not exist or has moved."),
           link(router, "/", {cls("qm-button"), cls("qm-button--primary")}, "Go to the start")})});
}

}  // namespace

// Answers the worker as shared_ptr<void>, so the caller holds its lifetime without seeing its
// type; the worker lives until the last copy is dropped.
std::shared_ptr<void> startPageBackgroundWork() {
  auto worker = std::make_shared<accounting::AccountingWorker>();
  worker->start();
  return worker;
}

void addMerchantScreens(shell::ScreenTable& table) {
  table.add(shell::dashboardScreenEntries());
  table.add(posScreenEntries());
  table.add(salesScreenEntries());
  table.add(catalogScreenEntries());
  table.add(customersScreenEntries());
  table.add(accountingScreenEntries());
  table.add(shell::upcomingScreenEntries());
}

const shell::ScreenTable& merchantScreenTable() {
  // A static local set from a lambda: the table is built on the first call and reused afterwards.
  static const shell::ScreenTable table = [] {
    shell::ScreenTable made;
    addMerchantScreens(made);
    return made;
  }();
  return table;
}

shell::ScreenTable pageScreenTable(Router& router, ShortcutRegistry& shortcuts,
                                   PageScreens screens) {
  shell::ScreenTable table;
  table.add(authScreenEntries(router));
  addMerchantScreens(table);
  // The printer screen without sign-in at a development address, for the host's printing test
  // and a developer at a printer; the product never links to it.
  table.add({shell::ScreenEntry{
      .pattern = "/dev/printer",
      .access = shell::ScreenAccess::kPublic,
      .inFrame = false,
      .title = "Printer check",
      .render = [printer = screens.printerSettings](const Route&) { return printer(); }}});
  table.add(settingsScreenEntries(std::move(screens.printerSettings)));
  table.add(devPlatformScreenEntries(std::move(screens.pushPublicKey)));
  // The gallery's render function holds shortcuts and router by reference, so both must outlive
  // the table.
  table.add({shell::ScreenEntry{.pattern = kGalleryPath,
                                .access = shell::ScreenAccess::kPublic,
                                .inFrame = false,
                                .title = "Gallery",
                                .render = [&shortcuts, &router](const Route&) {
                                  return galleryScreen(&shortcuts, &router);
                                }}});
  return table;
}

void addPageRoutes(Router& router, shell::Shell& shell, const shell::ScreenTable& table) {
  shell::addScreenRoutes(router, shell, table);
  router.setNotFound([&router](const Route&) { return notFoundScreen(router); });
}

VNode pageRoot(Router& router, const shell::ScreenTable& table) {
  auto title = [&table](const Route& route) {
    // A route with an empty pattern matched no entry (the not-found screen), so it is titled "Page
    // not found" instead of being looked up.
    return route.pattern.empty() ? std::string(kNotFoundTitle) : table.titleFor(route.fullPath());
  };
  return fragment({routerView(router, std::move(title)), leaveQuestion(router)});
}

}  // namespace qm
