/*
 * Splits an absolute URL into scheme, host, port and request target, and rebuilds the Host header
 * from those parts. parseUrl returns nothing for other schemes, missing "://", user credentials,
 * unclosed IPv6 brackets, an empty host or a bad port.
 */
#include "runtime/native/url.h"

#include <algorithm>
#include <cctype>

namespace qm {

std::string ParsedUrl::hostHeader() const {
  // A host with ':' is an IPv6 literal and needs its brackets back. Example: https, "::1", port
  // "8443" gives "[::1]:8443"; with port "443" just "[::1]".
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const bool defaultPort = port == (secure() ? "443" : "80");
  return defaultPort ? name : name + ":" + port;
}

std::optional<ParsedUrl> parseUrl(const std::string& url) {
  ParsedUrl parsed;
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return std::nullopt;
  parsed.scheme = url.substr(0, schemeEnd);
  std::transform(parsed.scheme.begin(), parsed.scheme.end(), parsed.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (parsed.scheme != "http" && parsed.scheme != "https" && parsed.scheme != "ws" &&
      parsed.scheme != "wss") {
    return std::nullopt;
  }
  const auto authorityStart = schemeEnd + 3;
  // The authority ends at the first '/', '?' or '#', or at the end of the URL.
  const auto authorityEnd = url.find_first_of("/?#", authorityStart);
  std::string authority =
      url.substr(authorityStart, authorityEnd == std::string::npos ? std::string::npos
                                                                   : authorityEnd - authorityStart);
  if (authority.find('@') != std::string::npos) return std::nullopt;  // no credentials in URLs

  std::string portText;
  // Bracketed IPv6 literal: after ']' only nothing or ":port" may follow.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    parsed.host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      portText = rest.substr(1);
    }
  } else {
    // The last colon splits the port. Example: "h:8080" gives host "h" and port "8080"; without a
    // colon, substr(0, npos) keeps the whole authority as host.
    const auto colon = authority.rfind(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (parsed.host.empty()) return std::nullopt;
  if (!portText.empty()) {
    // At most five digits, so std::stoi cannot overflow, and a value from 1 to 65535.
    if (portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }) ||
        std::stoi(portText) == 0 || std::stoi(portText) > 65535) {
      return std::nullopt;
    }
    parsed.port = portText;
  } else {
    parsed.port = parsed.secure() ? "443" : "80";
  }

  if (authorityEnd == std::string::npos) {
    parsed.target = "/";
  } else {
    // Path and query up to any fragment; find returning npos takes the rest of the URL.
    parsed.target = url.substr(authorityEnd, url.find('#', authorityEnd) - authorityEnd);
    if (parsed.target.empty() || parsed.target.front() != '/') parsed.target.insert(0, "/");
  }
  return parsed;
}

}  // namespace qm
