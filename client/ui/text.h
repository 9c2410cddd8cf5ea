#pragma once

// Small text helpers the view library shares.

#include <string>
#include <string_view>

namespace qm::ui {

// `text` with the ASCII letters in lower case (tag names, key names, what a
// person types to narrow a list); other bytes stay as they are.
std::string lowerAscii(std::string_view text);

}  // namespace qm::ui
