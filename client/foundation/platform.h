#pragma once

// Where the client runs: inside the desktop host, inside a mobile app shell, or in a plain
// browser. Decided once per page and never again, so a bridge object that appears later does
// not change the answer. Features never test the platform themselves: they call these
// predicates and read platformFeatures().

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/router.h"

namespace qm {

enum class PlatformKind { kDesktopHost, kMobileShell, kBrowser };

// What detection looks at in the page.
struct PlatformEnvironment {
  bool hasWindow = false;          // false when code runs outside a page
  bool hostBridgeObject = false;   // either object the desktop host injects before the page runs
  bool mobileShellObject = false;  // the mobile shell's bridge object
  std::string hostName;            // location.hostname
  std::string port;                // location.port ("" for the scheme's default)
  std::string userAgent;           // navigator.userAgent
};

// Reads the environment at the moment of the call.
using PlatformEnvironmentReader = std::function<PlatformEnvironment()>;

// Replaces how the environment is read and forgets the cached platform and app surface, so the
// next call detects again. Passing nullptr restores the default: the installed page facilities'
// environment (page_facilities.h: the browser's globals in the page; elsewhere the installed host
// bridge and mobile shell bridge, no window, no address). For tests only.
void installPlatformEnvironmentReader(PlatformEnvironmentReader reader);

// The environment as the installed reader sees it now.
PlatformEnvironment readPlatformEnvironment();

// The platform `environment` describes: desktop host when a host bridge object is present,
// else mobile shell when the shell's object is present, else browser (also with no window).
PlatformKind platformKindFor(const PlatformEnvironment& environment);

// The platform of this page, detected on the first call and the same for the page's life.
PlatformKind detectPlatform();
// "desktop", "mobile" or "browser": the platform's name in the page's markup.
std::string_view platformName(PlatformKind kind);

// Desktop host or mobile shell.
bool isNativeApp();
bool isDesktopHost();
bool isMobileShell();

// "the desktop app", "the mobile app", or "the desktop or mobile app" in a browser; used in
// messages that say what a feature needs.
std::string_view platformAppPhrase();
std::string_view platformAppPhrase(PlatformKind kind);

// The application a page address belongs to: "pos" (the merchant application) or "shop" (the
// shopper storefront). No window: "pos". A local or private host ("localhost", "127.0.0.1",
// "192.168.*", "10.*", "172.*"): "shop" on port "8081", else "pos". Any other host: "shop" when
// its name contains "shop.", else "pos".
std::string_view appSurfaceFor(const PlatformEnvironment& environment);
// The app surface of this page, computed on the first call and the same for the page's life.
std::string_view detectAppSurface();

// How features differ per platform.
struct PlatformFeatures {
  // The session lives in the host's store file or the shell's preferences (a session storage
  // adapter exists); false: in the page's local storage.
  bool nativeSessionStorage = false;
  // Receipts reach thermal printers (host printer commands, or Bluetooth LE in the shell).
  bool thermalPrinting = false;
  // A receipt prints by itself after a sale (unless the store's printer settings say no).
  bool automaticReceiptPrint = false;
  bool desktopNotifications = false;
  // A success toast follows a saved file; the browser's own download display is enough there.
  bool fileSavedToast = false;
  // Signed out at "/": "/login", or nothing when the landing page is shown.
  std::optional<std::string> signedOutRootRedirect;
  ui::RoutingForm routingForm = ui::RoutingForm::kPath;
  // Camera barcode scanning, NFC, push through the shell, the in-app browser for payment pages
  // and sign-in callbacks, the hardware back button, the status bar, on-screen keyboard
  // handling and the class "qm-native" on the root element.
  bool mobileShellServices = false;
};

// The features of `kind`; platformFeatures() those of this page.
PlatformFeatures platformFeatures(PlatformKind kind);
PlatformFeatures platformFeatures();

// The route form of this page: hash on the desktop host (the host serves only the entry
// document), path elsewhere.
ui::RoutingForm platformRoutingForm();

// Where the signed-in user lands from "/" on every platform.
inline constexpr std::string_view kSignedInRootRedirect = "/dashboard-redirect";

// The sentence shown where a thermal receipt cannot be printed (in a browser).
std::string thermalPrintingUnavailableMessage();

// The label of this device in records that note it: "App · desktop"; "App · " + the phone
// model from an Android user agent, else "App · phone"; "Web · " + the browser's name
// ("Edge", "Opera", "Firefox", "Chrome", "Safari", tested in that order) or "Web · browser".
std::string deviceLabel(PlatformKind kind, std::string_view userAgent);
std::string deviceLabel();

}  // namespace qm
