// Stores, codes and permissions against the real stand-in backend: the demo owner and cashier,
// with throw-away stores made for each test and removed after it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/auth/auth_context.h"
#include "foundation/auth/local_keys.h"
#include "foundation/backend/client_fixture.h"
#include "foundation/backend/query.h"
#include "foundation/backend/stack.h"
#include "foundation/backend/store_context.h"
#include "foundation/stores/permissions.h"
#include "foundation/stores/roles.h"
#include "foundation/stores/store_codes.h"
#include "foundation/stores/store_provider.h"
#include "foundation/stores/store_setup.h"
#include "foundation/stores/stores.h"
#include "runtime/clock.h"
#include "runtime/storage.h"

namespace qm {
namespace {

using testing::ClientFixture;
using testing::kDemoStoreId;
using testing::TestStack;

// Ids of the demo owner and cashier rows the backend already holds; the SQL helpers below write
// them into new rows.
constexpr const char* kOwnerId = "a0000000-0000-4000-8000-000000000001";
constexpr const char* kCashierId = "a0000000-0000-4000-8000-000000000002";
// Fixed ids for the throw-away stores, so removeTestStores can delete them by id.
constexpr const char* kBranchId = "5d000000-0000-4000-8000-0000000005b1";
constexpr const char* kKioskId = "5d000000-0000-4000-8000-0000000005b2";

// Reads the person's users row and each user_stores row with its store embedded, through the
// signed-in client, and assembles the AppUser the providers take; tests call it only after signing
// in.
Task<AppUser> readPerson(std::string userId) {
  Query userRead = from("users").select("*").eq("id", userId);
  nlohmann::json row = co_await userRead.one();
  Query membershipRead = from("user_stores").select("*, store:stores(*)").eq("user_id", userId);
  nlohmann::json rows = co_await membershipRead.rows();
  std::vector<StoreMembership> memberships;
  for (const nlohmann::json& membership : rows) {
    memberships.push_back(StoreMembership::fromRow(membership));
  }
  co_return AppUser::fromRow(std::move(row), std::move(memberships));
}

class StoresStackTest : public ::testing::Test {
 protected:
  // stack is declared before fixture, so it is built first and stack.settings() is ready for the
  // fixture. Test stores and cached store lists are cleared here and again in the destructor, so a
  // run that stopped midway does not affect the next one.
  StoresStackTest() : stack(TestStack::fromEnvironment()), fixture(stack.settings()) {
    removeTestStores();
    forgetCurrentUserStores();
  }
  ~StoresStackTest() override {
    removeTestStores();
    forgetCurrentUserStores();
  }

  template <class T>
  T run(Task<T> task) {
    return fixture.run(std::move(task));
  }

  void signInAsOwner() {
    run(fixture.client->signInWithPassword(stack.ownerEmail(), stack.ownerPassword()));
  }
  void signInAsCashier() {
    // The cashier's credentials are read from the stack's environment values by name.
    run(fixture.client->signInWithPassword(stack.values.at("QM_DEMO_CASHIER_EMAIL"),
                                           stack.values.at("QM_DEMO_CASHIER_PASSWORD")));
  }

  // A store of the demo owner (provisioned with its roles and the owner's membership).
  void addOwnedStore(const std::string& id, const std::string& code, const std::string& name) {
    stack.superuserSql(
        "insert into public.stores (id, store_name, store_code, owner_id) values ('" + id + "', '" +
        name + "', '" + code + "', '" + kOwnerId + "')");
  }
  void addCashierMembership(const std::string& storeId, bool active) {
    stack.superuserSql(
        "insert into public.user_stores (user_id, store_id, role, is_active) values ('" +
        std::string(kCashierId) + "', '" + storeId + "', 'cashier', " +
        (active ? "true" : "false") + ")");
  }
  // MAMAMB is matched by code because the store-code test inserts that store without a fixed id.
  void removeTestStores() {
    stack.superuserSql("delete from public.stores where id in ('" + std::string(kBranchId) +
                       "', '" + kKioskId + "') or store_code = 'MAMAMB'");
  }

  TestStack stack;
  ClientFixture fixture;
};

TEST_F(StoresStackTest, DemoStoreRolesAreTheDefaultTable) {
  signInAsOwner();
  const std::vector<Role> roles = run(getRoles(kDemoStoreId));
  for (const DefaultRole& expected : defaultRoles()) {
    // Labels each failure with the role being compared.
    SCOPED_TRACE(std::string(expected.name));
    auto found = std::find_if(roles.begin(), roles.end(),
                              [&](const Role& role) { return role.name() == expected.name; });
    ASSERT_NE(found, roles.end());
    EXPECT_EQ(found->label(), expected.label);
    EXPECT_EQ(found->row.value("description", ""), expected.description);
    EXPECT_EQ(found->hierarchyLevel(), expected.level);
    EXPECT_EQ(found->canManageSubordinates(), expected.managesOthers);
    EXPECT_EQ(found->permissions(), expected.permissions);
  }
}

TEST_F(StoresStackTest, StoreCodesAreCheckedAcrossAllStores) {
  signInAsCashier();  // the demo store and MAMAMB's store are both someone else's
  stack.superuserSql(
      "insert into public.stores (store_name, store_code, owner_id) values "
      "('Mama Mboga Shop', 'MAMAMB', '" +
      std::string(kOwnerId) + "')");
  // " demo01 " is reported as taken, and a blank code is never available.
  EXPECT_FALSE(run(isStoreCodeAvailable(" demo01 ")));
  EXPECT_FALSE(run(isStoreCodeAvailable("   ")));
  EXPECT_TRUE(run(isStoreCodeAvailable("ZZZ999")));
  // MAMAMB, the base for this name, is now taken, so the code falls back to the base's three
  // letters plus 001.
  EXPECT_EQ(run(generateStoreCode("Mama Mboga Shop")), "MAM001") << "the base is taken";
  EXPECT_EQ(run(generateStoreCode("Ace")), "CAE001");
  EXPECT_EQ(run(generateStoreCode("")), "STO001");
}

TEST_F(StoresStackTest, InactiveMembershipHidesTheStore) {
  addOwnedStore(kBranchId, "BRNCH1", "Branch");
  // The branch membership is inactive, so only the cashier's demo store is listed.
  addCashierMembership(kBranchId, /*active=*/false);
  signInAsCashier();
  const AppUser cashier = run(readPerson(kCashierId));
  const std::vector<Store> stores = run(getCurrentUserStores(cashier));
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].id(), kDemoStoreId);

  writeLocalKey("user", cashier.toJson().dump());
  StoreProvider provider;
  run(provider.refreshStores(cashier));
  const StoreSwitcherView switcher(provider);
  // With one store the switcher offers no choice.
  EXPECT_EQ(switcher.stores().size(), 1u);
  EXPECT_FALSE(switcher.hasMultipleStores());
}

TEST_F(StoresStackTest, ProviderStartsFromCopiesRefreshesAndSwitches) {
  addOwnedStore(kBranchId, "BRNCH1", "Branch");
  signInAsOwner();
  const AppUser owner = run(readPerson(kOwnerId));
  // Local copies of the user, the current store id and an outdated store row let the provider show
  // a store before any request.
  writeLocalKey("user", owner.toJson().dump());
  Store stale = Store::fromRow({{"id", kDemoStoreId}, {"store_name", "Old name"}});
  writeLocalKey(kCurrentStoreKey, kDemoStoreId);
  writeLocalKey(kCurrentStoreDataKey, stale.row.dump());

  StoreProvider provider;
  EXPECT_TRUE(provider.state().isInitialized) << "the copies make the first screen";
  EXPECT_FALSE(provider.state().isLoading);
  EXPECT_EQ(provider.activeStore().storeName, "Old name");
  // start sets the global store context at once, from the saved id.
  provider.start();
  EXPECT_EQ(getGlobalStoreContext(), kDemoStoreId);

  // The refresh waits kStartRefreshDelayMs first; the loop then runs until the provider has tried
  // to load, giving up after 20000.
  fixture.runtime.loop.advanceBy(kStartRefreshDelayMs);
  fixture.runtime.loop.runUntil([&] { return provider.state().hasTriedToLoad; }, 20000);
  ASSERT_FALSE(provider.state().error.has_value()) << *provider.state().error;
  EXPECT_EQ(provider.activeStore().storeName, "Quillmart Demo Store");
  EXPECT_EQ(provider.state().stores.size(), 2u);
  // The refreshed list of demo store and branch is saved locally too.
  const nlohmann::json savedList = nlohmann::json::parse(readLocalKey(kAllStoresDataKey).value());
  EXPECT_EQ(savedList.size(), 2u);

  StoreSwitcherView switcher(provider);
  EXPECT_TRUE(switcher.hasMultipleStores());
  EXPECT_THROW(switcher.switchToStoreByCode("NOPE00"), std::invalid_argument);
  // Switching updates the provider, the global context and the saved id, and raises a toast naming
  // the branch.
  switcher.switchToStoreByCode("BRNCH1");
  EXPECT_EQ(provider.activeStore().storeId, kBranchId);
  EXPECT_EQ(getGlobalStoreContext(), kBranchId);
  EXPECT_EQ(readLocalKey(kCurrentStoreKey), kBranchId);
  ASSERT_FALSE(fixture.toasts.empty());
  EXPECT_EQ(fixture.toasts.back().title, "Store switched");
  EXPECT_EQ(fixture.toasts.back().message, "Switched to Branch");

  // A request after the switch is scoped to the new store.
  const std::size_t sentBefore = fixture.http.sent.size();
  run(getRoles(kBranchId));
  // The first request sent after the switch carries the branch in its x-store-context header.
  EXPECT_EQ(testing::headerOf(fixture.http.sent.at(sentBefore), "x-store-context"), kBranchId);

  // Reset clears the global context, the saved store id, the saved list and the provider's stores.
  provider.resetStores();
  EXPECT_FALSE(getGlobalStoreContext().has_value());
  EXPECT_FALSE(readLocalKey(kCurrentStoreKey).has_value());
  EXPECT_FALSE(readLocalKey(kAllStoresDataKey).has_value());
  EXPECT_TRUE(provider.state().stores.empty());
}

TEST_F(StoresStackTest, FirstSignInActivatesThePersonsOwnStore) {
  addOwnedStore(kBranchId, "BRNCH1", "Branch");
  signInAsOwner();
  const AppUser owner = run(readPerson(kOwnerId));
  StoreProvider provider;
  EXPECT_TRUE(provider.state().isLoading) << "no copies: loading with no store";
  run(provider.refreshStores(owner));
  EXPECT_EQ(provider.activeStore().storeId, kDemoStoreId) << "the users row's store_id";
  EXPECT_EQ(readLocalKey(kCurrentStoreKey), kDemoStoreId);

  // The same person again with a store active: nothing is read.
  writeLocalKey("user", owner.toJson().dump());
  const std::size_t sentBefore = fixture.http.sent.size();
  // Cached store lists are dropped, so any read by the provider would show up in http.sent.
  forgetCurrentUserStores();
  run(provider.refreshStores(owner));
  EXPECT_EQ(fixture.http.sent.size(), sentBefore);
  // force reads again even for the same person with a store active.
  run(provider.refreshStores(owner, /*force=*/true));
  EXPECT_GT(fixture.http.sent.size(), sentBefore);
}

TEST_F(StoresStackTest, FailedLoadKeepsTheStateAndSaysSo) {
  signInAsOwner();
  const AppUser owner = run(readPerson(kOwnerId));
  StoreProvider provider;
  run(provider.refreshStores(owner));
  ASSERT_TRUE(provider.activeStore().hasStore);
  // Signed out on the server, the reads are refused.
  run(fixture.client->signOut(SignOutScope::kLocal));
  forgetCurrentUserStores();
  run(provider.refreshStores(owner, /*force=*/true));
  EXPECT_TRUE(provider.activeStore().hasStore) << "the previous state stays";
  EXPECT_TRUE(provider.state().error.has_value());
  EXPECT_FALSE(provider.state().isLoading);
  EXPECT_TRUE(provider.state().isInitialized);
}

TEST_F(StoresStackTest, PermissionsComeFromTheRoleInTheStore) {
  addOwnedStore(kBranchId, "BRNCH1", "Branch");
  addOwnedStore(kKioskId, "KIOSK1", "Kiosk");
  addCashierMembership(kKioskId, /*active=*/true);
  // Index 5 of the default table is cashier: owner, admin, manager, developer, marketing, cashier,
  // staff.
  const std::vector<std::string> cashierRole = defaultRoles()[5].permissions;
  // The cashier's legacy list, the same as legacyPermissionsFor("cashier").
  const std::vector<std::string> cashierUsersRow = {"process_sales", "view_customers",
                                                    "view_inventory"};

  signInAsOwner();
  const AppUser owner = run(readPerson(kOwnerId));
  const Store branch = Store::fromRow({{"id", kBranchId}, {"owner_id", kOwnerId}});
  const DerivedPermissions ownerInBranch = run(derivePermissions(owner, branch));
  // The store's owner gets the single "all" permission and the Owner role row.
  EXPECT_EQ(ownerInBranch.permissions, std::vector<std::string>{"all"});
  ASSERT_TRUE(ownerInBranch.roleData.has_value());
  EXPECT_EQ(ownerInBranch.roleData->label(), "Owner");

  signInAsCashier();
  AppUser cashier = run(readPerson(kCashierId));
  // The backend keeps a membership's role row while the membership exists; a role the store
  // no longer has is what the person's copy holds after the role was renamed.
  for (StoreMembership& membership : cashier.stores) {
    // The kiosk membership now names a role the store has no row for.
    if (membership.storeId == kKioskId) membership.role = "till";
  }
  struct Case {
    const char* store;
    std::vector<std::string> expected;
    bool cached;
  };
  // The demo store's role row gives the cashier role's list and caches it under store and user;
  // the kiosk's unknown role falls back to the legacy list and nothing is cached.
  const Case cases[] = {
      {kDemoStoreId, cashierRole, true},
      {kKioskId, cashierUsersRow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    const Store store = Store::fromRow({{"id", c.store}, {"owner_id", kOwnerId}});
    EXPECT_EQ(run(derivePermissions(cashier, store)).permissions, c.expected);
    EXPECT_EQ(localStorage().getItem(permissionCacheKey(c.store, kCashierId)).has_value(),
              c.cached);
  }

  // Anyone at the machine can edit the device's copy: it paints the first screen, and the list
  // is read from the backend all the same and written back over it.
  const Store demo = Store::fromRow({{"id", kDemoStoreId}, {"owner_id", kOwnerId}});
  const std::string key = permissionCacheKey(kDemoStoreId, kCashierId);
  // A copy granting "all", one minute old, which is young enough for firstPaintPermissions to use.
  const nlohmann::json forged = {{"storeId", kDemoStoreId},
                                 {"userId", kCashierId},
                                 {"role", "cashier"},
                                 {"permissions", {"all"}},
                                 {"timestamp", epochMs() - 60000}};
  localStorage().setItem(key, forged.dump());
  EXPECT_EQ(firstPaintPermissions(cashier, demo)->permissions, std::vector<std::string>{"all"});
  // Counts /roles requests so the next lines can show derivePermissions still read the backend
  // despite the copy.
  const std::size_t rolesReads = fixture.http.countTo("/roles");
  EXPECT_EQ(run(derivePermissions(cashier, demo)).permissions, cashierRole);
  EXPECT_EQ(fixture.http.countTo("/roles"), rolesReads + 1);
  // derivePermissions wrote the real list over the forged copy.
  EXPECT_EQ(firstPaintPermissions(cashier, demo)->permissions, cashierRole);

  // An old copy, or one for another role, paints nothing.
  nlohmann::json old = forged;
  // One ms past kPermissionCacheMs, so the copy is too old.
  old["timestamp"] = epochMs() - kPermissionCacheMs - 1;
  localStorage().setItem(key, old.dump());
  EXPECT_FALSE(firstPaintPermissions(cashier, demo).has_value());
  EXPECT_FALSE(localStorage().getItem(key).has_value()) << "the old copy is removed";
  nlohmann::json otherRole = forged;
  otherRole["role"] = "manager";
  localStorage().setItem(key, otherRole.dump());
  // The copy names manager while the cashier's membership says cashier, so it paints nothing.
  EXPECT_FALSE(firstPaintPermissions(cashier, demo).has_value());
}

TEST_F(StoresStackTest, ADemotedPersonLosesTheScreensAtTheNextCheck) {
  addOwnedStore(kKioskId, "KIOSK1", "Kiosk");
  addCashierMembership(kKioskId, /*active=*/true);
  // Someone at the till made the device's copy say the cashier may do everything there.
  localStorage().setItem(
      permissionCacheKey(kKioskId, kCashierId),
      nlohmann::json({{"role", "cashier"}, {"permissions", {"all"}}, {"timestamp", epochMs()}})
          .dump());
  AuthContext auth;
  StoreProvider stores;
  // The store hooks tie sign-in to the store provider, and the permissions provider follows both.
  auth.setStoreHooks(stores.authHooks());
  PermissionsProvider permissions(auth, stores);
  LoginCredentials cashier{stack.values.at("QM_DEMO_CASHIER_EMAIL"),
                           stack.values.at("QM_DEMO_CASHIER_PASSWORD"), std::nullopt, std::nullopt};
  run(auth.login(cashier));
  const Store* kiosk = nullptr;
  for (const Store& store : stores.state().stores) {
    if (store.id() == kKioskId) kiosk = &store;
  }
  ASSERT_NE(kiosk, nullptr);
  // A copy of the kiosk is passed, so the argument does not point into the provider's own list
  // during the switch.
  stores.switchStore(Store(*kiosk));
  EXPECT_FALSE(permissions.view().loading) << "the copy paints the first screen";
  EXPECT_TRUE(permissions.view().hasPermission("view_users"));

  // Runs until the backend read has replaced the forged "all", up to 20000 on the loop.
  fixture.runtime.loop.runUntil([&] { return !permissions.view().hasPermission("view_users"); },
                                20000);
  EXPECT_TRUE(permissions.view().hasPermission("create_sales")) << "the cashier role's own list";

  // Demotes the cashier in the kiosk on the backend only; the app learns of it at the next session
  // check.
  stack.superuserSql("update public.user_stores set role = 'staff' where user_id = '" +
                     std::string(kCashierId) + "' and store_id = '" + kKioskId + "'");
  run(auth.validateSession());  // the window regained the focus
  fixture.runtime.loop.runUntil([&] { return !permissions.view().loading; }, 20000);
  EXPECT_FALSE(permissions.view().hasPermission("create_sales"));
  EXPECT_TRUE(permissions.view().hasPermission("view_inventory"));
  // The new role row is staff, whose list keeps view_inventory but not create_sales.
  EXPECT_EQ(permissions.view().roleData->name(), "staff");
}

// Two role reads one after the other; `done` is set only after both answered, so the test can run
// the loop until then.
Task<void> readRolesTwice(std::string storeId, bool* done) {
  co_await getRoles(storeId);
  co_await getRoles(storeId);
  *done = true;
}

TEST_F(StoresStackTest, WorkStartedInAStoreStaysThereAfterASwitch) {
  addOwnedStore(kBranchId, "BRNCH1", "Branch");
  signInAsOwner();
  // The page is in the demo store when the work starts.
  setGlobalStoreContext(kDemoStoreId);
  // Cleared so only this test's requests are inspected.
  fixture.http.sent.clear();
  bool done = false;
  TaskScope work;
  work.spawn(readRolesTwice(kDemoStoreId, &done));
  setGlobalStoreContext(kBranchId);  // the person switched while the first read was out
  // Runs until both reads have finished, up to 20000.
  fixture.runtime.loop.runUntil([&] { return done; }, 20000);

  EXPECT_EQ(getGlobalStoreContext(), kBranchId) << "a late step never moves the page back";
  std::vector<std::string> contexts;
  for (const HttpRequest& request : fixture.http.sent) {
    if (request.url.find("/rest/v1/roles") != std::string::npos) {
      contexts.push_back(testing::headerOf(request, "x-store-context"));
    }
  }
  // Both reads, including the second one issued after the switch, carried the demo store in
  // x-store-context.
  EXPECT_EQ(contexts, std::vector<std::string>(2, kDemoStoreId));
}

TEST_F(StoresStackTest, SetUpCheckRepairsOnceAndRemembers) {
  addOwnedStore(kBranchId, "BRNCH1", "Branch");
  signInAsOwner();
  // The set-up flag is kept per store under this key; removing it makes the check ask the backend.
  const std::string key = storeSetupCompleteKey(kBranchId);
  localStorage().removeItem(key);
  const std::size_t repairsBefore = fixture.http.countTo("rpc/repair_store_provisioning");
  // The first check calls repair_store_provisioning once and stores "true".
  run(ensureStoreSetUp(kBranchId));
  EXPECT_EQ(fixture.http.countTo("rpc/repair_store_provisioning"), repairsBefore + 1);
  EXPECT_EQ(localStorage().getItem(key), "true");
  // With the flag present, the second check makes no repair call.
  run(ensureStoreSetUp(kBranchId));
  EXPECT_EQ(fixture.http.countTo("rpc/repair_store_provisioning"), repairsBefore + 1);

  // The demo store is set up: the flag is read, nothing repaired.
  localStorage().removeItem(storeSetupCompleteKey(kDemoStoreId));
  run(ensureStoreSetUp(kDemoStoreId));
  EXPECT_EQ(fixture.http.countTo("rpc/repair_store_provisioning"), repairsBefore + 1);
  EXPECT_EQ(localStorage().getItem(storeSetupCompleteKey(kDemoStoreId)), "true");
}

}  // namespace
}  // namespace qm
