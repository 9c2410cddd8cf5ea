/*
 * Turns a region code into its English display name: under Emscripten it asks the browser's
 * Intl.DisplayNames, otherwise ICU. Both paths give back the code itself when no name comes out.
 */
#include <string>
#include <string_view>

#include "auth/auth_layout.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten/val.h>
#else
#include <unicode/locid.h>
#include <unicode/unistr.h>
#endif

namespace qm::auth_screens {

#if defined(__EMSCRIPTEN__)
// The browser's region names (Intl.DisplayNames), the same data ICU gives natively.
std::string countryDisplayName(std::string_view code) {
  const emscripten::val intl = emscripten::val::global("Intl");
  // When the browser has no Intl.DisplayNames, the raw code stands as the name.
  if (intl["DisplayNames"].isUndefined()) return std::string(code);
  emscripten::val options = emscripten::val::object();
  options.set("type", "region");
  emscripten::val locales = emscripten::val::array();
  locales.call<void>("push", std::string("en"));
  const emscripten::val names = intl["DisplayNames"].new_(locales, options);
  const emscripten::val name = names.call<emscripten::val>("of", std::string(code));
  // "of" can answer with something other than a string, so only a string result is used as the
  // name.
  return name.isString() ? name.as<std::string>() : std::string(code);
}
#else
std::string countryDisplayName(std::string_view code) {
  const icu::Locale region("", std::string(code).c_str());
  icu::UnicodeString name;
  region.getDisplayCountry(icu::Locale::getEnglish(), name);
  std::string text;
  name.toUTF8String(text);
  // An empty name from ICU falls back to the code that was asked about.
  return text.empty() ? std::string(code) : text;
}
#endif

}  // namespace qm::auth_screens
