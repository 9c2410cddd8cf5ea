/*
 * Finds one cookie's value in a cookie header text by scanning its semicolon-separated pairs.
 * readPageCookie gets that text from the page facilities.
 */
#include "foundation/auth/page_cookie.h"

#include "foundation/page_facilities.h"
#include "ui/router.h"

namespace qm {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

// The first pair whose space-trimmed name equals `name` wins, and pairs without '=' are skipped.
// Example: in "a=1; b=x%20y", asking for "b" gives "x y"; a '+' stays a plus.
std::optional<std::string> cookieValueIn(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    std::size_t end = cookies.find(';');
    std::string_view pair = trimmed(cookies.substr(0, end));
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name) {
      return ui::percentDecode(trimmed(pair.substr(equals + 1)), /*plusIsSpace=*/false);
    }
    if (end == std::string_view::npos) break;
    cookies.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> readPageCookie(std::string_view name) {
  const std::optional<std::string> cookies = pageFacilities().cookies();
  if (!cookies) return std::nullopt;
  return cookieValueIn(*cookies, name);
}

}  // namespace qm
