#pragma once

// Store codes: six upper-case letters or digits, unique across every store, suggested from the
// store's name.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/auth/app_user.h"
#include "runtime/task.h"

namespace qm {

// The code the name suggests before uniqueness is checked: the name upper-cased with every
// character but A-Z, 0-9 and space turned into a space, spaces collapsed and trimmed; then
// "STO001" when empty, the first six characters when the name without spaces has six or more,
// else three letters (the first word's consonants, then its vowels, then the second word's
// letters, then "X") followed by "001".
std::string storeCodeBase(std::string_view storeName);

// The "<prefix>001" ... "<prefix>999" prefix used when the base is taken or malformed: the
// base's first three characters, letters only, padded with "X" to three.
std::string storeCodeFallbackPrefix(std::string_view base);

// True when `code`, trimmed and upper-cased, is not empty and no store has it. Throws
// BackendError.
Task<bool> isStoreCodeAvailable(std::string code);

// A free code for `storeName`: the base when it is six letters or digits and free, else the
// first free "<prefix>NNN". Throws std::runtime_error("Unable to generate unique store code")
// when all 999 are taken, BackendError when the check fails.
Task<std::string> generateStoreCode(std::string storeName);

// Within one person's stores: true when a store other than `exceptStoreId` already has the name
// `storeName`, ignoring letter case (and surrounding spaces).
bool storeNameClashes(const std::vector<Store>& stores, std::string_view storeName,
                      std::string_view exceptStoreId = {});
// As storeNameClashes, for codes.
bool storeCodeClashes(const std::vector<Store>& stores, std::string_view storeCode,
                      std::string_view exceptStoreId = {});

// A code for `storeName` that none of `stores` has: the name lower-cased with everything but
// letters and digits removed, cut to 10 characters, with 1, 2, ... appended until free, then
// upper-cased. (The backend's six-character rule still applies when the store is saved.)
std::string suggestStoreCodeAmong(const std::vector<Store>& stores, std::string_view storeName);

}  // namespace qm
