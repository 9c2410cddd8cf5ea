#include "ui/router.h"

#include <cctype>
#include <utility>

#include "ui/component.h"

namespace qm::ui {

namespace {

// Redirects followed for one navigation before giving up (a guard loop).
constexpr int kMaxRedirects = 8;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

std::string withLeadingSlash(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return "/" + std::string(path);
}

class RouterView final : public Component<Router*> {
 public:
  using Component::Component;
  VNode render() override {
    shownPath_ = props()->current().fullPath();
    return props()->view();
  }

 protected:
  void onMount() override {
    subscription_ = props()->listen([this] { invalidate(); });
    // A screen that moved on from its onMount did so before this view listened (children
    // mount first): show where the router is now.
    if (props()->current().fullPath() != shownPath_) invalidate();
  }
  void onUnmount() override { subscription_.reset(); }
  void onPropsChanged(Router* const&) override {
    subscription_ = props()->listen([this] { invalidate(); });
  }

 private:
  Subscription subscription_;
  std::string shownPath_;
};

}  // namespace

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

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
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

void MemoryHistory::push(const std::string& path) {
  entries_.resize(index_ + 1);
  entries_.push_back(withLeadingSlash(path));
  ++index_;
}

void MemoryHistory::replace(const std::string& path) { entries_[index_] = withLeadingSlash(path); }

void MemoryHistory::back() {
  if (index_ == 0) return;
  --index_;
  if (listener_) listener_();
}

void MemoryHistory::visitUrl(std::string_view url) {
  push(fromUrl(form_, url));
  if (listener_) listener_();
}

// ---- Router ----

Router::Router(History& history) : history_(history) {
  history_.setListener([this] { resolve(kMaxRedirects); });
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

void Router::navigate(const std::string& path) {
  if (withLeadingSlash(path) != history_.current()) history_.push(path);
  resolve(kMaxRedirects);
}

void Router::replace(const std::string& path) {
  history_.replace(path);
  resolve(kMaxRedirects);
}

void Router::back() { history_.back(); }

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

void Router::resolve(int redirectsLeft) {
  const Entry* entry = nullptr;
  Route route = match(history_.current(), &entry);
  std::optional<std::string> redirect;
  for (const Guard& guard : guards_) {
    redirect = guard(route);
    if (redirect) break;
  }
  if (!redirect && entry && entry->guard) redirect = entry->guard(route);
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
  listeners_.notify();
}

VNode Router::view() const {
  if (currentEntry_) return currentEntry_->screen(current_);
  if (notFound_) return notFound_(current_);
  return VNode();
}

Subscription Router::listen(std::function<void()> listener) {
  return listeners_.listen(std::move(listener));
}

VNode routerView(Router& router) { return component<RouterView>(&router); }

VNode link(Router& router, std::string_view path, Props props, Children children) {
  props.push_back(attr("href", router.href(path)));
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
  children.push_back(text(label));
  return link(router, path, std::move(props), std::move(children));
}

}  // namespace qm::ui
