/*
 * Draws the application frame around each screen. Shell holds the router, the shortcut registry,
 * the seams, the screen table, and per-page state that outlives frames: sidebar collapse,
 * navigation scroll, and the background-work flag. Shell::frame wraps content in a Frame, which
 * rebuilds the navigation from screens, permissions and facts on every render. Frame draws the
 * sidebar, top bar, content and bottom bar, plus the drawer and the command palette when open. On
 * mount it starts background work once per page, listens to route changes and registers the
 * shortcuts. NotificationBell polls unread counts; CommandPalette ranks destinations locally and
 * searches records after a pause, dropping stale results by generation.
 */
#include "shell/frame.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "foundation/auth/auth_context.h"
#include "foundation/backend/errors.h"
#include "runtime/event_loop.h"
#include "shell/page_title.h"
#include "shell/shell_keys.h"
#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/icon.h"
#include "ui/renderer.h"
#include "ui/widgets/modal.h"

namespace qm::shell {

using namespace ui;

namespace {

// Used as the palette field's label and placeholder, the dialog title, and the search button's
// label.
constexpr std::string_view kPaletteTitle = "Search pages, records and actions";
// Links in the bottom bar before "More".
constexpr std::size_t kBottomItems = 4;

// Exact full-path match, or, for a target without a query, the same path while the current route
// has none. Example: "/orders" is active at "/orders" but not at "/orders?status=open".
bool isActive(const Router& router, std::string_view to) {
  const Route& current = router.current();
  if (current.fullPath() == to) return true;
  return to.find('?') == std::string_view::npos && current.path == to && current.rawQuery.empty();
}

// A link of the navigation; an item without an icon of its own (a sub-link, an integration
// section) shows a dot.
VNode navigationLink(Router& router, const std::string& name, const std::string& to,
                     std::string_view iconName, std::string_view extraClass = {}) {
  // The extra class is added only when given; the active test feeds both the class and
  // aria-current.
  return li({cls("qm-shell__item")},
            {link(router, to,
                  {cls("qm-shell__link"), when(!extraClass.empty(), cls(extraClass)),
                   cls("qm-shell__link--active", isActive(router, to)),
                   ariaCurrent(isActive(router, to)), attr("title", name)},
                  {span({cls("qm-shell__icon"), ariaHidden(true)},
                        {icon(iconName.empty() ? "point" : iconName)}),
                   span({cls("qm-shell__label")}, name)})});
}

Children itemLinks(Router& router, const std::vector<NavigationItem>& items) {
  Children links;
  for (const auto& entry : items) {
    // Keyed by target. Sub-links follow their parent without an icon, so they show the dot.
    links.push_back(navigationLink(router, entry.name, entry.to, entry.icon).withKey(entry.to));
    for (const auto& sub : entry.links)
      links.push_back(
          navigationLink(router, sub.name, sub.to, {}, "qm-shell__link--sub").withKey(sub.to));
  }
  return links;
}

// The navigation tree: the top list, then the groups under their sections.
VNode navigationTree(Router& router, const Navigation& navigation) {
  Children parts;
  parts.push_back(
      ul({cls("qm-shell__list"), attr("data-nav", "top")}, itemLinks(router, navigation.top)));
  // Fixed section order; groups whose section is none of these three are not drawn.
  for (std::string_view section : {"Commerce", "Grow", "Store"}) {
    Children groups;
    for (const auto& group : navigation.groups) {
      if (group.section != section) continue;
      groups.push_back(
          div({cls("qm-shell__group"), attr("data-group", group.name), key(group.name)},
              {h3({cls("qm-shell__group-title")}, group.name),
               ul({cls("qm-shell__list")}, itemLinks(router, group.items))}));
    }
    // A section with no groups gets no title either; the title is inserted ahead of its groups.
    if (groups.empty()) continue;
    groups.insert(groups.begin(), p({cls("qm-shell__section-title")}, section));
    parts.push_back(div({cls("qm-shell__section"), attr("data-section", section), key(section)},
                        std::move(groups)));
  }
  return fragment(std::move(parts));
}

// ---- The notification bell ----

struct BellProps {
  UnreadCountSource unread;
  std::string storeId;
  // Default poll interval is 60 seconds.
  double pollMs = 60000;
};

class NotificationBell final : public Component<BellProps> {
 public:
  using Component::Component;

  VNode render() override {
    const std::string label =
        unread_ > 0 ? "Notifications, " + std::to_string(unread_) + " unread" : "Notifications";
    return button(
        {cls("qm-button"), cls("qm-button--ghost"), cls("qm-shell__bell"), ariaLabel(label),
         attr("type", "button")},
        {icon("bell"), when(unread_ > 0, span({cls("qm-shell__badge")}, std::to_string(unread_)))});
  }

 protected:
  void onMount() override {
    // Polls only with a source and a store. A store change gives the bell a new key ("bell:" +
    // id), so a fresh bell polls the new store.
    if (props().unread && !props().storeId.empty()) spawn(poll(this));
  }

 private:
  static Task<void> poll(NotificationBell* self) {
    // Bounded by the component's life: unmounting cancels the sleep.
    while (true) {
      try {
        // The source is copied out of props before the await, so the callable stays alive while
        // the read is pending.
        const UnreadCountSource source = self->props().unread;
        const int count = co_await source(self->props().storeId);
        // Negative counts are clamped to zero, which hides the badge.
        self->unread_ = std::max(0, count);
        self->invalidate();
      } catch (const std::exception&) {
        // A failed read keeps the last count; the next poll tries again.
      }
      co_await sleepFor(self->props().pollMs);
    }
  }

  int unread_ = 0;
};

// ---- The command palette ----

struct PaletteProps {
  std::vector<PaletteDestination> destinations;
  std::string storeId;
  RecordSearch search;
  std::function<void(const std::string&)> choose;
  // Ctrl+K / Cmd+K in the field: the page's shortcuts are off under the palette's dialog.
  std::function<void()> close;
};

class CommandPalette final : public Component<PaletteProps> {
 public:
  using Component::Component;

  VNode render() override {
    // Ranked afresh from the current query on every render.
    const auto ranked = rankDestinations(props().destinations, query_);
    Children body;
    body.push_back(input({ref(field_), cls("qm-input"), cls("qm-palette__query"),
                          attr("type", "search"), ariaLabel(kPaletteTitle),
                          attr("placeholder", kPaletteTitle), attr("autocomplete", "off"),
                          value(query_), onInput([this](Event& event) { typed(event.value); }),
                          onKeyDown([this, first = firstTarget(ranked)](Event& event) {
                            if (event.key == "Enter" && !first.empty()) {
                              event.preventDefault();
                              props().choose(first);
                            } else if ((event.key == "k" || event.key == "K") &&
                                       (event.ctrlKey || event.metaKey) && !event.altKey) {
                              event.preventDefault();
                              props().close();
                            }
                          })}));

    // Groups appear in the order their first destination ranks.
    std::vector<std::string> groupOrder;
    for (const auto& destination : ranked) {
      if (std::find(groupOrder.begin(), groupOrder.end(), destination.group) == groupOrder.end())
        groupOrder.push_back(destination.group);
    }
    for (const auto& group : groupOrder) {
      Children entries;
      for (const auto& destination : ranked) {
        if (destination.group == group)
          entries.push_back(entry(destination.label, "", destination.to));
      }
      body.push_back(resultGroup(group, std::move(entries)));
    }
    // Record hits are shown in this fixed group order; hits in any other group are not drawn, and
    // empty groups are skipped.
    for (std::string_view group : {"Orders", "Products", "Customers"}) {
      Children entries;
      for (const auto& hit : hits_) {
        if (hit.group == group) entries.push_back(entry(hit.label, hit.detail, hit.to));
      }
      if (!entries.empty())
        body.push_back(
            resultGroup(std::string("Records · ") + std::string(group), std::move(entries)));
    }
    Children status;
    if (searching_) status.push_back(p({cls("qm-palette__status")}, "Searching…"));
    if (error_) {
      status.push_back(div({cls("qm-palette__error"), role("alert")},
                           {strong({}, "Could not search your records"), p({}, *error_)}));
    }
    // "Nothing matches" appears only when idle, with no results and no error.
    if (ranked.empty() && hits_.empty() && !searching_ && !error_)
      status.push_back(p({cls("qm-palette__status")}, "Nothing matches that. Try another word."));
    // Status lines sit in a polite live region, so searching, errors and no-match messages are
    // announced.
    body.push_back(liveRegion(Politeness::kPolite, std::move(status), {cls("qm-palette__live")}));
    return div({cls("qm-palette")}, std::move(body));
  }

 protected:
  // Puts the caret in the query field once the palette first renders.
  void onMount() override { focusAfterRender(field_); }

 private:
  static std::string firstTarget(const std::vector<PaletteDestination>& ranked) {
    return ranked.empty() ? std::string() : ranked.front().to;
  }

  VNode entry(const std::string& label, const std::string& detail, const std::string& to) {
    // Key joins target and label, so two entries to the same target stay distinct.
    return li({key(to + "|" + label)},
              {button({cls("qm-palette__entry"), attr("type", "button"),
                       onClick([this, to](Event&) { props().choose(to); })},
                      {span({cls("qm-palette__label")}, label),
                       when(!detail.empty(), span({cls("qm-palette__detail")}, detail))})});
  }

  static VNode resultGroup(const std::string& name, Children entries) {
    return section({cls("qm-palette__group"), attr("data-group", name), key(name)},
                   {h3({cls("qm-palette__group-title")}, name),
                    ul({cls("qm-palette__list")}, std::move(entries))});
  }

  void typed(std::string text) {
    query_ = std::move(text);
    // The bumped generation makes any pending searchAfterPause task stop at its next check.
    ++generation_;
    hits_.clear();
    error_.reset();
    // Old hits, errors and the searching line are cleared at once. A new search starts only for a
    // non-empty term with a search function and a store.
    searching_ = false;
    const std::string term = recordSearchTerm(query_);
    if (!term.empty() && props().search && !props().storeId.empty())
      spawn(searchAfterPause(this, generation_, term));
    invalidate();
  }

  // Searches once the text has been still for 250 ms; a newer keystroke makes this one moot.
  static Task<void> searchAfterPause(CommandPalette* self, std::uint64_t generation,
                                     std::string term) {
    co_await sleepFor(250);
    // Example: typing "ab", then "abc" within 250 ms. The first task wakes to generation 2, not 1,
    // and ends without searching.
    if (self->generation_ != generation) co_return;
    self->searching_ = true;
    self->invalidate();
    std::optional<RecordRows> rows;
    std::optional<std::string> failure;
    try {
      const RecordSearch search = self->props().search;
      rows = co_await search(self->props().storeId, term);
    } catch (...) {
      failure = errorMessage(std::current_exception(), "Could not search your records");
    }
    // A reply that arrives after a newer keystroke is dropped, leaving the newer task's state
    // untouched.
    if (self->generation_ != generation) co_return;
    self->searching_ = false;
    // On failure hits stay empty, since typed cleared them, and error_ carries the message.
    if (rows) self->hits_ = recordHits(*rows);
    self->error_ = failure;
    self->invalidate();
  }

  std::string query_;
  std::uint64_t generation_ = 0;
  bool searching_ = false;
  std::optional<std::string> error_;
  std::vector<RecordHit> hits_;
  ElementRef field_;
};

}  // namespace

// ---- The frame ----

struct FrameProps {
  // Dereferenced in every render and hook, so it must point at a live Shell.
  Shell* shell = nullptr;
  ShellState state;
  VNode content;
};

class Frame final : public Component<FrameProps> {
 public:
  using Component::Component;

  VNode render() override {
    Shell& shell = *props().shell;
    Router& router = shell.router_;
    const ShellState& state = props().state;
    // Navigation is rebuilt on every render, so permission or fact changes show on the next
    // render.
    const Navigation navigation = buildNavigation(shell.screens(), state.permissions, state.facts);
    const bool mobile = shell.seams_.layout == FrameLayout::kMobileShell;

    Children frame;
    frame.push_back(sidebar(shell, navigation));
    frame.push_back(
        div({cls("qm-shell__main")},
            {topBar(shell, state, navigation),
             el("main", {cls("qm-shell__content"), attr("id", "qm-content")}, {props().content})}));
    // The bottom bar is always in the tree; the mobile class on the root is the only layout switch
    // here.
    frame.push_back(bottomNavigation(router, navigation));
    if (drawerOpen_) {
      frame.push_back(
          sheet({.title = "Navigation",
                 .body = {nav({cls("qm-shell__drawer-nav"), ariaLabel("Drawer navigation")},
                              {navigationTree(router, navigation)})},
                 .onClose = [this] { closeDrawer(); },
                 .kind = ModalKind::kSheet,
                 .side = SheetSide::kLeft}));
    }
    if (paletteOpen_) frame.push_back(palette(shell, state, navigation));
    return div({cls("qm-shell"), cls("qm-shell--collapsed", shell.collapsed_),
                cls("qm-shell--mobile", mobile), attr("data-screen", "shell")},
               std::move(frame));
  }

 protected:
  void onMount() override {
    Shell& shell = *props().shell;
    // Once per page: frames come and go with the screens, the work keeps its own rhythm.
    if (!shell.backgroundWorkStarted_ && shell.seams_.startBackgroundWork) {
      // The flag is set before starting, and the handle kept on Shell outlives this frame.
      shell.backgroundWorkStarted_ = true;
      shell.backgroundWork_ = shell.seams_.startBackgroundWork();
    }
    routerListening_ = shell.router_.listen([this] {
      // Every route change closes the drawer and the menus.
      drawerOpen_ = false;
      createOpen_ = false;
      paletteOpen_ = false;
      publishTitle();
      invalidate();
    });
    // The palette's own key closes it again: it works over the palette's dialog.
    ShortcutOptions typing{.whileTyping = true,
                           .overDialogs = true,
                           .description = "Search pages, records and actions"};
    shortcuts_.emplace_back(
        shell.shortcuts_, "Mod+K", [this] { togglePalette(); }, typing);
    // Single keys are handed to the key sequence, which decides what a press or pair of presses
    // means.
    for (const char* key : {"g", "o", "p", "c", "/"}) {
      shortcuts_.emplace_back(shell.shortcuts_, key, [this, key] { shellKey(key); });
    }
    // Restores the scroll that rememberScroll saved on Shell, so a remounted frame resumes its
    // sidebar position; only when the ref is bound and the value is positive.
    if (navigation_ && shell.navigationScrollTop_ > 0)
      renderer().dom().setScrollTop(navigation_.node, shell.navigationScrollTop_);
    publishTitle();
  }

  void onUpdate() override { publishTitle(); }

  void onUnmount() override {
    // Both hold callbacks that capture `this`, so they are released before the frame goes.
    routerListening_.reset();
    shortcuts_.clear();
  }

 private:
  VNode sidebar(Shell& shell, const Navigation& navigation) {
    // Collapse state lives on Shell, so it survives frames being replaced.
    const bool collapsed = shell.collapsed_;
    return aside(
        {cls("qm-shell__sidebar")},
        {div({cls("qm-shell__brand")},
             {span({cls("qm-shell__brand-name")}, shell.seams_.productName),
              button({cls("qm-button"), cls("qm-button--ghost"), cls("qm-shell__collapse"),
                      attr("type", "button"),
                      ariaLabel(collapsed ? "Expand navigation" : "Collapse navigation"),
                      ariaPressed(collapsed), onClick([this](Event&) { toggleCollapsed(); })},
                     {icon(collapsed ? "chevrons-right" : "chevrons-left")})}),
         nav({ref(navigation_), cls("qm-shell__nav"), ariaLabel("Main navigation"),
              onScroll([this](Event&) { rememberScroll(); })},
             {navigationTree(shell.router_, navigation)})});
  }

  VNode topBar(Shell& shell, const ShellState& state, const Navigation&) {
    // The create menu holds only entries the permissions and facts allow.
    const auto entries = createEntries(shell.screens(), state.permissions, state.facts);
    Children create;
    create.push_back(
        button({cls("qm-button"), cls("qm-button--primary"), cls("qm-shell__create"),
                attr("type", "button"), attr("aria-haspopup", "menu"), ariaExpanded(createOpen_),
                onClick([this](Event&) { setCreateOpen(!createOpen_); })},
               "Create"));
    // The menu exists only while open, and Escape inside it closes it.
    if (createOpen_) {
      Children items;
      for (const auto& entry : entries) {
        items.push_back(li({role("none"), key(entry.label)},
                           {button({cls("qm-menu__item"), role("menuitem"), attr("type", "button"),
                                    onClick([this, entry](Event&) { chooseCreate(entry); })},
                                   entry.label)}));
      }
      create.push_back(ul({cls("qm-menu"), cls("qm-shell__create-menu"), role("menu"),
                           ariaLabel("Create"), onKeyDown([this](Event& event) {
                             if (event.key != "Escape") return;
                             event.preventDefault();
                             setCreateOpen(false);
                           })},
                          std::move(items)));
    }
    return header(
        {cls("qm-shell__topbar")},
        {button({cls("qm-button"), cls("qm-button--ghost"), cls("qm-shell__menu-button"),
                 attr("type", "button"), ariaLabel("Open navigation"), ariaExpanded(drawerOpen_),
                 onClick([this](Event&) { openDrawer(); })},
                {icon("menu-2")}),
         // A route change moves the focus here (the router view does it).
         h1({cls("qm-shell__title"), ref(shell.router_.screenHeading()), attr("tabindex", "-1")},
            shell.screens().titleFor(shell.router_.current().fullPath())),
         div({cls("qm-shell__switcher")},
             {shell.seams_.storeSwitcher ? shell.seams_.storeSwitcher() : VNode()}),
         div({cls("qm-shell__create-wrap")}, std::move(create)),
         button({cls("qm-button"), cls("qm-button--secondary"), cls("qm-shell__search"),
                 attr("type", "button"), ariaLabel(kPaletteTitle),
                 onClick([this](Event&) { togglePalette(); })},
                {span({}, "Search"), el("kbd", {cls("qm-shell__kbd")}, "Ctrl K")}),
         component<NotificationBell>(
             BellProps{shell.seams_.unreadNotifications, state.storeId, shell.seams_.bellPollMs})
             .withKey("bell:" + state.storeId),
         button({cls("qm-button"), cls("qm-button--ghost"), cls("qm-shell__logout"),
                 attr("type", "button"), onClick([this](Event&) { logOut(); })},
                "Log out")});
  }

  // The bottom bar: the first screens of the navigation and "More", which opens the drawer.
  VNode bottomNavigation(Router& router, const Navigation& navigation) {
    Children links;
    // Candidates come in navigation order, top items first and then each group's items.
    std::vector<const NavigationItem*> candidates;
    for (const auto& entry : navigation.top) candidates.push_back(&entry);
    for (const auto& group : navigation.groups) {
      for (const auto& entry : group.items) candidates.push_back(&entry);
    }
    for (const auto* entry : candidates) {
      if (links.size() == kBottomItems) break;
      // Targets with a query string are skipped. Example: top ["/sales", "/orders?x"] followed by
      // group items gives "/sales" and the next three plain targets.
      if (entry->to.find('?') != std::string::npos) continue;
      links.push_back(
          navigationLink(router, entry->name, entry->to, entry->icon).withKey(entry->to));
    }
    links.push_back(li({cls("qm-shell__item"), key("more")},
                       {button({cls("qm-shell__link"), attr("type", "button"), ariaLabel("More"),
                                onClick([this](Event&) { openDrawer(); })},
                               {span({cls("qm-shell__icon"), ariaHidden(true)}, {icon("dots")}),
                                span({cls("qm-shell__label")}, "More")})}));
    return nav({cls("qm-shell__bottom"), ariaLabel("Bottom navigation")},
               {ul({cls("qm-shell__bottom-list")}, std::move(links))});
  }

  VNode palette(Shell& shell, const ShellState& state, const Navigation& navigation) {
    // Create actions are appended after the navigation destinations, so ties rank pages first.
    auto destinations = paletteDestinations(navigation, state.permissions, state.facts);
    const auto actions =
        paletteActions(createEntries(shell.screens(), state.permissions, state.facts));
    destinations.insert(destinations.end(), actions.begin(), actions.end());
    PaletteProps paletteProps{std::move(destinations), state.storeId, shell.seams_.searchRecords,
                              [this](const std::string& to) { go(to); },
                              [this] { setPaletteOpen(false); }};
    return modalDialog({.title = std::string(kPaletteTitle),
                        .body = {component<CommandPalette>(std::move(paletteProps))},
                        .onClose = [this] { setPaletteOpen(false); },
                        .size = DialogSize::kLarge});
  }

  void shellKey(std::string_view key) {
    const Shell& shell = *props().shell;
    // A drawer, the palette or the page's own dialog counts as an open dialog for the sequence.
    const bool dialogOpen =
        paletteOpen_ || drawerOpen_ || (shell.seams_.dialogOpen && shell.seams_.dialogOpen());
    // The registry only offers keys without Ctrl, Cmd or Alt, outside text fields and not taken
    // by another handler; the rest of the rules are the sequence's.
    const ShellCommand command = sequence_.press(
        ShellKeyPress{.key = std::string(key), .dialogOpen = dialogOpen}, loop().now());
    // A command becomes a route, the create menu or page-search focus; any other command does
    // nothing.
    if (auto route = routeOf(command)) {
      props().shell->router_.navigate(*route);
    } else if (command == ShellCommand::kOpenCreateMenu) {
      setCreateOpen(true);
    } else if (command == ShellCommand::kFocusPageSearch) {
      // The page may have no search field, or one not yet bound to a node.
      if (const auto* field = props().shell->pageSearch_; field && *field)
        renderer().dom().focus(field->node);
    }
  }

  void go(const std::string& to) {
    setPaletteOpen(false);
    // Choosing an empty target just closes the palette.
    if (!to.empty()) props().shell->router_.navigate(to);
  }

  void chooseCreate(const CreateEntry& entry) {
    setCreateOpen(false);
    // Storefront entries open the storefront through the seam instead of navigating, and do
    // nothing without it.
    if (entry.opensStorefront) {
      if (props().shell->seams_.openStorefront) props().shell->seams_.openStorefront();
      return;
    }
    props().shell->router_.navigate(entry.to);
  }

  // Signing out ends the session everywhere and goes to the sign-in screen by itself; it never
  // fails, so nothing is left to show here.
  void logOut() { spawn(auth().logout()); }

  void togglePalette() { setPaletteOpen(!paletteOpen_); }
  void setPaletteOpen(bool open) {
    paletteOpen_ = open;
    // Opening the palette closes the create menu; closing it leaves the menu alone.
    if (open) createOpen_ = false;
    invalidate();
  }
  void setCreateOpen(bool open) {
    createOpen_ = open;
    invalidate();
  }
  void openDrawer() {
    drawerOpen_ = true;
    invalidate();
  }
  void closeDrawer() {
    drawerOpen_ = false;
    invalidate();
  }
  void toggleCollapsed() {
    // Stored on Shell so the next frame keeps it.
    props().shell->collapsed_ = !props().shell->collapsed_;
    invalidate();
  }
  void rememberScroll() {
    // Saves the sidebar's scroll on Shell for the restore in onMount.
    if (navigation_)
      props().shell->navigationScrollTop_ = renderer().dom().scrollMetrics(navigation_.node).top;
  }

  void publishTitle() {
    const Shell& shell = *props().shell;
    if (!shell.seams_.setWindowTitle) return;
    const std::string title =
        windowTitle(shell.screens().titleFor(shell.router_.current().fullPath()),
                    props().state.storeName, shell.seams_.productName);
    // Runs after every update, so the seam is called only when the composed title actually
    // changes.
    if (title == publishedTitle_) return;
    publishedTitle_ = title;
    shell.seams_.setWindowTitle(title);
  }

  bool drawerOpen_ = false;
  bool createOpen_ = false;
  bool paletteOpen_ = false;
  // Keeps state between presses; each press carries the loop's current time.
  ShellKeySequence sequence_;
  std::vector<ScopedShortcut> shortcuts_;
  Subscription routerListening_;
  ElementRef navigation_;
  std::string publishedTitle_;
};

Shell::Shell(Router& router, ShortcutRegistry& shortcuts) : router_(router), shortcuts_(shortcuts) {
  // The shell sits below the areas, so it cannot know their screens: until the page hands it
  // its table, the frame has no navigation and titles come from the path.
  static const ScreenTable noScreens;
  // A static empty table, so screens_ is never null before the page installs its own.
  screens_ = &noScreens;
}

Shell::~Shell() = default;

void Shell::setSeams(ShellSeams seams) { seams_ = std::move(seams); }

VNode Shell::frame(const ShellState& state, VNode content) {
  // Each call makes a new Frame node carrying this Shell, the state and the content.
  return component<Frame>(FrameProps{this, state, std::move(content)});
}

VNode placeholderScreen(const std::string& title) {
  // Generic card for a screen that is not built yet, titled with the given name.
  return section({cls("qm-card"), cls("qm-shell__placeholder"), attr("data-screen", "placeholder")},
                 {h2({cls("qm-shell__placeholder-title")}, title),
                  p({cls("qm-shell__placeholder-text")},
                    title + " is not available yet. This screen is still being built; everything "
                            "else in the navigation keeps working.")});
}

}  // namespace qm::shell
