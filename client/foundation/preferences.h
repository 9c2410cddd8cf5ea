#pragma once

// Per-computer preferences: the mobile shell's preferences service inside the shell, the page's
// local storage everywhere else.

#include <optional>
#include <string>

#include "runtime/task.h"

namespace qm {

// The value stored under `key`, or nothing when there is none or it cannot be read. Never
// throws.
Task<std::optional<std::string>> readLocalPreference(std::string key);

// Stores `value` under `key`; false when it could not be stored. Never throws.
Task<bool> writeLocalPreference(std::string key, std::string value);

}  // namespace qm
