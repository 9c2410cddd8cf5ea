/*
 * Derives a storage namespace from the page's host name and prefixes local storage keys with it,
 * so reading, writing and removing a named copy all go through localKey. localKeyNamespaceFor
 * sorts each host into one of three cases. Empty hosts, local hosts and dotted four-part addresses
 * get the default. Hosts under the own web domain yield a label only in the exact tenant form. Any
 * other host yields its second-to-last label after cleaning. localKeyNamespace reads the platform
 * environment on every call, so the namespace is worked out afresh for each key.
 */
#include "foundation/auth/local_keys.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "foundation/platform.h"
#include "runtime/storage.h"

namespace qm {
namespace {

std::string lowerCase(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Splits on every dot and keeps empty labels: "a..b" gives "a", "", "b", and a text with no dot
// gives one label.
std::vector<std::string_view> labelsOf(std::string_view hostName) {
  std::vector<std::string_view> labels;
  while (true) {
    std::size_t dot = hostName.find('.');
    labels.push_back(hostName.substr(0, dot));
    if (dot == std::string_view::npos) return labels;
    hostName.remove_prefix(dot + 1);
  }
}

// Only the shape is tested: exactly four labels, each made of one to three ASCII digits.
bool isDottedIpv4(std::string_view hostName) {
  auto labels = labelsOf(hostName);
  return labels.size() == 4 && std::all_of(labels.begin(), labels.end(), [](std::string_view l) {
           return !l.empty() && l.size() <= 3 &&
                  std::all_of(l.begin(), l.end(), [](unsigned char c) { return std::isdigit(c); });
         });
}

// Lower-case letters and digits only; the default namespace when nothing is left.
std::string cleanedLabel(std::string_view label) {
  std::string cleaned;
  for (char c : lowerCase(label)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) cleaned += c;
  }
  return cleaned.empty() ? std::string(kDefaultLocalKeyNamespace) : cleaned;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string localKeyNamespaceFor(std::optional<std::string_view> hostName) {
  if (!hostName || hostName->empty()) return std::string(kDefaultLocalKeyNamespace);
  // Lower-cased once here, so the comparisons and the tenant cut below see one spelling;
  // "LocalHost" matches "localhost".
  std::string host = lowerCase(*hostName);
  if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]" ||
      isDottedIpv4(host)) {
    return std::string(kDefaultLocalKeyNamespace);
  }
  const std::string ownDomain(kOwnWebDomain);
  if (host == ownDomain || endsWith(host, "." + ownDomain)) {
    const std::string tenantSuffix = ".qm." + ownDomain;
    if (!endsWith(host, tenantSuffix)) return std::string(kDefaultLocalKeyNamespace);
    std::string_view tenant = std::string_view(host).substr(0, host.size() - tenantSuffix.size());
    // Only "<tenant>.qm.<domain>": a deeper name is not a tenant address.
    if (tenant.empty() || tenant.find('.') != std::string_view::npos) {
      return std::string(kDefaultLocalKeyNamespace);
    }
    return cleanedLabel(tenant);
  }
  auto labels = labelsOf(host);
  // Example: "shop.example.com" splits into three labels and takes "example"; a single-label host
  // such as "intranet" is used whole.
  return cleanedLabel(labels.size() == 1 ? labels[0] : labels[labels.size() - 2]);
}

std::string localKeyNamespace() {
  PlatformEnvironment environment = readPlatformEnvironment();
  if (!environment.hasWindow) return localKeyNamespaceFor(std::nullopt);
  return localKeyNamespaceFor(environment.hostName);
}

// Example: with namespace "acme", the name "session" becomes the key "acme_session".
std::string localKey(std::string_view name) {
  return localKeyNamespace() + "_" + std::string(name);
}

std::optional<std::string> readLocalKey(std::string_view name) {
  return localStorage().getItem(localKey(name));
}

bool writeLocalKey(std::string_view name, std::string_view value) {
  return localStorage().setItem(localKey(name), std::string(value));
}

void removeLocalKey(std::string_view name) { localStorage().removeItem(localKey(name)); }

}  // namespace qm
