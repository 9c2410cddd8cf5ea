#pragma once

// Roles and permission keys. A person's rights in a store come from the role they hold there; a
// role is a row of `roles` (the store's own rows plus the rows shared by every store) holding a
// list of permission keys or the single word "all".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/task.h"

namespace qm {

// The permission keys screens test by name. The backend checks further keys by itself
// (manage_sales, manage_users, manage_roles, ...); they appear only in role lists.
namespace PermissionKey {
inline constexpr std::string_view VIEW_DASHBOARD = "view_dashboard";
inline constexpr std::string_view VIEW_SALES = "view_sales";
inline constexpr std::string_view CREATE_SALES = "create_sales";
inline constexpr std::string_view VIEW_INVENTORY = "view_inventory";
inline constexpr std::string_view MANAGE_INVENTORY = "manage_inventory";
inline constexpr std::string_view VIEW_RETURNS = "view_returns";
inline constexpr std::string_view VIEW_CUSTOMERS = "view_customers";
inline constexpr std::string_view MANAGE_CUSTOMERS = "manage_customers";
inline constexpr std::string_view VIEW_REPORTS = "view_reports";
inline constexpr std::string_view VIEW_CREDIT_SCORES = "view_credit_scores";
inline constexpr std::string_view VIEW_USERS = "view_users";
inline constexpr std::string_view VIEW_EXPENSES = "view_expenses";
inline constexpr std::string_view VIEW_ACCOUNTING = "view_accounting";
inline constexpr std::string_view VIEW_CAMPAIGNS = "view_campaigns";
inline constexpr std::string_view MANAGE_CAMPAIGNS = "manage_campaigns";
inline constexpr std::string_view VIEW_GIFT_CARDS = "view_gift_cards";
inline constexpr std::string_view MANAGE_GIFT_CARDS = "manage_gift_cards";
inline constexpr std::string_view VIEW_COLLECTIONS = "view_collections";
inline constexpr std::string_view VIEW_ECOMMERCE = "view_ecommerce";
inline constexpr std::string_view MANAGE_ECOMMERCE = "manage_ecommerce";
inline constexpr std::string_view VIEW_CMS = "view_cms";
inline constexpr std::string_view MANAGE_CMS = "manage_cms";
inline constexpr std::string_view VIEW_SETTINGS = "view_settings";
inline constexpr std::string_view MANAGE_SETTINGS = "manage_settings";
inline constexpr std::string_view VIEW_INTEGRATIONS = "view_integrations";
inline constexpr std::string_view VIEW_B2B = "view_b2b";
inline constexpr std::string_view VIEW_SOURCING = "view_sourcing";
inline constexpr std::string_view VIEW_ADVERTISING = "view_advertising";
inline constexpr std::string_view MANAGE_ADVERTISING = "manage_advertising";
inline constexpr std::string_view VIEW_ANALYTICS = "view_analytics";
inline constexpr std::string_view MANAGE_DISCOVERY = "manage_discovery";
inline constexpr std::string_view VIEW_PRICING_RULES = "view_pricing_rules";
inline constexpr std::string_view APPROVE_AI_ACTIONS = "approve_ai_actions";
inline constexpr std::string_view CHECK_IN_TICKETS = "check_in_tickets";
}  // namespace PermissionKey

// The word in a permission list that grants every key.
inline constexpr std::string_view kAllPermissions = "all";

// True when `permissions` holds "all" or `key`.
bool permissionListGrants(const std::vector<std::string>& permissions, std::string_view key);

// One of the roles every new store starts with.
struct DefaultRole {
  std::string_view name;
  std::string_view label;
  std::string_view description;
  int level;
  bool managesOthers;
  std::vector<std::string> permissions;  // {"all"} for the owner
};

// The default roles, highest level first: owner, admin, manager, developer, marketing, cashier,
// staff.
const std::vector<DefaultRole>& defaultRoles();

// The level of a role by its name when its row has none: owner 5, admin 4, manager 3,
// cashier 2, staff 1, anything else 0 (letter case ignored).
int roleLevelByName(std::string_view name);

// The permission list accounts made at registration carry for `role` (in their `users` row and
// membership); "employee" and unknown roles get the employee list.
std::vector<std::string> legacyPermissionsFor(std::string_view role);

// A row of `roles`.
struct Role {
  nlohmann::json row = nlohmann::json::object();

  // A row that is not an object reads as an empty role.
  static Role fromRow(nlohmann::json row);

  std::string id() const;  // the id as text (the backend numbers them)
  std::string name() const;
  std::string label() const;  // the name when the row has no label
  std::vector<std::string> permissions() const;
  std::optional<int> hierarchyLevel() const;  // nothing when the row has none
  bool canManageSubordinates() const;
};

// The level of `role`: its hierarchy_level, else the level of its name.
int getRoleLevelFromRole(const Role& role);

// The level of the role named `roleName` among `roles` (its row's level, else by name).
int getRoleHierarchyLevel(std::string_view roleName, const std::vector<Role>& roles);

// The roles of `storeId`: its own rows and the shared ones, in id order, at most 10000.
// Throws BackendError.
Task<std::vector<Role>> getRoles(std::string storeId);

// Adds a role to `storeId` (`fields` holds name, label, description, permissions,
// hierarchy_level, can_manage_subordinates) and answers the stored row. Throws BackendError.
Task<Role> createRole(std::string storeId, nlohmann::json fields);

// Changes the role `roleId` of `storeId` with `changes`; answers the stored row. Shared roles
// are never changed from a store. Throws BackendError (PGRST116 when no such store role).
Task<Role> updateRole(std::string storeId, std::string roleId, nlohmann::json changes);

// Removes the role `roleId` of `storeId`. Throws BackendError.
Task<void> deleteRole(std::string storeId, std::string roleId);

// The memberships of `storeId` with each member's `users` row under "user", at most 10000.
// Throws BackendError.
Task<nlohmann::json> getUsersByStore(std::string storeId);

// Whether a person holding `managerRole` may edit and delete a person holding `targetRole`.
struct ManageDecision {
  bool canEdit = false;
  bool canDelete = false;
  std::string reason;  // why not; empty when allowed
};

// The decision for the store's staff screens. `targetIsOwner`: the other person owns the
// store (never editable).
ManageDecision canManageUser(std::string_view managerRole, std::string_view targetRole,
                             bool targetIsOwner, const std::vector<Role>& roles);

}  // namespace qm
