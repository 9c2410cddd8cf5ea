/*
 * Maps a region code to its English name through the browser's Intl.DisplayNames. It gives back
 * the code itself when that API is absent or the answer is not a string.
 */
#include <string>
#include <string_view>

#include <emscripten/val.h>

#include "auth/auth_layout.h"

namespace qm::auth_screens {

// The browser's region names (Intl.DisplayNames), the same data ICU gives natively.
std::string countryDisplayName(std::string_view code) {
  const emscripten::val intl = emscripten::val::global("Intl");
  if (intl["DisplayNames"].isUndefined()) return std::string(code);
  emscripten::val options = emscripten::val::object();
  options.set("type", "region");
  emscripten::val locales = emscripten::val::array();
  locales.call<void>("push", std::string("en"));
  const emscripten::val names = intl["DisplayNames"].new_(locales, options);
  // "of" is asked about the one code; only a string answer is used as the name.
  const emscripten::val name = names.call<emscripten::val>("of", std::string(code));
  return name.isString() ? name.as<std::string>() : std::string(code);
}

}  // namespace qm::auth_screens
