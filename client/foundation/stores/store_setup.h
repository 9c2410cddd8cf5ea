#pragma once

// The store set-up check the merchant layout runs whenever a store becomes active: a store whose
// set-up never finished (roles, accounts, payment settings, ...) is completed by the backend.

#include <string>
#include <string_view>

#include "runtime/task.h"

namespace qm {

// The device-wide (not namespaced) key that remembers a finished set-up:
// "store_<id>_setup_complete".
std::string storeSetupCompleteKey(std::string_view storeId);

// Unless the key above reads "true": reads the store's setup_complete; when true, sets the key;
// otherwise asks the backend to finish the set-up (repair_store_provisioning) and sets the key.
// Never throws: a failure leaves the key unset, so the next activation tries again.
Task<void> ensureStoreSetUp(std::string storeId);

}  // namespace qm
