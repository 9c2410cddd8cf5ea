#pragma once

// The signed-in person and the stores they belong to, as the client holds them. Rows keep every
// column the backend answered (`row`), so a column no screen names yet survives a round trip
// through the local copies; the accessors name the columns the client relies on.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm {

// The store id that belongs to the platform itself; never offered to a person.
inline constexpr std::string_view kPlatformStoreId = "00000000-0000-0000-0000-000000000001";

// A row of `stores`, read whole.
struct Store {
  nlohmann::json row = nlohmann::json::object();

  // `row` as a store; a row that is not an object reads as an empty store.
  static Store fromRow(nlohmann::json row);

  std::string id() const;
  std::string name() const;          // store_name
  std::string code() const;          // store_code
  std::string ownerId() const;       // owner_id
  bool isActive() const;             // is_active (true when absent)
  std::string businessType() const;  // business_type ("retail" when absent)
  std::string currency() const;      // the base currency code, upper-cased ("" when absent)
  std::string timeZone() const;      // timezone ("" when absent)
  bool b2bEnabled() const;           // b2b_enabled
  bool setupComplete() const;        // setup_complete

  bool operator==(const Store& other) const { return row == other.row; }
};

// One active or inactive membership: a `user_stores` row joined with its store.
struct StoreMembership {
  std::string id;
  std::string storeId;
  std::string userId;
  std::string role;  // "owner", "cashier", ... or a store's own role name
  std::vector<std::string> permissions;
  bool isActive = true;
  bool isPrimary = false;
  std::string createdAt;
  std::string updatedAt;
  std::optional<Store> store;

  // A `user_stores` row whose store is embedded under "store" or "stores" (either form the
  // select string may give). Missing columns read as their defaults.
  static StoreMembership fromRow(const nlohmann::json& row);
  // The membership in the shape fromRow reads (store under "store").
  nlohmann::json toJson() const;

  bool operator==(const StoreMembership&) const = default;
};

// The signed-in person: their `users` row and their memberships.
struct AppUser {
  nlohmann::json row = nlohmann::json::object();  // every column of the `users` row
  std::vector<StoreMembership> stores;

  // The person from a `users` row and memberships.
  static AppUser fromRow(nlohmann::json row, std::vector<StoreMembership> stores = {});
  // The person from the local copy's JSON (toJson's shape); nullopt for text that is not one.
  static std::optional<AppUser> fromJson(std::string_view text);
  // The `users` row's columns with the memberships under "stores".
  nlohmann::json toJson() const;

  std::string id() const;
  std::string name() const;
  std::string email() const;
  std::string role() const;                      // the `users` row's role ("" when absent)
  std::string status() const;                    // "active" or "inactive"
  std::vector<std::string> permissions() const;  // the `users` row's own list
  std::string storeId() const;                   // store_id ("" when absent)
  bool isVendor() const;                         // is_vendor

  bool operator==(const AppUser& other) const { return row == other.row && stores == other.stores; }
};

// A JSON array of permission keys (or the single word "all", as role rows may hold it) as a
// list; anything else is an empty list.
std::vector<std::string> permissionListOf(const nlohmann::json& value);

}  // namespace qm
