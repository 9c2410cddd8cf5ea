/*
 * Maps app paths to screens. A Router resolves the History's current location: it splits off the
 * query, tries the routes in the order added with matchPattern, runs the global guards and then
 * the route's own guard, and follows redirects by replacing the entry a bounded number of times.
 * Moves made through navigate or through the history go via leaveThen, which asks the leave
 * question while any held unsaved work reports true; only the answer to the newest question takes
 * effect. Listeners are notified after each resolve, and RouterView uses that to re-render, move
 * the focus and announce the title. Links carry an href in the history's form and turn plain
 * clicks into navigate calls.
 */
#include "ui/router.h"

#include <cctype>
#include <utility>

#include "ui/a11y.h"
#include "ui/component.h"

namespace qm::ui {

namespace {

// Redirects followed for one navigation before giving up (a guard loop).
constexpr int kMaxRedirects = 8;

// Returns 0–15 for a hex digit of either case and -1 otherwise, so percentDecode can tell a
// malformed escape from a good one.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty segments are dropped, so "/a//b/" gives {"a","b"} and "/" gives none; this is why matching
// ignores trailing slashes. For "/a/b", the slash at 0 is skipped, "a" is taken up to the slash at
// 2, and "b" is taken up to the end (npos becomes the size). The views point into `path`, so it
// must outlive the result.
std::vector<std::string_view> splitSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t position = 0;
  while (position <= path.size()) {
    std::size_t slash = path.find('/', position);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > position) segments.push_back(path.substr(position, slash - position));
    position = slash + 1;
  }
  return segments;
}

// An empty path becomes "/".
std::string withLeadingSlash(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return "/" + std::string(path);
}

struct RouterViewProps {
  Router* router = nullptr;
  std::function<std::string(const Route&)> title;
  // Functions do not compare: a page gives its title function once, so the same router with
  // a title function (or without one) is the same view, and a parent's render skips it.
  bool operator==(const RouterViewProps& other) const {
    // Two props are equal when they share the router and both have, or both lack, a title
    // function.
    return router == other.router && static_cast<bool>(title) == static_cast<bool>(other.title);
  }
};

class RouterView final : public Component<RouterViewProps> {
 public:
  using Component::Component;
  VNode render() override {
    Router& router = *props().router;
    const std::string path = router.current().fullPath();
    // moved_ is set only by a notified route change, so the first render after mounting neither
    // announces nor moves the focus. A re-resolve that ends on the path already shown also leaves
    // the focus where it is.
    if (moved_) {
      moved_ = false;
      if (path != shownPath_) {
        if (props().title) announcement_ = props().title(router.current());
        focusAfterRender(router.screenHeading());
      }
    }
    // Recorded on every render, so the next change is compared against what was last on screen.
    shownPath_ = path;
    // Without a title function the screen is returned bare, with no live region.
    if (!props().title) return router.view();
    return fragment(
        {router.view(), liveRegion(Politeness::kPolite, {text(announcement_)},
                                   {cls("qm-visually-hidden"), attr("data-route-announcer", "")})});
  }

 protected:
  void onMount() override {
    listen();
    // A screen that moved on from its onMount did so before this view listened (children
    // mount first): show where the router is now.
    if (props().router->current().fullPath() != shownPath_) invalidate();
  }
  // Dropping the subscription stops routeChanged from being called on this component after
  // unmount.
  void onUnmount() override { subscription_.reset(); }
  // Subscribes again because the router pointer may have changed; assigning subscription_ releases
  // the old subscription.
  void onPropsChanged(const RouterViewProps&) override { listen(); }

 private:
  void listen() {
    subscription_ = props().router->listen([this] { routeChanged(); });
  }
  void routeChanged() {
    moved_ = true;
    invalidate();
  }

  Subscription subscription_;
  std::string shownPath_;
  std::string announcement_;
  bool moved_ = false;
};

}  // namespace

// A '%' needs two more characters and both must be hex digits: "a%2Fb" becomes "a/b", while "%zz"
// and a trailing "%4" are copied as they are. A decoded "%2B" stays '+', because only a raw '+'
// can become a space.
std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plusIsSpace) ? ' ' : c;
  }
  return out;
}

// Every byte except ASCII letters, digits and -_.~ becomes %XX in upper-case hex, so " " gives
// "%20" and "/" gives "%2F". Multibyte UTF-8 is encoded byte by byte.
std::string percentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// The name and the value are split at the first '=', so "a=b=c" gives a → "b=c". Empty pairs
// ("&&") and pairs whose decoded name is empty ("=x") are skipped.
std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Moves past the '&'; when none is left the view is emptied, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string name = percentDecode(pair.substr(0, equals), true);
    if (name.empty()) continue;
    out[name] = equals == std::string_view::npos ? std::string()
                                                 : percentDecode(pair.substr(equals + 1), true);
  }
  return out;
}

// "sales" in hash form gives "#/sales"; in path form it gives "/sales".
std::string toUrl(RoutingForm form, std::string_view path) {
  const std::string normalized = withLeadingSlash(path);
  return form == RoutingForm::kHash ? "#" + normalized : normalized;
}

std::string fromUrl(RoutingForm form, std::string_view url) {
  if (form == RoutingForm::kHash) {
    const std::size_t hash = url.find('#');
    if (hash == std::string_view::npos) return "/";
    const std::string_view rest = url.substr(hash + 1);
    return rest.empty() ? "/" : withLeadingSlash(rest);
  }
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    const std::size_t pathStart = url.find('/', scheme + 3);
    url = pathStart == std::string_view::npos ? std::string_view() : url.substr(pathStart);
  }
  url = url.substr(0, url.find('#'));
  return url.empty() ? "/" : withLeadingSlash(url);
}

// Built from rawQuery and not from the decoded map, so the query comes back exactly as it was
// written.
std::string Route::fullPath() const { return rawQuery.empty() ? path : path + "?" + rawQuery; }

std::optional<std::map<std::string, std::string>> matchPattern(std::string_view pattern,
                                                               std::string_view path) {
  const std::vector<std::string_view> wanted = splitSegments(pattern);
  const std::vector<std::string_view> actual = splitSegments(path);
  std::map<std::string, std::string> params;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i] == "*" && i + 1 == wanted.size()) {
      std::string rest;
      for (std::size_t j = i; j < actual.size(); ++j) {
        if (!rest.empty()) rest += '/';
        rest += percentDecode(actual[j], false);
      }
      params["*"] = std::move(rest);
      return params;
    }
    if (i >= actual.size()) return std::nullopt;
    if (wanted[i].front() == ':') {
      params[std::string(wanted[i].substr(1))] = percentDecode(actual[i], false);
    } else if (wanted[i] != actual[i]) {
      return std::nullopt;
    }
  }
  if (actual.size() != wanted.size()) return std::nullopt;
  return params;
}

// ---- MemoryHistory ----

MemoryHistory::MemoryHistory(RoutingForm form, std::string initialPath)
    : form_(form), entries_{withLeadingSlash(initialPath)} {}

// Drops the entries after the current one before appending, as a browser does. No listener call is
// made here.
void MemoryHistory::push(const std::string& path) {
  entries_.resize(index_ + 1);
  entries_.push_back(withLeadingSlash(path));
  ++index_;
}

void MemoryHistory::replace(const std::string& path) { entries_[index_] = withLeadingSlash(path); }

// At the first entry nothing happens and no one is notified.
void MemoryHistory::back() {
  if (index_ == 0) return;
  --index_;
  if (listener_) listener_();
}

// Notifies like a move the browser made itself, so a Router treats it as a history move.
void MemoryHistory::visitUrl(std::string_view url) {
  push(fromUrl(form_, url));
  if (listener_) listener_();
}

// ---- Router ----

Router::Router(History& history)
    : history_(history),
      unsavedWork_(std::make_shared<std::map<std::uint64_t, std::function<bool()>>>()) {
  // Both callbacks capture this. The unload check reads the same unsaved-work map that guards
  // leaving inside the app.
  history_.setListener([this] { historyMoved(); });
  history_.setUnloadCheck([this] { return hasUnsavedWork(); });
}

void Router::add(std::string pattern, Screen screen, Guard guard) {
  routes_.push_back({std::move(pattern), std::move(screen), std::move(guard)});
}

std::vector<std::string> Router::patterns() const {
  std::vector<std::string> patterns;
  for (const Entry& entry : routes_) patterns.push_back(entry.pattern);
  return patterns;
}

void Router::addGuard(Guard guard) {
  if (guard) guards_.push_back(std::move(guard));
}

void Router::setNotFound(Screen screen) { notFound_ = std::move(screen); }

void Router::start() { resolve(kMaxRedirects); }

// The target is compared after a leading slash is added, so "sales" equals "/sales". Going to the
// current address re-runs the guards without asking and without adding an entry.
void Router::navigate(const std::string& path) {
  const std::string target = withLeadingSlash(path);
  if (target == history_.current()) {
    resolve(kMaxRedirects);
    return;
  }
  // The entry is pushed only once leaving is allowed. A "no" leaves history and screen unchanged.
  leaveThen([this, target] {
    history_.push(target);
    resolve(kMaxRedirects);
  });
}

void Router::historyMoved() {
  const std::string target = history_.current();
  const std::string shown = current_.fullPath();
  // The move is resolved at once when the address already shows the current route, nothing is
  // unsaved, or no question is set.
  if (target == shown || !hasUnsavedWork() || !leaveQuestion_) {
    resolve(kMaxRedirects);
    return;
  }
  // The browser moved already: its address shows the screen still shown until the answer.
  history_.push(shown);
  leaveThen([this, target] {
    history_.push(target);
    resolve(kMaxRedirects);
  });
}

// Each question gets a new number, and the answer runs `leave` only if no later question was
// asked. For example, if questions 1 and 2 are open, answering "yes" to 1 does nothing. An answer
// of false never runs `leave`.
void Router::leaveThen(std::function<void()> leave) {
  if (!hasUnsavedWork() || !leaveQuestion_) {
    leave();
    return;
  }
  const std::uint64_t question = ++questions_;
  // Copied: the answer may replace the question.
  const LeaveQuestion ask = leaveQuestion_;
  ask([this, question, leave = std::move(leave)](bool leaving) {
    if (leaving && question == questions_) leave();
  });
}

// Ids are unique for each router. The subscription holds only a weak pointer, so releasing it
// after the router is gone does nothing, and it erases only its own entry.
Subscription Router::holdUnsavedWork(std::function<bool()> unsaved) {
  const std::uint64_t id = nextWorkId_++;
  (*unsavedWork_)[id] = std::move(unsaved);
  return Subscription([weak = std::weak_ptr(unsavedWork_), id] {
    if (auto work = weak.lock()) work->erase(id);
  });
}

// Every registered function is called again on each check, and empty ones are skipped.
bool Router::hasUnsavedWork() const {
  for (const auto& [id, unsaved] : *unsavedWork_) {
    if (unsaved && unsaved()) return true;
  }
  return false;
}

void Router::replace(const std::string& path) {
  history_.replace(path);
  resolve(kMaxRedirects);
}

// Only moves the history. The resolve, and any leave question, come through the listener into
// historyMoved.
void Router::back() { history_.back(); }

// The string is split at the first '?'; "/a?" yields an empty rawQuery, so its fullPath is "/a".
// The first matching route in the order added wins. When none matches, *entry is null and pattern
// stays empty; `entry` itself must not be null.
Route Router::match(const std::string& fullPath, const Entry** entry) const {
  Route route;
  const std::size_t question = fullPath.find('?');
  route.path = fullPath.substr(0, question);
  if (question != std::string::npos) {
    route.rawQuery = fullPath.substr(question + 1);
    route.query = parseQuery(route.rawQuery);
  }
  *entry = nullptr;
  for (const Entry& candidate : routes_) {
    if (auto params = matchPattern(candidate.pattern, route.path)) {
      route.pattern = candidate.pattern;
      route.params = std::move(*params);
      *entry = &candidate;
      break;
    }
  }
  return route;
}

// The global guards run in the order added, and the first redirect stops them. The route's own
// guard runs only if none of them redirected. For example, a guard sending "/sales/7" to "/signin"
// replaces the entry and resolves again with 7 redirects left. Two guards bouncing between "/a"
// and "/b" use up all 8 redirects and end in the branch below.
void Router::resolve(int redirectsLeft) {
  const Entry* entry = nullptr;
  Route route = match(history_.current(), &entry);
  std::optional<std::string> redirect;
  for (const Guard& guard : guards_) {
    redirect = guard(route);
    if (redirect) break;
  }
  if (!redirect && entry && entry->guard) redirect = entry->guard(route);
  // A redirect to the address already current is not followed; it is treated like a loop.
  if (redirect && redirectsLeft > 0 && withLeadingSlash(*redirect) != history_.current()) {
    history_.replace(*redirect);
    resolve(redirectsLeft - 1);
    return;
  }
  if (redirect) {
    // A guard loop: show nothing of what the guards refused.
    route.pattern.clear();
    route.params.clear();
    entry = nullptr;
  }
  current_ = std::move(route);
  currentEntry_ = entry;
  // Fires on every resolve, even when the path is unchanged, which is why RouterView compares
  // paths.
  listeners_.notify();
}

// After a guard loop currentEntry_ is null, so the not-found screen, if any, is shown.
VNode Router::view() const {
  if (currentEntry_) return currentEntry_->screen(current_);
  if (notFound_) return notFound_(current_);
  return VNode();
}

Subscription Router::listen(std::function<void()> listener) {
  return listeners_.listen(std::move(listener));
}

VNode routerView(Router& router) { return component<RouterView>(RouterViewProps{&router, {}}); }

VNode routerView(Router& router, std::function<std::string(const Route&)> title) {
  return component<RouterView>(RouterViewProps{&router, std::move(title)});
}

VNode link(Router& router, std::string_view path, Props props, Children children) {
  props.push_back(attr("href", router.href(path)));
  // The router is captured by pointer, so it must outlive the rendered link. The raw path is kept
  // and navigate adds the leading slash.
  props.push_back(onClick([router = &router, target = std::string(path)](Event& event) {
    // Modified or non-primary clicks keep the browser's behaviour (new tab).
    if (event.button != 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) {
      return;
    }
    event.preventDefault();
    router->navigate(target);
  }));
  return a(std::move(props), std::move(children));
}

VNode link(Router& router, std::string_view path, Props props, std::string_view label) {
  Children children;
  // The label becomes the link's single text child.
  children.push_back(text(label));
  return link(router, path, std::move(props), std::move(children));
}

}  // namespace qm::ui
