/*
 * Answers the stores a person may open and creates stores, keeping two process-wide memos: the
 * authentication user for kAuthUserMemoMs and the last person's list for kUserStoresMemoMs.
 * getCurrentUserStores resolves the person, answers the fresh memo of the same person key, or else
 * reads memberships and falls back to a direct stores query. createStore and
 * forgetCurrentUserStores clear both memos.
 */
#include "foundation/stores/stores.h"

#include <stdexcept>
#include <string>

#include "foundation/backend/backend_client.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/backend/store_context.h"
#include "foundation/console.h"
#include "foundation/stores/store_codes.h"
#include "runtime/event_loop.h"

namespace qm {
namespace {

// The one remembered list: whose it is (personKeyOf), when it was read (eventLoop().now()
// milliseconds) and the stores answered.
struct RememberedList {
  std::string personKey;
  double readAt = 0;
  std::vector<Store> stores;
};

// The authentication user as read at readAt; an empty person is remembered too, so a signed-out
// page also waits kAuthUserMemoMs before asking again.
struct RememberedAuthUser {
  double readAt = 0;
  std::optional<AppUser> person;
};

std::optional<RememberedList>& rememberedList() {
  static std::optional<RememberedList> list;
  return list;
}

std::optional<RememberedAuthUser>& rememberedAuthUser() {
  static std::optional<RememberedAuthUser> user;
  return user;
}

std::string personKeyOf(const AppUser& person) {
  return person.email().empty() ? "id:" + person.id() : "email:" + person.email();
}

// Drops rows without an id and the platform's own store (kPlatformStoreId).
bool isOfferable(const Store& store) {
  return !store.id().empty() && store.id() != kPlatformStoreId;
}

// The signed-in authentication user as a person (id and e-mail), or nothing.
Task<std::optional<AppUser>> authenticationUser() {
  const double now = eventLoop().now();
  if (rememberedAuthUser() && now - rememberedAuthUser()->readAt < kAuthUserMemoMs) {
    co_return rememberedAuthUser()->person;
  }
  std::optional<AppUser> person;
  std::optional<Session> session = co_await backendClient().getSession();
  if (session) {
    nlohmann::json user = co_await backendClient().getUser();
    if (user.is_object() && user.contains("id")) {
      person = AppUser::fromRow({{"id", user["id"]}, {"email", user.value("email", "")}});
    }
  }
  rememberedAuthUser() = RememberedAuthUser{eventLoop().now(), person};
  co_return person;
}

Task<std::optional<std::vector<Store>>> storesOfMemberships(const AppUser& person) {
  Query query = from("user_stores")
                    .select("store_id, role, is_primary, is_active, store:stores(*)")
                    .eq("user_id", person.id())
                    .eq("is_active", true)
                    .limit(DEFAULT_QUERY_CAP);
  nlohmann::json rows = co_await query.rows();
  // No active membership rows at all yields nothing, which makes readStoresOf fall back to the
  // direct read; rows whose stores are all filtered out yield an empty list instead, with no
  // fallback.
  if (rows.empty()) co_return std::nullopt;
  std::vector<Store> stores;
  for (const nlohmann::json& row : rows) {
    const StoreMembership membership = StoreMembership::fromRow(row);
    if (membership.store && membership.store->isActive() && isOfferable(*membership.store)) {
      stores.push_back(*membership.store);
    }
  }
  co_return stores;
}

Task<std::vector<Store>> storesReadDirectly(const AppUser& person) {
  Query query = from("stores").select("*");
  if (person.isVendor()) {
    query.eq("owner_id", person.id());
  } else if (!person.storeId().empty()) {
    query.eq("id", person.storeId());
  } else {
    query.eq("is_active", true);
  }
  query.order("created_at", {.ascending = false}).limit(DEFAULT_QUERY_CAP);
  nlohmann::json rows = co_await query.rows();
  std::vector<Store> stores;
  for (nlohmann::json& row : rows) {
    Store store = Store::fromRow(std::move(row));
    if (isOfferable(store)) stores.push_back(std::move(store));
  }
  co_return stores;
}

Task<std::vector<Store>> readStoresOf(const AppUser& person) {
  std::optional<std::vector<Store>> fromMemberships = co_await storesOfMemberships(person);
  if (fromMemberships) co_return std::move(*fromMemberships);
  co_return co_await storesReadDirectly(person);
}

}  // namespace

Task<std::vector<Store>> getCurrentUserStores(std::optional<AppUser> person) {
  if (!person) {
    person = co_await authenticationUser();
    if (!person) co_return std::vector<Store>{};
  }
  const std::string key = personKeyOf(*person);
  if (rememberedList() && rememberedList()->personKey == key &&
      eventLoop().now() - rememberedList()->readAt < kUserStoresMemoMs) {
    co_return rememberedList()->stores;
  }
  std::vector<Store> stores;
  try {
    stores = co_await readStoresOf(*person);
  } catch (...) {
    consoleError("Error fetching user stores: " + errorMessage(std::current_exception()));
    // Rethrown after logging; the memo is left as it was.
    throw;
  }
  // Stamped after the read finishes, so the memo window counts from the answer, not the request.
  rememberedList() = RememberedList{key, eventLoop().now(), stores};
  co_return stores;
}

Task<std::vector<Store>> getCurrentUserStores() {
  std::optional<AppUser> signedInUser;
  co_return co_await getCurrentUserStores(std::move(signedInUser));
}

void forgetCurrentUserStores() {
  rememberedList().reset();
  rememberedAuthUser().reset();
}

Task<Store> createStore(nlohmann::json fields) {
  if (!fields.is_object()) fields = nlohmann::json::object();
  const std::string name = fields.value("store_name", "");
  // find_first_not_of answers npos for an empty or whitespace-only name, e.g. "  \t".
  if (name.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw std::invalid_argument("Store name is required");
  }
  const std::string givenCode = fields.value("store_code", "");
  if (givenCode.find_first_not_of(" \t\r\n") == std::string::npos) {
    fields["store_code"] = co_await generateStoreCode(name);
  }
  // An explicit owner_id, even null, is kept; otherwise the signed-in user's id is used, or ""
  // when getUser answers no id.
  if (!fields.contains("owner_id")) {
    nlohmann::json user = co_await backendClient().getUser();
    fields["owner_id"] = user.value("id", "");
  }
  Query insert = from("stores").insert(std::move(fields)).returning();
  nlohmann::json row = co_await insert.one();
  // Cleared only after the insert succeeds, so a refused insert keeps the memos.
  forgetCurrentUserStores();
  co_return Store::fromRow(std::move(row));
}

}  // namespace qm
