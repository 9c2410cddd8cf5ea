/*
 * Builds the client's person and store records from backend rows and from the locally saved JSON,
 * and turns them back into JSON. Store and AppUser keep the whole row and read columns on demand
 * through RowReader, so defaults such as "retail" or "active" apply at read time. StoreMembership
 * instead copies its columns into fields when it is parsed. AppUser::fromJson rebuilds the
 * memberships from the "stores" array and hands them to fromRow, which strips that array from the
 * kept row so the memberships live only in `stores`. toJson puts them back, so the two form a
 * round trip.
 */
#include "foundation/auth/app_user.h"

#include <algorithm>
#include <cctype>

#include "foundation/backend/rows.h"

namespace qm {
namespace {

// Each accessor reads one column through RowReader; for flags, `absent` is passed on as the
// fallback that the header documents for a missing column.
std::string textOf(const nlohmann::json& row, const char* column) {
  return RowReader(row).text(column);
}

bool flagOf(const nlohmann::json& row, const char* column, bool absent) {
  return RowReader(row).flag(column, absent);
}

// Rows read through an embed come as an object, or as a one-element array for some selects.
std::optional<Store> embeddedStore(const nlohmann::json& row) {
  // The first of the two keys that holds a usable object wins: "store": {...} is read whole, and
  // "stores": [{...}, ...] gives only its first element. An empty array or a non-object value
  // under one key falls through to the other key, and then to nullopt.
  for (const char* column : {"store", "stores"}) {
    auto found = row.find(column);
    if (found == row.end()) continue;
    if (found->is_object()) return Store::fromRow(*found);
    if (found->is_array() && !found->empty() && found->front().is_object()) {
      return Store::fromRow(found->front());
    }
  }
  return std::nullopt;
}

}  // namespace

// The string "all" becomes a one-element list, so callers can test it with a plain find. In an
// array, entries that are not strings are dropped, e.g. ["view_sales", 3, null] gives
// {"view_sales"}. Any other value, null included, gives an empty list.
std::vector<std::string> permissionListOf(const nlohmann::json& value) {
  if (value.is_string() && value.get<std::string>() == "all") return {"all"};
  std::vector<std::string> keys;
  if (!value.is_array()) return keys;
  for (const auto& key : value) {
    if (key.is_string()) keys.push_back(key.get<std::string>());
  }
  return keys;
}

Store Store::fromRow(nlohmann::json row) {
  Store store;
  // A row that is not an object leaves the default empty object, so every accessor answers its
  // absent-column default instead of failing.
  if (row.is_object()) store.row = std::move(row);
  return store;
}

std::string Store::id() const { return textOf(row, "id"); }
std::string Store::name() const { return textOf(row, "store_name"); }
std::string Store::code() const { return textOf(row, "store_code"); }
std::string Store::ownerId() const { return textOf(row, "owner_id"); }
bool Store::isActive() const { return flagOf(row, "is_active", true); }

std::string Store::businessType() const {
  std::string type = textOf(row, "business_type");
  // An empty or missing business_type reads as "retail".
  return type.empty() ? "retail" : type;
}

std::string Store::currency() const {
  std::string code = textOf(row, "currency");
  // Upper-cases byte by byte through unsigned char, so "eur" gives "EUR"; a missing column stays
  // empty.
  std::transform(code.begin(), code.end(), code.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return code;
}

std::string Store::timeZone() const { return textOf(row, "timezone"); }
bool Store::b2bEnabled() const { return flagOf(row, "b2b_enabled", false); }
bool Store::setupComplete() const { return flagOf(row, "setup_complete", false); }

StoreMembership StoreMembership::fromRow(const nlohmann::json& row) {
  StoreMembership membership;
  // A row that is not an object gives the default membership: empty ids, no permissions, active,
  // not primary and no store.
  if (!row.is_object()) return membership;
  membership.id = textOf(row, "id");
  membership.storeId = textOf(row, "store_id");
  membership.userId = textOf(row, "user_id");
  membership.role = textOf(row, "role");
  // Permissions are replaced only when the column exists; otherwise the empty default stays.
  if (auto found = row.find("permissions"); found != row.end()) {
    membership.permissions = permissionListOf(*found);
  }
  membership.isActive = flagOf(row, "is_active", true);
  membership.isPrimary = flagOf(row, "is_primary", false);
  membership.createdAt = textOf(row, "created_at");
  membership.updatedAt = textOf(row, "updated_at");
  membership.store = embeddedStore(row);
  return membership;
}

// A missing store is written as JSON null, which embeddedStore skips because it is not an object,
// so reading this back leaves `store` empty again.
nlohmann::json StoreMembership::toJson() const {
  return {{"id", id},
          {"store_id", storeId},
          {"user_id", userId},
          {"role", role},
          {"permissions", permissions},
          {"is_active", isActive},
          {"is_primary", isPrimary},
          {"created_at", createdAt},
          {"updated_at", updatedAt},
          {"store", store ? store->row : nlohmann::json()}};
}

// The row's own "stores" column is erased so the memberships exist only in `stores`; toJson
// rewrites that column from them. A row that is not an object is replaced by an empty object.
AppUser AppUser::fromRow(nlohmann::json row, std::vector<StoreMembership> stores) {
  AppUser user;
  if (row.is_object()) user.row = std::move(row);
  user.row.erase("stores");
  user.stores = std::move(stores);
  return user;
}

std::optional<AppUser> AppUser::fromJson(std::string_view text) {
  // Parsing does not throw, so malformed text becomes a discarded value that fails is_object and
  // gives nullopt, as does an object without an id. A missing "stores" key, or one that is not an
  // array, gives no memberships rather than a failure.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || textOf(parsed, "id").empty()) return std::nullopt;
  std::vector<StoreMembership> stores;
  if (auto found = parsed.find("stores"); found != parsed.end() && found->is_array()) {
    for (const auto& membership : *found) stores.push_back(StoreMembership::fromRow(membership));
  }
  return fromRow(std::move(parsed), std::move(stores));
}

nlohmann::json AppUser::toJson() const {
  nlohmann::json json = row;
  // "stores" is always written, even as an empty array, and it overwrites any column of that name
  // in the row.
  json["stores"] = nlohmann::json::array();
  for (const auto& membership : stores) json["stores"].push_back(membership.toJson());
  return json;
}

std::string AppUser::id() const { return textOf(row, "id"); }
std::string AppUser::name() const { return textOf(row, "name"); }
std::string AppUser::email() const { return textOf(row, "email"); }
std::string AppUser::role() const { return textOf(row, "role"); }

std::string AppUser::status() const {
  std::string status = textOf(row, "status");
  // An empty or missing status reads as "active".
  return status.empty() ? "active" : status;
}

std::vector<std::string> AppUser::permissions() const {
  auto found = row.find("permissions");
  // A missing column gives an empty list; otherwise permissionListOf decides, so "all" gives
  // {"all"}.
  return found == row.end() ? std::vector<std::string>{} : permissionListOf(*found);
}

std::string AppUser::storeId() const { return textOf(row, "store_id"); }
bool AppUser::isVendor() const { return flagOf(row, "is_vendor", false); }

}  // namespace qm
