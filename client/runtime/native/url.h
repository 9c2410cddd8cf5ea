#pragma once

#include <optional>
#include <string>

namespace qm {

// The parts of an absolute http(s)/ws(s) URL the native transports need.
struct ParsedUrl {
  std::string scheme;  // lower case: http, https, ws, wss
  std::string host;    // without brackets for IPv6 literals
  std::string port;    // explicit or the scheme's default
  std::string target;  // path and query, at least "/"; the fragment is dropped
  bool secure() const { return scheme == "https" || scheme == "wss"; }
  // The Host header value: host, plus the port when it is not the default.
  std::string hostHeader() const;
};

// Empty for anything that is not an absolute URL of those four schemes.
std::optional<ParsedUrl> parseUrl(const std::string& url);

}  // namespace qm
