/*
 * Covers how the platform layer tells a desktop host, a mobile shell and a plain browser apart,
 * and what it derives from that: predicates, phrases, routing form, app surface, device labels and
 * feature flags. platformKindFor, appSurfaceFor, deviceLabel and platformFeatures take their input
 * directly. detectPlatform and the predicates instead read the environment through an installed
 * reader, or find the bridge doubles when none is installed. Detection keeps its first answer, and
 * installing a reader, null included, lets it run afresh; that is why the fixture installs a null
 * reader around every test.
 */
#include "foundation/platform.h"

#include <gtest/gtest.h>

#include "foundation/bridge_doubles.h"

namespace qm {
namespace {

using testing::HostDouble;
using testing::ShellDouble;

// Every test starts with nothing detected yet, as a fresh page does.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { installPlatformEnvironmentReader(nullptr); }
  // Clearing after the test as well means a reader that captured a finished test's locals by
  // reference is never called later.
  void TearDown() override { installPlatformEnvironmentReader(nullptr); }
};

// platformKindFor depends only on the three flags, so each case builds an environment by hand and
// the cached detection is never touched.
TEST_F(PlatformTest, KindFollowsTheBridgeObjectsTheHostOrShellInjects) {
  struct Case {
    bool hasWindow, hostObject, shellObject;
    PlatformKind expected;
  };
  const Case cases[] = {
      {true, true, false, PlatformKind::kDesktopHost},
      {true, true, true, PlatformKind::kDesktopHost},  // the host wins over a shell object
      {true, false, true, PlatformKind::kMobileShell},
      {true, false, false, PlatformKind::kBrowser},
      {false, false, false, PlatformKind::kBrowser},  // no page at all
  };
  for (const auto& [hasWindow, hostObject, shellObject, expected] : cases) {
    PlatformEnvironment environment;
    environment.hasWindow = hasWindow;
    environment.hostBridgeObject = hostObject;
    environment.mobileShellObject = shellObject;
    EXPECT_EQ(platformKindFor(environment), expected)
        << hasWindow << " " << hostObject << " " << shellObject;
  }
}

TEST_F(PlatformTest, PredicatesAndPhraseFollowTheInstalledBridges) {
  {
    // The double lives only inside this block; installing the null reader after creating it makes
    // detection run again and find it.
    HostDouble host;
    installPlatformEnvironmentReader(nullptr);
    EXPECT_TRUE(isDesktopHost());
    EXPECT_TRUE(isNativeApp());
    EXPECT_FALSE(isMobileShell());
    EXPECT_EQ(platformAppPhrase(), "the desktop app");
    // Routing differs by platform: hash routing for the desktop host, path routing for the mobile
    // shell.
    EXPECT_EQ(platformRoutingForm(), ui::RoutingForm::kHash);
  }
  {
    ShellDouble shell;
    installPlatformEnvironmentReader(nullptr);
    EXPECT_TRUE(isMobileShell());
    EXPECT_TRUE(isNativeApp());
    EXPECT_EQ(platformAppPhrase(), "the mobile app");
    EXPECT_EQ(platformRoutingForm(), ui::RoutingForm::kPath);
  }
  // With both doubles gone, a fresh detection finds neither and falls back to the browser, whose
  // phrase names both apps.
  installPlatformEnvironmentReader(nullptr);
  EXPECT_EQ(detectPlatform(), PlatformKind::kBrowser);
  EXPECT_FALSE(isNativeApp());
  EXPECT_EQ(platformAppPhrase(), "the desktop or mobile app");
  EXPECT_EQ(thermalPrintingUnavailableMessage(),
            "Printing a receipt to a thermal printer needs the desktop or mobile app. In a "
            "browser, use the PDF receipt instead.");
}

TEST_F(PlatformTest, TheFirstAnswerHoldsForThePagesLife) {
  // A bridge injected after the first detection does not turn the page into the host.
  int reads = 0;
  // The reader reports a host bridge only once hostInjected is set, and it counts its own calls so
  // the test can prove that caching held.
  bool hostInjected = false;
  installPlatformEnvironmentReader([&] {
    ++reads;
    PlatformEnvironment environment;
    environment.hasWindow = true;
    environment.hostBridgeObject = hostInjected;
    // localhost with no port gives the pos surface, as in the address cases.
    environment.hostName = hostInjected ? "shop.example.com" : "localhost";
    return environment;
  });
  EXPECT_EQ(detectPlatform(), PlatformKind::kBrowser);
  EXPECT_EQ(detectAppSurface(), "pos");
  hostInjected = true;
  EXPECT_EQ(detectPlatform(), PlatformKind::kBrowser);
  EXPECT_FALSE(isDesktopHost());
  EXPECT_EQ(detectAppSurface(), "pos");
  EXPECT_EQ(reads, 2);  // once for the platform, once for the surface
}

TEST_F(PlatformTest, AppSurfaceFromTheAddress) {
  struct Case {
    bool hasWindow;
    const char* hostName;
    const char* port;
    const char* expected;
  };
  const Case cases[] = {
      {false, "", "", "pos"},
      {true, "localhost", "8081", "shop"},
      {true, "localhost", "5173", "pos"},
      {true, "127.0.0.1", "8081", "shop"},
      {true, "192.168.1.20", "8081", "shop"},
      {true, "10.0.0.5", "", "pos"},
      {true, "172.16.0.9", "8081", "shop"},
      {true, "shop.quillmart.com", "", "shop"},
      {true, "mystore.shop.example.org", "443", "shop"},
      {true, "app.quillmart.com", "8081", "pos"},  // the port matters only on local hosts
      {true, "shopping.example.com", "", "pos"},   // "shop." with its dot
      {true, "localhost", "", "pos"},              // the desktop host's own origin
  };
  for (const auto& [hasWindow, hostName, port, expected] : cases) {
    PlatformEnvironment environment;
    environment.hasWindow = hasWindow;
    environment.hostName = hostName;
    environment.port = port;
    EXPECT_EQ(appSurfaceFor(environment), expected) << hostName << ":" << port;
  }
}

// The label is App for both apps and Web for a browser. The shell label is the device model from
// the agent's parentheses with any Build/ part dropped, or "phone" when no model is found. Browser
// agents carry several names at once, so the order in which tokens are checked decides the label,
// and an agent with no known token reads "Web · browser".
TEST_F(PlatformTest, DeviceLabels) {
  struct Case {
    PlatformKind kind;
    const char* userAgent;
    const char* expected;
  };
  const Case cases[] = {
      {PlatformKind::kDesktopHost, "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15",
       "App · desktop"},
      {PlatformKind::kMobileShell,
       "Mozilla/5.0 (Linux; Android 13; SM-S911B Build/TP1A.220624.014; wv) AppleWebKit/537.36",
       "App · SM-S911B"},
      {PlatformKind::kMobileShell, "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36",
       "App · Pixel 8"},
      {PlatformKind::kMobileShell, "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)",
       "App · phone"},
      {PlatformKind::kBrowser,
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0",
       "Web · Edge"},
      {PlatformKind::kBrowser,
       "Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 OPR/106.0",
       "Web · Opera"},
      {PlatformKind::kBrowser, "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko Firefox/121.0",
       "Web · Firefox"},
      {PlatformKind::kBrowser,
       "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0.0.0 Safari/537.36",
       "Web · Chrome"},
      {PlatformKind::kBrowser,
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 Version/17.2 "
       "Safari/605.1.15",
       "Web · Safari"},
      {PlatformKind::kBrowser, "curl/8.0", "Web · browser"},
  };
  for (const auto& [kind, userAgent, expected] : cases)
    EXPECT_EQ(deviceLabel(kind, userAgent), expected) << userAgent;
}

// Desktop notifications belong only to the host, and shell services only to the shell. Both apps,
// but not the browser, get the file-saved toast, automatic receipt printing, native session
// storage and a signed-out redirect to /login. The browser has no redirect at all.
TEST_F(PlatformTest, FeaturesPerPlatform) {
  const PlatformFeatures desktop = platformFeatures(PlatformKind::kDesktopHost);
  const PlatformFeatures shell = platformFeatures(PlatformKind::kMobileShell);
  const PlatformFeatures browser = platformFeatures(PlatformKind::kBrowser);
  EXPECT_TRUE(desktop.desktopNotifications);
  EXPECT_FALSE(shell.desktopNotifications || browser.desktopNotifications);
  EXPECT_TRUE(shell.mobileShellServices);
  EXPECT_FALSE(desktop.mobileShellServices || browser.mobileShellServices);
  EXPECT_TRUE(desktop.fileSavedToast && shell.fileSavedToast);
  EXPECT_FALSE(browser.fileSavedToast);
  EXPECT_TRUE(desktop.automaticReceiptPrint && shell.automaticReceiptPrint);
  EXPECT_FALSE(browser.thermalPrinting || browser.automaticReceiptPrint);
  EXPECT_TRUE(desktop.nativeSessionStorage && shell.nativeSessionStorage);
  EXPECT_FALSE(browser.nativeSessionStorage);
  EXPECT_EQ(desktop.signedOutRootRedirect, "/login");
  EXPECT_EQ(shell.signedOutRootRedirect, "/login");
  EXPECT_EQ(browser.signedOutRootRedirect, std::nullopt);
}

}  // namespace
}  // namespace qm
