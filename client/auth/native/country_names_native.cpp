#include <string>
#include <string_view>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "auth/auth_layout.h"

namespace qm::auth_screens {

// ICU's region names, the data the browser's Intl.DisplayNames gives the page.
std::string countryDisplayName(std::string_view code) {
  const icu::Locale region("", std::string(code).c_str());
  icu::UnicodeString name;
  region.getDisplayCountry(icu::Locale::getEnglish(), name);
  std::string text;
  name.toUTF8String(text);
  return text.empty() ? std::string(code) : text;
}

}  // namespace qm::auth_screens
