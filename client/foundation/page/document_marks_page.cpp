/*
 * Sets the page's root element to the detected platform's name and, when that platform's features
 * enable mobile shell services, adds "qm-native". Without a document it does nothing.
 */
#include <emscripten/val.h>

#include "foundation/page/foundation_page.h"
#include "foundation/platform.h"

namespace qm {

void markPlatformOnDocument() {
  using emscripten::val;
  const val document = val::global("document");
  if (document.isUndefined()) return;
  val root = document["documentElement"];
  const PlatformKind kind = detectPlatform();
  root.call<void>("setAttribute", val("data-qm-platform"), val(std::string(platformName(kind))));
  if (platformFeatures(kind).mobileShellServices)
    root["classList"].call<void>("add", val("qm-native"));
}

}  // namespace qm
