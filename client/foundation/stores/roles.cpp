/*
 * Holds the role rules and the backend reads and writes of role rows. Role wraps one JSON row of
 * roles and reads its columns on demand, with textOf turning numeric values into text. Levels come
 * from a row's hierarchy_level, else from roleLevelByName. getRoles supplies the lists that
 * findRole, getRoleHierarchyLevel and canManageUser search. The create, update and delete calls
 * pin each write to the given store, and defaultRoles and legacyPermissionsFor are fixed tables.
 */
#include "foundation/stores/roles.h"

#include <algorithm>
#include <cctype>

#include "foundation/auth/app_user.h"
#include "foundation/backend/query.h"
#include "foundation/backend/rows.h"
#include "foundation/backend/store_context.h"

namespace qm {
namespace {

std::string lowerCased(std::string_view text) {
  std::string lowered(text);
  // Converting through unsigned char avoids passing a negative char to std::tolower, which is
  // undefined; in the default C locale only ASCII letters change.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

const Role* findRole(std::string_view name, const std::vector<Role>& roles) {
  for (const Role& role : roles) {
    // The match is exact and case-sensitive, and the first row with the name wins when names
    // repeat.
    if (role.name() == name) return &role;
  }
  return nullptr;
}

// Role rows written by hand may carry a level or an id as a number: its digits then.
std::string textOf(const nlohmann::json& row, const char* column) {
  if (row.is_object() && row.contains(column) && row.at(column).is_number()) {
    // dump() writes the number as JSON text, so 12 becomes "12"; every other type goes through
    // RowReader.
    return row.at(column).dump();
  }
  return RowReader(row).text(column);
}

}  // namespace

bool permissionListGrants(const std::vector<std::string>& permissions, std::string_view key) {
  return std::any_of(permissions.begin(), permissions.end(), [key](const std::string& held) {
    // A held "all" grants any key, including keys no role lists; every other match is exact and
    // case-sensitive.
    return held == kAllPermissions || held == key;
  });
}

const std::vector<DefaultRole>& defaultRoles() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const std::vector<DefaultRole> roles = {
      {"owner", "Store Owner", "Full ownership access with all permissions", 5, true, {"all"}},
      {"admin",
       "Administrator",
       "Full system access with all features",
       4,
       true,
       {"view_dashboard",     "view_sales",
        "create_sales",       "manage_sales",
        "view_inventory",     "manage_inventory",
        "view_returns",       "manage_returns",
        "view_customers",     "manage_customers",
        "view_reports",       "view_expenses",
        "manage_expenses",    "view_accounting",
        "view_campaigns",     "manage_campaigns",
        "view_gift_cards",    "manage_gift_cards",
        "view_collections",   "manage_collections",
        "view_ecommerce",     "manage_ecommerce",
        "view_users",         "manage_users",
        "manage_roles",       "view_settings",
        "manage_settings",    "view_activity_log",
        "view_integrations",  "manage_integrations",
        "manage_api_keys",    "manage_payment_providers",
        "view_b2b",           "manage_b2b",
        "view_sourcing",      "manage_sourcing",
        "view_advertising",   "manage_advertising",
        "view_analytics",     "manage_discovery",
        "view_pricing_rules", "manage_pricing_rules",
        "check_in_tickets"}},
      {"manager",
       "Store Manager",
       "Manage store operations and subordinate staff",
       3,
       true,
       {"view_dashboard",   "view_sales",         "create_sales",     "manage_sales",
        "view_inventory",   "manage_inventory",   "view_returns",     "manage_returns",
        "view_customers",   "manage_customers",   "view_reports",     "view_expenses",
        "manage_expenses",  "view_campaigns",     "view_gift_cards",  "manage_gift_cards",
        "view_collections", "view_ecommerce",     "view_users",       "view_settings",
        "view_b2b",         "manage_b2b",         "view_sourcing",    "manage_sourcing",
        "view_analytics",   "view_pricing_rules", "view_advertising", "check_in_tickets"}},
      {"developer",
       "Developer",
       "Build and maintain integrations: API keys, webhooks, extensions, catalog sync and "
       "payment providers",
       3,
       false,
       {"view_integrations", "manage_integrations", "manage_api_keys", "manage_payment_providers",
        "view_settings", "view_inventory", "view_ecommerce", "view_customers", "view_sales",
        "view_analytics"}},
      {"marketing",
       "Marketing",
       "Run promotions, campaigns, content and advertising, and manage the customer list",
       3,
       false,
       {"view_campaigns", "manage_campaigns", "view_cms", "manage_cms", "view_collections",
        "manage_collections", "view_gift_cards", "manage_gift_cards", "view_advertising",
        "manage_advertising", "manage_discovery", "view_customers", "manage_customers",
        "view_analytics", "view_reports", "view_inventory", "view_ecommerce"}},
      {"cashier",
       "Cashier",
       "Process sales and handle returns",
       2,
       false,
       {"view_sales", "create_sales", "view_inventory", "view_customers", "view_returns",
        "view_gift_cards", "check_in_tickets"}},
      {"staff",
       "Staff Member",
       "Basic staff access - view only",
       1,
       false,
       {"view_inventory", "view_customers"}},
  };
  return roles;
}

int roleLevelByName(std::string_view name) {
  // Letter case is ignored, so "Admin" gives 4. Names outside these five, such as "developer" or
  // "marketing", give 0 even though defaultRoles gives them level 3, so only a hierarchy_level in
  // their row gives them 3 through getRoleLevelFromRole.
  const std::string lowered = lowerCased(name);
  if (lowered == "owner") return 5;
  if (lowered == "admin") return 4;
  if (lowered == "manager") return 3;
  if (lowered == "cashier") return 2;
  if (lowered == "staff") return 1;
  return 0;
}

std::vector<std::string> legacyPermissionsFor(std::string_view role) {
  // Unlike roleLevelByName, the match is case-sensitive, so "Owner" gets the last list.
  if (role == "owner") {
    return {"all_stores",     "manage_stores",    "manage_users",  "manage_roles",
            "view_analytics", "manage_inventory", "process_sales", "manage_customers",
            "view_reports",   "manage_settings"};
  }
  if (role == "admin") {
    return {"manage_users",     "view_analytics", "manage_inventory", "process_sales",
            "manage_customers", "view_reports",   "manage_settings"};
  }
  if (role == "manager") {
    return {"view_analytics", "manage_inventory", "process_sales", "manage_customers",
            "view_reports"};
  }
  if (role == "cashier") return {"process_sales", "view_customers", "view_inventory"};
  return {"process_sales", "view_inventory"};
}

Role Role::fromRow(nlohmann::json row) {
  Role role;
  // Anything but an object leaves the default empty object, so the readers' find calls always run
  // on an object.
  if (row.is_object()) role.row = std::move(row);
  return role;
}

std::string Role::id() const { return textOf(row, "id"); }
std::string Role::name() const { return textOf(row, "name"); }

std::string Role::label() const {
  std::string shown = textOf(row, "label");
  // A label that is empty or missing both fall back to the name.
  return shown.empty() ? name() : shown;
}

std::vector<std::string> Role::permissions() const {
  auto found = row.find("permissions");
  // A missing column gives an empty list, which permissionListGrants never grants from.
  return found == row.end() ? std::vector<std::string>{} : permissionListOf(*found);
}

std::optional<int> Role::hierarchyLevel() const {
  auto found = row.find("hierarchy_level");
  // Only an integer counts: 3.5 or "3" give nothing, so getRoleLevelFromRole falls back to the
  // name.
  if (found == row.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<int>();
}

bool Role::canManageSubordinates() const {
  auto found = row.find("can_manage_subordinates");
  // Only a JSON true counts; a missing column or the text "true" reads as false.
  return found != row.end() && found->is_boolean() && found->get<bool>();
}

int getRoleLevelFromRole(const Role& role) {
  // The row's level wins even when it is lower than the name's: a row named "admin" with
  // hierarchy_level 2 is level 2.
  return role.hierarchyLevel().value_or(roleLevelByName(role.name()));
}

int getRoleHierarchyLevel(std::string_view roleName, const std::vector<Role>& roles) {
  const Role* role = findRole(roleName, roles);
  // A name not found among `roles` is still ranked by its name, so "manager" gives 3 without a
  // row.
  return role ? getRoleLevelFromRole(*role) : roleLevelByName(roleName);
}

Task<std::vector<Role>> getRoles(std::string storeId) {
  // Store ids are UUIDs checked by the backend; the value is still bound, never spliced raw.
  const std::string condition = "store_id.eq." + escapeOrTerm(storeId) + ",store_id.is.null";
  Query query = from("roles").select("*").orWhere(condition).inStore(storeId).order("id").limit(
      DEFAULT_QUERY_CAP);
  nlohmann::json rows = co_await query.rows();
  std::vector<Role> roles;
  // Each row is moved into its Role; a row that is not an object becomes an empty role.
  for (nlohmann::json& row : rows) roles.push_back(Role::fromRow(std::move(row)));
  co_return roles;
}

Task<Role> createRole(std::string storeId, nlohmann::json fields) {
  // Any store_id the caller put in `fields` is overwritten, so the role is always created in
  // `storeId`.
  if (!fields.is_object()) fields = nlohmann::json::object();
  fields["store_id"] = storeId;
  Query query = from("roles").insert(std::move(fields)).returning().inStore(storeId);
  nlohmann::json row = co_await query.one();
  co_return Role::fromRow(std::move(row));
}

Task<Role> updateRole(std::string storeId, std::string roleId, nlohmann::json changes) {
  // Dropping store_id keeps a change from moving the role to another store. The store_id filter
  // means shared rows, whose store_id is null, never match.
  if (changes.is_object()) changes.erase("store_id");
  Query query = from("roles")
                    .update(std::move(changes))
                    .eq("id", roleId)
                    .eq("store_id", storeId)
                    .returning()
                    .inStore(storeId);
  nlohmann::json row = co_await query.one();
  co_return Role::fromRow(std::move(row));
}

Task<void> deleteRole(std::string storeId, std::string roleId) {
  Query query = from("roles").remove().eq("id", roleId).eq("store_id", storeId).inStore(storeId);
  // The answer is discarded; awaiting it still surfaces a failed delete as a BackendError.
  co_await query.json();
}

Task<nlohmann::json> getUsersByStore(std::string storeId) {
  // The select embeds each member's users row under "user"; rows come earliest created_at first.
  Query query = from("user_stores")
                    .select("*, user:users(*)")
                    .eq("store_id", storeId)
                    .inStore(storeId)
                    .order("created_at")
                    .limit(DEFAULT_QUERY_CAP);
  co_return co_await query.rows();
}

ManageDecision canManageUser(std::string_view managerRole, std::string_view targetRole,
                             bool targetIsOwner, const std::vector<Role>& roles) {
  // The owner check comes first, so an owner target is refused even when role data is missing.
  if (targetIsOwner) return {.reason = "Store owner is protected and cannot be modified"};
  const Role* manager = findRole(managerRole, roles);
  const Role* target = findRole(targetRole, roles);
  // A name missing from `roles` refuses; unlike getRoleHierarchyLevel, nothing falls back to the
  // name.
  if (!manager || !target) return {.reason = "Role information not found"};
  if (!manager->canManageSubordinates()) {
    return {.reason = "Your role does not have permission to manage users"};
  }
  // The manager must rank strictly higher. At levels 3 and 2, a manager may manage a cashier, but
  // a manager at 3 facing another at 3 gets this reason with the target's label.
  if (getRoleLevelFromRole(*manager) <= getRoleLevelFromRole(*target)) {
    return {.reason = "Cannot manage users at the same or higher level (" + target->label() + ")"};
  }
  return {.canEdit = true, .canDelete = true};
}

}  // namespace qm
