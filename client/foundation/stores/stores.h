#pragma once

// The stores a person may open, and new stores. Lists never hold the platform's own store.

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/auth/app_user.h"
#include "runtime/task.h"

namespace qm {

// How long a person's store list is answered again without asking the backend.
inline constexpr double kUserStoresMemoMs = 30000;
// How long the authentication user read for a call without a person is reused.
inline constexpr double kAuthUserMemoMs = 5000;

// The stores `person` may open (the signed-in authentication user when it is nothing; no one
// signed in: an empty list):
//   1. the list read for the same person (by e-mail, else id) less than 30 s ago, again;
//   2. else the stores of the person's active memberships that exist and are active;
//   3. when the person has no active membership: the stores they own (a vendor), else the
//      store of their `store_id`, else every active store the backend lets them read, newest
//      first.
// Logs "Error fetching user stores:" and rethrows BackendError when a read fails.
Task<std::vector<Store>> getCurrentUserStores(std::optional<AppUser> person);
// The stores of the signed-in authentication user. An overload, not a defaulted argument: g++ 12
// frees a defaulted class-type temporary twice inside `co_await`.
Task<std::vector<Store>> getCurrentUserStores();

// Forgets the remembered lists and authentication user (sign-out, a store added elsewhere).
void forgetCurrentUserStores();

// Creates a store owned by the signed-in person from `fields` (columns of `stores`; a missing
// or empty store_code is generated from store_name) and answers the stored row. Forgets the
// remembered lists so the new store shows at the next load. Throws std::invalid_argument
// ("Store name is required") for a blank name, BackendError when the backend refuses.
Task<Store> createStore(nlohmann::json fields);

}  // namespace qm
