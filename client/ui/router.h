#pragma once

// Routing: which screen the address shows.
//
//   Router router(history);
//   router.add("/sales", [](const Route&) { return component<SalesList>(); });
//   router.add("/sales/:id", [](const Route& r) { return salesDetail(r.params.at("id")); },
//              requireSignedIn);
//   router.setNotFound([](const Route&) { return notFoundScreen(); });
//   ... routerView(router) ... link(router, "/sales", {}, "Sales") ...
//
// Paths are app paths ("/sales/7?tab=lines"). The History decides how they
// appear in the address bar: "#/sales/7" in hash form (desktop host) or
// "/sales/7" in path form (browser).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/listeners.h"
#include "ui/vnode.h"

namespace qm::ui {

enum class RoutingForm { kHash, kPath };

// Percent-decodes `text` ('+' is a space when `plusIsSpace`); malformed
// escapes are kept as they are.
std::string percentDecode(std::string_view text, bool plusIsSpace);
// Encodes everything but unreserved characters.
std::string percentEncode(std::string_view text);

// "?a=1&b=x%20y" or "a=1&b=x+y" -> {a: "1", b: "x y"}; the last of repeated
// keys wins; a key without '=' maps to "".
std::map<std::string, std::string> parseQuery(std::string_view query);

// A path as the address bar shows it in `form`, and back. fromUrl accepts a
// full location ("#/a?b=1" or "/a?b=1"); it returns "/" for an empty one.
std::string toUrl(RoutingForm form, std::string_view path);
std::string fromUrl(RoutingForm form, std::string_view url);

// The matched address.
struct Route {
  std::string path;                           // "/sales/7" (no query)
  std::string pattern;                        // "/sales/:id"; empty when nothing matched
  std::map<std::string, std::string> params;  // decoded; "*" holds a wildcard's rest
  std::map<std::string, std::string> query;
  std::string fullPath() const;  // path plus the original query
  std::string rawQuery;          // without '?'
};

// Matches `path` (no query) against `pattern`: segments match literally,
// ":name" takes one segment, a final "*" takes the rest. Trailing slashes are
// ignored. Returns the decoded params or nothing.
std::optional<std::map<std::string, std::string>> matchPattern(std::string_view pattern,
                                                               std::string_view path);

// The browser's session history, seen as app paths.
class History {
 public:
  virtual ~History() = default;
  virtual RoutingForm form() const = 0;
  // The current app path with query ("/sales/7?tab=lines").
  virtual std::string current() const = 0;
  virtual void push(const std::string& path) = 0;
  virtual void replace(const std::string& path) = 0;
  // Goes one entry back; the change is reported through the listener.
  virtual void back() = 0;
  // Called when the location changes by itself (back, forward, typed URL).
  virtual void setListener(std::function<void()> listener) = 0;
  // Asked when the page is about to unload (reload, closed tab, typed address in path form):
  // true makes the browser ask the person whether to leave.
  virtual void setUnloadCheck(std::function<bool()> unsaved) = 0;
};

// History kept in memory: native tests, and the starting point before a page
// history exists. url() shows the address as it would appear in `form`.
class MemoryHistory final : public History {
 public:
  explicit MemoryHistory(RoutingForm form, std::string initialPath = "/");
  RoutingForm form() const override { return form_; }
  std::string current() const override { return entries_[index_]; }
  void push(const std::string& path) override;
  void replace(const std::string& path) override;
  void back() override;
  void setListener(std::function<void()> listener) override { listener_ = std::move(listener); }
  void setUnloadCheck(std::function<bool()> unsaved) override { unloadCheck_ = std::move(unsaved); }

  std::string url() const { return toUrl(form_, current()); }
  // True when unloading the page now would make the browser ask first.
  bool unloadWouldAsk() const { return unloadCheck_ && unloadCheck_(); }
  std::size_t length() const { return entries_.size(); }
  // Simulates the user typing an address (in this history's form).
  void visitUrl(std::string_view url);

 private:
  RoutingForm form_;
  std::vector<std::string> entries_;
  std::size_t index_ = 0;
  std::function<void()> listener_;
  std::function<bool()> unloadCheck_;
};

// A guard decides whether a route may be shown: nothing to allow it, or a
// path to go to instead (replacing the current entry).
using Guard = std::function<std::optional<std::string>(const Route&)>;
using Screen = std::function<VNode(const Route&)>;

class Router {
 public:
  explicit Router(History& history);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Routes are tried in the order added; the first match wins.
  void add(std::string pattern, Screen screen, Guard guard = nullptr);
  // Guards run for every route (before the route's own guard).
  void addGuard(Guard guard);
  void setNotFound(Screen screen);
  // The patterns of every route, in the order they are tried.
  std::vector<std::string> patterns() const;

  // Resolves the history's current location now (call once routes are in).
  void start();

  // Moves to `path` as a new history entry. With unsaved work held, the leave question is
  // asked first and a "no" stays; so do back() and the browser's own moves (back, forward,
  // a typed address), whose address shows the screen still shown until the answer.
  void navigate(const std::string& path);
  // Moves to `path` in place of the current entry, without asking: redirects after sign-in,
  // sign-out and guards must not be held up by a question.
  void replace(const std::string& path);
  void back();

  // Unsaved work on the screen shown: while `unsaved` answers true, leaving asks first.
  // Held as long as the subscription lives.
  Subscription holdUnsavedWork(std::function<bool()> unsaved);
  // True while any held work is unsaved.
  bool hasUnsavedWork() const;
  // How the router asks whether to leave unsaved work: `ask` shows the question and calls
  // `answer(true)` to leave or `answer(false)` to stay. Without one, leaving goes ahead.
  using LeaveQuestion = std::function<void(std::function<void(bool leave)> answer)>;
  void setLeaveQuestion(LeaveQuestion ask) { leaveQuestion_ = std::move(ask); }

  // The route being shown (after guards and redirects).
  const Route& current() const { return current_; }
  // The screen for the current route (the not-found screen when none
  // matched; an empty node when there is none).
  VNode view() const;

  // Calls `listener` after every change of current(), for as long as the
  // returned subscription lives.
  Subscription listen(std::function<void()> listener);

  // The href a link to `path` carries in this history's form.
  std::string href(std::string_view path) const { return toUrl(history_.form(), path); }

  History& history() const { return history_; }

  // The element a route change moves the focus to: the new screen's heading (or its main
  // region). A screen binds it with ref(router.screenHeading()) and tabindex -1.
  ElementRef& screenHeading() { return screenHeading_; }

 private:
  struct Entry {
    std::string pattern;
    Screen screen;
    Guard guard;
  };
  void resolve(int redirectsLeft);
  void historyMoved();
  // Runs `leave` now, or once the person agreed to leave unsaved work.
  void leaveThen(std::function<void()> leave);
  Route match(const std::string& fullPath, const Entry** entry) const;

  History& history_;
  std::vector<Entry> routes_;
  std::vector<Guard> guards_;
  Screen notFound_;
  Route current_;
  const Entry* currentEntry_ = nullptr;
  ListenerList<> listeners_;
  // Shared with the subscriptions, which may outlive the router.
  std::shared_ptr<std::map<std::uint64_t, std::function<bool()>>> unsavedWork_;
  std::uint64_t nextWorkId_ = 0;
  LeaveQuestion leaveQuestion_;
  // Only the answer to the latest question counts.
  std::uint64_t questions_ = 0;
  ElementRef screenHeading_;
};

// A component node that shows router.view() and re-renders on navigation. After each route
// change (not the first screen) the focus goes to router.screenHeading() when a screen bound it.
VNode routerView(Router& router);
// The same, and a polite live region beside it reads the new screen's `title` after each route
// change, so that a screen reader says where the person arrived.
VNode routerView(Router& router, std::function<std::string(const Route&)> title);

// An <a> whose href is `path` in the router's form; a plain click navigates
// without reloading (modified clicks keep the browser's behaviour).
VNode link(Router& router, std::string_view path, Props props, Children children);
VNode link(Router& router, std::string_view path, Props props, std::string_view label);

}  // namespace qm::ui
