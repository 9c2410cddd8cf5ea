#pragma once

// Reading the page's cookies (the client writes none). Outside a page there are none.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The value of cookie `name` in a "name=value; other=value" cookie header text, percent-decoded;
// nothing when the text has no such cookie.
std::optional<std::string> cookieValueIn(std::string_view cookies, std::string_view name);

// The value of the page's cookie `name` (document.cookie); nothing natively or when absent.
std::optional<std::string> readPageCookie(std::string_view name);

}  // namespace qm
