#pragma once

// Element ids for ARIA references (aria-labelledby, aria-describedby,
// aria-controls, aria-activedescendant).

#include <string>
#include <string_view>

namespace qm::ui {

// A document-unique id such as "qm-dialog-7": `prefix`, a dash and a number
// that no earlier call returned.
std::string uniqueId(std::string_view prefix);

}  // namespace qm::ui
