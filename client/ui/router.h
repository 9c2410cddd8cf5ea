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

  std::string url() const { return toUrl(form_, current()); }
  std::size_t length() const { return entries_.size(); }
  // Simulates the user typing an address (in this history's form).
  void visitUrl(std::string_view url);

 private:
  RoutingForm form_;
  std::vector<std::string> entries_;
  std::size_t index_ = 0;
  std::function<void()> listener_;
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

  void navigate(const std::string& path);
  void replace(const std::string& path);
  void back();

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

 private:
  struct Entry {
    std::string pattern;
    Screen screen;
    Guard guard;
  };
  void resolve(int redirectsLeft);
  Route match(const std::string& fullPath, const Entry** entry) const;

  History& history_;
  std::vector<Entry> routes_;
  std::vector<Guard> guards_;
  Screen notFound_;
  Route current_;
  const Entry* currentEntry_ = nullptr;
  ListenerList<> listeners_;
};

// A component node that shows router.view() and re-renders on navigation.
VNode routerView(Router& router);

// An <a> whose href is `path` in the router's form; a plain click navigates
// without reloading (modified clicks keep the browser's behaviour).
VNode link(Router& router, std::string_view path, Props props, Children children);
VNode link(Router& router, std::string_view path, Props props, std::string_view label);

}  // namespace qm::ui
