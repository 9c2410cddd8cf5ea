#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "core/event_loop.h"
#include "core/resources.h"

namespace qm {

// Called with the id of the item the person chose in a page menu.
using MenuChoice = std::function<void(const std::string& itemId)>;

// The program's icon in the system tray. It starts with the program's icon and its own menu
// ("Open Quillmart", "Quit"), which the platform draws and answers itself, so the person can
// always bring the window back and quit. Every call runs on the event loop.
class Tray {
 public:
  virtual ~Tray() = default;

  virtual void setTooltip(const std::string& text) = 0;
  virtual void setTitle(const std::string& text) = 0;
  virtual void setVisible(bool visible) = 0;

  // Shows `picture` in the tray, or the program's own icon when it is null.
  virtual void setIcon(const Image* picture) = 0;

  // Shows `items` as the tray's menu, in place of the one it shows now; `chosen` is called for
  // each item the person chooses while it is shown.
  virtual void showMenu(const std::vector<MenuItem>& items, MenuChoice chosen) = 0;

  // Gives the tray back the program's own menu.
  virtual void showProgramMenu() = 0;
};

// Opens page menus where the person is working.
class MenuPresenter {
 public:
  virtual ~MenuPresenter() = default;

  // Opens `items` at the pointer over the main window; `chosen` is called if the person chooses
  // an item before it closes.
  virtual void popUp(const std::vector<MenuItem>& items, MenuChoice chosen) = 0;
};

// menu.popup {rid}, tray.setMenu {rid?}, tray.setIcon {rid?}, tray.setTooltip {tooltip?},
// tray.setTitle {title?} and tray.setVisible {visible?} over `tray` and `menus`, with the menus and
// images of `resources`. An item chosen in a page menu reaches the page as the event
// "menu:item-activated" {menu: <rid>, id: <item id>}. A page menu on the tray is shown again
// whenever the page changes it; without a rid the tray gets back its own menu or icon. An unknown
// rid rejects the call and leaves the tray as it was.
void registerTrayCommands(BridgeDispatcher& dispatcher, ResourceTable& resources, Tray& tray,
                          MenuPresenter& menus, EmitEvent emit);

}  // namespace qm
