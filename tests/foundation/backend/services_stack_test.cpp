// Logging and soft deletion against the real stand-in backend.

#include <gtest/gtest.h>

#include "foundation/backend/client_fixture.h"
#include "foundation/backend/query.h"
#include "foundation/backend/soft_delete.h"
#include "foundation/backend/stack.h"
#include "foundation/backend/system_log.h"
#include "foundation/platform.h"

namespace qm {
namespace {

using testing::ClientFixture;
using testing::kDemoStoreId;
using testing::TestStack;

// Each test starts signed in as the demo owner. stack is declared before fixture, so it is built
// first, and fixture's initializer can read stack.settings().
class ServicesStackTest : public ::testing::Test {
 protected:
  ServicesStackTest() : stack(TestStack::fromEnvironment()), fixture(stack.settings()) {
    fixture.run(fixture.client->signInWithPassword(stack.ownerEmail(), stack.ownerPassword()));
  }
  // Tests may install their own environment reader. Resetting it here keeps one test's host name
  // from leaking into the next.
  ~ServicesStackTest() override { installPlatformEnvironmentReader(nullptr); }

  void waitForBackgroundWork() {
    fixture.runtime.loop.runUntil([this] { return fixture.client->pendingBackgroundWork() == 0; },
                                  20000);
  }

  TestStack stack;
  ClientFixture fixture;
};

// A random source tag lets the query below find only this run's row on the shared database.
TEST_F(ServicesStackTest, SystemErrorsReachTheLogWithTheirDetailCut) {
  std::string source = "test:" + randomUuid();
  setGlobalStoreContext(kDemoStoreId);
  logSystemError(source, "Receipt failed", {.code = "E1", .detail = std::string(5000, 'x')});
  waitForBackgroundWork();
  std::string row = stack.superuserSql(
      "select message || '|' || error_code || '|' || length(detail->>'detail') || '|' || store_id "
      "from public.system_error_logs where source = '" +
      source + "'");
  // The 5000-character detail is stored cut to 3500 characters. The row also takes its store_id
  // from the global store context set above.
  EXPECT_EQ(row, std::string("Receipt failed|E1|3500|") + kDemoStoreId);

  // A detail object is nested under "detail" in p_detail. An explicit storeId overrides the global
  // context, and the environment stays null here.
  nlohmann::json arguments =
      systemErrorArguments("s", "m", {.detail = {{"step", 2}}, .storeId = "other"});
  EXPECT_EQ(arguments["p_detail"], nlohmann::json::parse(R"({"detail":{"step":2}})"));
  EXPECT_EQ(arguments["p_store_id"], "other");
  EXPECT_TRUE(arguments["p_environment"].is_null());
}

TEST_F(ServicesStackTest, NothingIsSentFromADevelopmentAddress) {
  struct Case {
    const char* hostName;
    bool development;
  };
  const Case cases[] = {{"localhost", true}, {"127.0.0.1", true},  {"192.168.1.20", true},
                        {"10.0.0.7", true},  {"172.16.0.3", true}, {"pos.example", false},
                        {"1.10.0.1", false}};
  for (const Case& c : cases) {
    installPlatformEnvironmentReader([&c] {
      PlatformEnvironment environment;
      environment.hasWindow = true;
      environment.hostName = c.hostName;
      return environment;
    });
    EXPECT_EQ(isDevelopmentAddress(), c.development) << c.hostName;
  }

  installPlatformEnvironmentReader([] {
    PlatformEnvironment environment;
    environment.hasWindow = true;
    environment.hostName = "localhost";
    return environment;
  });
  // Emptying the record first means the count below covers only this one logSystemError call.
  fixture.http.sent.clear();
  logSystemError("test:dev", "Printer offline", {.detail = "tray 2"});
  waitForBackgroundWork();
  EXPECT_EQ(fixture.http.countTo("log_system_error"), 0u);
  // From a development address the error goes to the console as "[dev] system error not logged
  // (source): message detail" instead of to the backend.
  EXPECT_EQ(
      fixture.consoleLines("[dev]"),
      std::vector<std::string>{"[dev] system error not logged (test:dev): Printer offline tray 2"});
}

TEST_F(ServicesStackTest, AuditEventsAreWrittenAndFailuresOnlyLogged) {
  // The random label lets the superuser query pick out this event among others on the shared
  // stack.
  std::string label = "audit " + randomUuid();
  fixture.run(logAuditEvent(kDemoStoreId, {.action = "sale.created",
                                           .entityType = "sale",
                                           .entityLabel = label,
                                           .metadata = {{"total", 12.5}}}));
  EXPECT_EQ(stack.superuserSql("select action || '|' || entity_type || '|' || (changed->>'total') "
                               "from public.audit_log where entity_label = '" +
                               label + "'"),
            "sale.created|sale|12.5");
  // Written in the event's store without moving the page to it.
  EXPECT_EQ(testing::headerOf(fixture.http.sent.back(), "x-store-context"), kDemoStoreId);
  EXPECT_EQ(getGlobalStoreContext(), std::nullopt);

  // An empty action is refused by the backend, yet the task still completes. The failure appears
  // only as one console line carrying the backend's reason.
  fixture.run(logAuditEvent(kDemoStoreId, {.action = ""}));
  ASSERT_EQ(fixture.consoleLines("logAuditEvent failed:").size(), 1u);
  EXPECT_EQ(fixture.consoleLines("logAuditEvent failed:")[0],
            "logAuditEvent failed: missing_required_fields");
}

TEST_F(ServicesStackTest, SoftDeleteListAndRestore) {
  std::string name = "Soft " + randomUuid();
  setGlobalStoreContext(kDemoStoreId);
  // The store context is set before the insert, and the insert returns only the new id.
  std::string id = fixture.run(from("categories")
                                   .insert({{"store_id", kDemoStoreId}, {"name", name}})
                                   .returning("id")
                                   .one())["id"];

  SoftDeleteResult deleted = fixture.run(softDeleteRow("categories", id, kDemoStoreId));
  EXPECT_TRUE(deleted.ok);
  nlohmann::json listed =
      fixture.run(listDeletedRows("categories", kDemoStoreId, "id, deleted_at"));
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0]["id"], id) << "newest deletion first";

  // Deleting a row that is already soft-deleted answers ok=false with reason "not_found" instead
  // of throwing.
  SoftDeleteResult again = fixture.run(softDeleteRow("categories", id, kDemoStoreId));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.reason, "not_found");

  EXPECT_TRUE(fixture.run(restoreRow("categories", id, kDemoStoreId)).ok);
  listed = fixture.run(listDeletedRows("categories", kDemoStoreId, "id"));
  for (const auto& row : listed) EXPECT_NE(row["id"], id);

  // A malformed id, unlike a missing one, surfaces as an exception.
  EXPECT_THROW(fixture.run(softDeleteRow("categories", "not-a-uuid", kDemoStoreId)),
               std::runtime_error);
  // A hard delete removes the test row so repeated runs do not pile up categories.
  fixture.run(from("categories").remove().eq("id", id).json());
}

TEST_F(ServicesStackTest, CacheRefreshFailuresNeverFailTheDelete) {
  // A product delete asks the catalog cache to refresh; whatever it answers, the delete stands.
  setGlobalStoreContext(kDemoStoreId);
  std::string productId =
      fixture.run(from("products")
                      .insert({{"store_id", kDemoStoreId}, {"name", "Soft " + randomUuid()}})
                      .returning("id")
                      .one())["id"];
  SoftDeleteResult deleted = fixture.run(softDeleteRow("products", productId, kDemoStoreId));
  EXPECT_TRUE(deleted.ok);
  // The product delete must reach the catalog cache address twice, and it still succeeds whatever
  // the cache answered.
  EXPECT_EQ(fixture.http.countTo("/svc/catalog-cache"), 2u);
  // Background work is drained before the restore, so nothing from the delete is still running
  // when the row comes back and is hard-deleted.
  waitForBackgroundWork();
  fixture.run(restoreRow("products", productId, kDemoStoreId));
  fixture.run(from("products").remove().eq("id", productId).json());
}

}  // namespace
}  // namespace qm
