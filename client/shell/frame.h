#pragma once

// The frame every signed-in merchant screen sits in: the side navigation (collapsible to icons;
// a drawer on narrow windows), the top bar with the store switcher, the "Create" menu, the
// search button and the notification bell, the content area, the command palette and the
// frame's keyboard shortcuts. In the mobile shell a bottom navigation replaces the side one.
//
//   Shell shell(router, shortcuts);              // one per page, lives as long as the router
//   shell.setSeams({...});                       // record search, storefront, title, slots
//   router.add("/orders", [&](const Route& r) { return shell.frame(shellState(), screen(r)); });
//
// The frame shows what its ShellState says; whoever owns the person, the store and the
// permissions builds a new ShellState when they change, so the navigation follows at once.

#include <functional>
#include <memory>
#include <string>

#include "runtime/task.h"
#include "shell/navigation.h"
#include "shell/palette.h"
#include "shell/screen_table.h"
#include "ui/router.h"
#include "ui/shortcuts.h"
#include "ui/vnode.h"

namespace qm::shell {

// The person and store the frame is drawn for.
struct ShellState {
  PermissionSet permissions;
  NavigationFacts facts;
  std::string personName;
  std::string storeId;    // "" when no store is open
  std::string storeName;  // "" when no store is open

  bool operator==(const ShellState&) const = default;
};

// Where the frame's navigation is drawn.
enum class FrameLayout {
  kWindow,       // side navigation; narrow windows get the drawer and bottom bar by style
  kMobileShell,  // the mobile shell: bottom navigation, the rest in the drawer
};

// Reads how many notifications wait for the person in `storeId`; the bell asks again every
// `ShellSeams::bellPollMs` while it is shown. Throws on failure (the bell keeps its last count).
using UnreadCountSource = std::function<Task<int>(std::string storeId)>;

// What the frame reaches outside itself. Every member may be left empty.
struct ShellSeams {
  RecordSearch searchRecords;            // the palette's record search
  std::function<void()> openStorefront;  // the "Create" menu's storefront link
  std::function<void(const std::string&)> setWindowTitle;
  std::function<bool()> dialogOpen;          // a dialog of the page is open
  std::function<ui::VNode()> storeSwitcher;  // the top bar's store switcher
  UnreadCountSource unreadNotifications;     // the bell's polling seam
  double bellPollMs = 60000;
  std::string productName = "Quillmart";  // the window title without a store
  FrameLayout layout = FrameLayout::kWindow;
  // Starts the page's background work (the areas' workers) when a frame first mounts; what it
  // answers is kept, and the work with it, as long as the shell lives.
  std::function<std::shared_ptr<void>()> startBackgroundWork;
};

class Frame;

// The page's frame: its remembered choices (collapsed side navigation, its scroll position),
// the shortcuts it owns and the seams. Keep one for the page.
class Shell {
 public:
  Shell(ui::Router& router, ui::ShortcutRegistry& shortcuts);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();

  void setSeams(ShellSeams seams);
  const ShellSeams& seams() const { return seams_; }

  // The screen table the navigation and the titles are built from (which must outlive the
  // shell); an empty table until one is set.
  void setScreens(const ScreenTable& screens) { screens_ = &screens; }
  const ScreenTable& screens() const { return *screens_; }

  // The frame around `content` for `state`. Consecutive screens reuse the same frame, so its
  // open menus close and its choices stay across navigation.
  ui::VNode frame(const ShellState& state, ui::VNode content);

  // Marks `field` as the page's own search field, which "/" focuses; pass nullptr to clear.
  // A screen calls it when its search field mounts and clears it when it goes.
  void setPageSearch(const ui::ElementRef* field) { pageSearch_ = field; }

  ui::Router& router() const { return router_; }
  ui::ShortcutRegistry& shortcuts() const { return shortcuts_; }

  // True once the background work of the seams has been started (the first frame mounted).
  bool backgroundWorkStarted() const { return backgroundWorkStarted_; }

 private:
  friend class Frame;
  ui::Router& router_;
  ui::ShortcutRegistry& shortcuts_;
  ShellSeams seams_;
  const ScreenTable* screens_;
  const ui::ElementRef* pageSearch_ = nullptr;
  bool collapsed_ = false;
  double navigationScrollTop_ = 0;
  bool backgroundWorkStarted_ = false;
  std::shared_ptr<void> backgroundWork_;
};

// The content for a screen that is not built yet: its page title and a short note, inside the
// frame, so that no link in the navigation leads to a broken or blank page.
ui::VNode placeholderScreen(const std::string& title);

}  // namespace qm::shell
