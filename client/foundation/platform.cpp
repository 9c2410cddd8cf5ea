/*
 * Decides which platform and app surface the client runs as, from an environment read through an
 * installed reader or else the page facilities. Both answers are computed on first use and cached.
 * Installing a reader clears both caches, so the next query reads the environment again. The
 * remaining functions turn the platform kind into names, phrases, feature sets and a device label
 * built from the user agent.
 */
#include "foundation/platform.h"

#include <utility>

#include "foundation/page_facilities.h"

namespace qm {
namespace {

PlatformEnvironmentReader installedReader;
std::optional<PlatformKind> cachedPlatform;
// Holds views of the string literals that appSurfaceFor returns, which live for the whole program.
std::optional<std::string_view> cachedSurface;

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a prefix longer than the text compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Only spaces are trimmed, not tabs. An empty or all-space text gives "".
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// "Mozilla/5.0 (Linux; Android 13; SM-S911B Build/TP1A; wv) ..." -> "SM-S911B".
std::string androidModel(std::string_view userAgent) {
  const auto android = userAgent.find("Android");
  if (android == std::string_view::npos) return "";
  // The first ';' after "Android" ends the version. The model runs from there to the next ';' or
  // ')'. For example, " SM-S911B Build/TP1A" is cut at " Build/" and then trimmed.
  const auto afterVersion = userAgent.find(';', android);
  if (afterVersion == std::string_view::npos) return "";
  const auto end = userAgent.find_first_of(";)", afterVersion + 1);
  if (end == std::string_view::npos) return "";
  std::string_view model = userAgent.substr(afterVersion + 1, end - afterVersion - 1);
  if (const auto build = model.find(" Build/"); build != std::string_view::npos)
    model = model.substr(0, build);
  return trim(model);
}

std::string_view browserName(std::string_view userAgent) {
  // Edge and Opera user agents also contain "Chrome/", and Chrome's contains "Safari/", so the
  // more specific tokens are tested first.
  if (contains(userAgent, "Edg")) return "Edge";
  if (contains(userAgent, "OPR/") || contains(userAgent, "Opera")) return "Opera";
  if (contains(userAgent, "Firefox/") || contains(userAgent, "FxiOS/")) return "Firefox";
  if (contains(userAgent, "Chrome/") || contains(userAgent, "CriOS/")) return "Chrome";
  if (contains(userAgent, "Safari/")) return "Safari";
  return "browser";
}

}  // namespace

void installPlatformEnvironmentReader(PlatformEnvironmentReader reader) {
  installedReader = std::move(reader);
  cachedPlatform.reset();
  cachedSurface.reset();
}

PlatformEnvironment readPlatformEnvironment() {
  return installedReader ? installedReader() : pageFacilities().environment();
}

PlatformKind platformKindFor(const PlatformEnvironment& environment) {
  // A host bridge wins over a mobile shell object when both are present.
  if (environment.hostBridgeObject) return PlatformKind::kDesktopHost;
  if (environment.mobileShellObject) return PlatformKind::kMobileShell;
  return PlatformKind::kBrowser;
}

PlatformKind detectPlatform() {
  if (!cachedPlatform) cachedPlatform = platformKindFor(readPlatformEnvironment());
  return *cachedPlatform;
}

std::string_view platformName(PlatformKind kind) {
  switch (kind) {
    case PlatformKind::kDesktopHost:
      return "desktop";
    case PlatformKind::kMobileShell:
      return "mobile";
    case PlatformKind::kBrowser:
      break;
  }
  return "browser";
}

bool isNativeApp() { return detectPlatform() != PlatformKind::kBrowser; }
bool isDesktopHost() { return detectPlatform() == PlatformKind::kDesktopHost; }
bool isMobileShell() { return detectPlatform() == PlatformKind::kMobileShell; }

std::string_view platformAppPhrase(PlatformKind kind) {
  switch (kind) {
    case PlatformKind::kDesktopHost:
      return "the desktop app";
    case PlatformKind::kMobileShell:
      return "the mobile app";
    case PlatformKind::kBrowser:
      break;
  }
  return "the desktop or mobile app";
}

std::string_view platformAppPhrase() { return platformAppPhrase(detectPlatform()); }

std::string_view appSurfaceFor(const PlatformEnvironment& environment) {
  // Without a window, as with the default facilities, the surface is "pos".
  if (!environment.hasWindow) return "pos";
  const std::string_view host = environment.hostName;
  const bool localOrPrivate = host == "localhost" || host == "127.0.0.1" ||
                              startsWith(host, "192.168.") || startsWith(host, "10.") ||
                              startsWith(host, "172.");
  // On local or private hosts only the port decides. Elsewhere, "shop." anywhere in the host gives
  // "shop", as with "shop.example" or "my.shop.example".
  if (localOrPrivate) return environment.port == "8081" ? "shop" : "pos";
  return contains(host, "shop.") ? "shop" : "pos";
}

std::string_view detectAppSurface() {
  if (!cachedSurface) cachedSurface = appSurfaceFor(readPlatformEnvironment());
  return *cachedSurface;
}

PlatformFeatures platformFeatures(PlatformKind kind) {
  PlatformFeatures features;
  // Fields not set here keep PlatformFeatures' defaults, so the browser gets only the defaults.
  // Only the desktop host gets desktop notifications and hash routing, and only the mobile shell
  // gets mobileShellServices.
  switch (kind) {
    case PlatformKind::kDesktopHost:
      features.nativeSessionStorage = true;
      features.thermalPrinting = true;
      features.automaticReceiptPrint = true;
      features.desktopNotifications = true;
      features.fileSavedToast = true;
      features.signedOutRootRedirect = "/login";
      features.routingForm = ui::RoutingForm::kHash;
      break;
    case PlatformKind::kMobileShell:
      features.nativeSessionStorage = true;
      features.thermalPrinting = true;
      features.automaticReceiptPrint = true;
      features.fileSavedToast = true;
      features.signedOutRootRedirect = "/login";
      features.mobileShellServices = true;
      break;
    case PlatformKind::kBrowser:
      break;
  }
  return features;
}

PlatformFeatures platformFeatures() { return platformFeatures(detectPlatform()); }

ui::RoutingForm platformRoutingForm() { return platformFeatures().routingForm; }

// In a browser this reads "…needs the desktop or mobile app. In a browser, use the PDF receipt
// instead."
std::string thermalPrintingUnavailableMessage() {
  return "Printing a receipt to a thermal printer needs " + std::string(platformAppPhrase()) +
         ". In a browser, use the PDF receipt instead.";
}

// For example, the mobile shell with the Android agent above gives "App · SM-S911B", and "App ·
// phone" when no model is found. A browser whose agent contains "Edg" gives "Web · Edge".
std::string deviceLabel(PlatformKind kind, std::string_view userAgent) {
  switch (kind) {
    case PlatformKind::kDesktopHost:
      return "App · desktop";
    case PlatformKind::kMobileShell: {
      const std::string model = androidModel(userAgent);
      return "App · " + (model.empty() ? std::string("phone") : model);
    }
    case PlatformKind::kBrowser:
      break;
  }
  return "Web · " + std::string(browserName(userAgent));
}

std::string deviceLabel() {
  // The user agent is read again on every call, unlike the cached platform kind.
  return deviceLabel(detectPlatform(), readPlatformEnvironment().userAgent);
}

}  // namespace qm
