/*
 * Registers the page-menu and tray commands and keeps the tray's page menu current. A shared id,
 * trayMenuId, records which page menu the tray shows (0 for the program's own); tray.setMenu
 * writes it, and the resource table's onMenuChanged hook reads it to redraw that menu after the
 * page changes it. Every menu shown gets a choice callback from reportChoice that emits the chosen
 * item to the page.
 */
#include "core/tray.h"

namespace qm {
namespace {

using json = nlohmann::ordered_json;

// The page hears of a chosen item by the menu's rid and the item's id.
MenuChoice reportChoice(const EmitEvent& emit, ResourceTable::Id menuId) {
  // The closure holds its own copies of emit and the menu id, so it stays usable after the command
  // that built it has answered.
  return [emit, menuId](const std::string& itemId) {
    emit("menu:item-activated", json{{"menu", menuId}, {"id", itemId}});
  };
}

}  // namespace

void registerTrayCommands(BridgeDispatcher& dispatcher, ResourceTable& resources, Tray& tray,
                          MenuPresenter& menus, EmitEvent emit) {
  // The page menu the tray shows (0: the program's own), shared by the commands below.
  auto trayMenuId = std::make_shared<ResourceTable::Id>(0);
  // Assigning onMenuChanged replaces any handler set before; changes to menus the tray is not
  // showing are ignored.
  resources.onMenuChanged = [&resources, &tray, emit, trayMenuId](ResourceTable::Id id) {
    if (id == *trayMenuId) tray.showMenu(resources.menu(id).items, reportChoice(emit, id));
  };
  dispatcher.onSync("menu.popup", [&resources, &menus, emit](const CommandArgs& args) {
    const ResourceTable::Id id = args.integer("rid");
    menus.popUp(resources.menu(id).items, reportChoice(emit, id));
    return json(nullptr);
  });
  dispatcher.onSync("tray.setMenu", [&resources, &tray, emit, trayMenuId](const CommandArgs& args) {
    if (!args.has("rid")) {
      *trayMenuId = 0;
      tray.showProgramMenu();
      return json(nullptr);
    }
    const ResourceTable::Id id = args.integer("rid");
    // The menu is looked up and shown before the id is stored, so an unknown rid fails here and
    // leaves both the tray and trayMenuId unchanged.
    tray.showMenu(resources.menu(id).items, reportChoice(emit, id));
    *trayMenuId = id;
    return json(nullptr);
  });
  dispatcher.onSync("tray.setIcon", [&resources, &tray](const CommandArgs& args) {
    tray.setIcon(args.has("rid") ? &resources.image(args.integer("rid")) : nullptr);
    return json(nullptr);
  });
  dispatcher.onSync("tray.setTooltip", [&tray](const CommandArgs& args) {
    tray.setTooltip(args.optionalString("tooltip").value_or(""));
    return json(nullptr);
  });
  dispatcher.onSync("tray.setTitle", [&tray](const CommandArgs& args) {
    tray.setTitle(args.optionalString("title").value_or(""));
    return json(nullptr);
  });
  dispatcher.onSync("tray.setVisible", [&tray](const CommandArgs& args) {
    tray.setVisible(args.optionalBoolean("visible").value_or(true));
    return json(nullptr);
  });
}

}  // namespace qm
