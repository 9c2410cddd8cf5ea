// Every request form the query builder writes, answered by the real stand-in backend.

#include <gtest/gtest.h>

#include "foundation/backend/client_fixture.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/backend/stack.h"

namespace qm {
namespace {

using testing::ClientFixture;
using testing::kDemoStoreId;
using testing::TestStack;

// Each test talks to a live backend stack described by the environment, signed in as the store
// owner with the demo store as the global store context, so tests read and write the demo store's
// rows.
class QueryStackTest : public ::testing::Test {
 protected:
  // stack is built before fixture because members are initialised in declaration order; fixture's
  // constructor needs stack.settings(). Sign-in must finish before any query runs, since the
  // queries go out as the owner.
  QueryStackTest() : stack(TestStack::fromEnvironment()), fixture(stack.settings()) {
    fixture.run(fixture.client->signInWithPassword(stack.ownerEmail(), stack.ownerPassword()));
    setGlobalStoreContext(kDemoStoreId);
  }

  // Drives a task to completion through the fixture and hands back its value, or lets its
  // exception escape to the test.
  template <class T>
  T run(Task<T> task) {
    return fixture.run(std::move(task));
  }

  TestStack stack;
  ClientFixture fixture;
};

// Only success is checked here, not row contents: each form must be accepted by the backend.
TEST_F(QueryStackTest, ReadFormsAreAnswered) {
  struct Case {
    const char* name;
    Query query;
  };
  // The cases cover embeds with aliases and !inner, every comparison operator, null and boolean
  // checks, in lists with awkward values, patterns, search, nested or, JSON containment, ordering
  // on an embedded table, limits, counts and single-row reads.
  const Case cases[] = {
      {"embeds with aliases",
       from("products")
           .select("id, name, category:categories(id, name), variants:product_variants(id, sku, "
                   "price)")
           .eq("store_id", kDemoStoreId)},
      {"inner embed filtered", from("products")
                                   .select("id, product_variants!inner(sku)")
                                   .eq("product_variants.is_active", true)},
      {"comparisons", from("product_variants")
                          .select("id")
                          .gt("price", 0)
                          .gte("price", 0.5)
                          .lt("price", 100000)
                          .lte("cost_price", 100000)
                          .neq("sku", "none")},
      {"is and not null", from("products")
                              .select("id")
                              .is("deleted_at", nullptr)
                              .isNotNull("created_at")
                              .is("is_active", true)},
      {"in and not in", from("product_variants")
                            .select("id")
                            .in("tracking_mode", {"quantity", "barcode", "odd, (value)"})
                            .notIn("sku", {"x", "y"})},
      {"ilike and like", from("products").select("id").ilike("name", "%a%").like("name", "*")},
      {"search", from("products").select("id").search({"name", "brand"}, "tea (green), *")},
      {"or with nested and",
       from("product_variants").select("id").orWhere("sku.eq.A1,and(price.gte.5,price.lte.9)")},
      {"contains", from("products").select("id").contains("tags", {"a"})},
      {"jsonb contains", from("products").select("id").contains("fulfilment_config", {{"k", "v"}})},
      {"orders with nulls and a range",
       from("products")
           .select("id, product_variants(sku)")
           .order("brand", {.nullsFirst = true})
           .order("name", {.ascending = false, .nullsFirst = false})
           .order("sku", {.referencedTable = "product_variants"})
           .range(0, 4)},
      {"embedded limit", from("products")
                             .select("id, product_variants(sku)")
                             .limit(1, "product_variants")
                             .limit(DEFAULT_QUERY_CAP)},
      {"exact count", from("products").select("id").count()},
      {"head count", from("products").select("*").head()},
      {"maybe single", from("stores").select("id").eq("id", kDemoStoreId).maybeSingle()},
      {"single", from("stores").select("id, store_name").eq("id", kDemoStoreId).single()},
  };
  // A BackendError is recorded with ADD_FAILURE rather than thrown on, so one rejected form does
  // not hide the cases after it; SCOPED_TRACE names the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      QueryResult result = run(c.query.execute());
      // 206 is accepted as well as 200, since a ranged or counted read may be answered as partial
      // content.
      EXPECT_TRUE(result.status == 200 || result.status == 206) << result.status;
    } catch (const BackendError& error) {
      ADD_FAILURE() << error.code << " " << error.what() << " " << error.details;
    }
  }
}

TEST_F(QueryStackTest, ShapesAndCountsAreRead) {
  // With limit(1) and count(), data holds one row while count reports more than one, which shows
  // the count ignores the limit.
  QueryResult counted = run(from("products").select("id").limit(1).count().execute());
  ASSERT_TRUE(counted.count);
  EXPECT_GT(*counted.count, 1);
  EXPECT_EQ(counted.data.size(), 1u);

  // A head read returns the same count but no body, so data is JSON null.
  QueryResult headOnly = run(from("products").select("*").head().execute());
  EXPECT_EQ(headOnly.count, counted.count);
  EXPECT_TRUE(headOnly.data.is_null());

  EXPECT_EQ(run(from("stores").select("id").eq("id", kDemoStoreId).one())["id"], kDemoStoreId);
  EXPECT_TRUE(run(from("stores")
                      .select("id")
                      .eq("id", "00000000-0000-4000-8000-000000000000")
                      .maybeSingle()
                      .json())
                  .is_null());
  // maybeSingle over several products must fail; the same code is expected when one() finds no
  // row.
  try {
    run(from("products").select("id").maybeSingle().json());
    FAIL() << "several rows read as one";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.code, "PGRST116");
  }
  try {
    run(from("stores").select("id").eq("id", "00000000-0000-4000-8000-000000000000").one());
    FAIL() << "no row read as one";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.code, "PGRST116");
  }
}

// The random suffix keeps each run's category names unique, so the name-prefix delete at the end
// removes only this run's rows.
TEST_F(QueryStackTest, WriteFormsAreAnswered) {
  std::string name = "Query builder " + randomUuid();
  nlohmann::json created = run(from("categories")
                                   .insert({{"store_id", kDemoStoreId}, {"name", name}})
                                   .returning("id, name")
                                   .one());
  EXPECT_EQ(created["name"], name);
  std::string id = created["id"];

  nlohmann::json bulk = nlohmann::json::array(
      {{{"store_id", kDemoStoreId}, {"name", name + " b"}},
       {{"store_id", kDemoStoreId}, {"name", name + " c"}, {"description", "third"}}});
  EXPECT_EQ(run(from("categories").insert(bulk).returning("id").rows()).size(), 2u);

  // The upsert hits the first row's store_id and name, so it merges into that row: still one row,
  // same id, new description.
  nlohmann::json upserted =
      run(from("categories")
              .upsert({{"store_id", kDemoStoreId}, {"name", name}, {"description", "merged"}},
                      {.onConflict = "store_id,name"})
              .returning()
              .rows());
  ASSERT_EQ(upserted.size(), 1u);
  EXPECT_EQ(upserted[0]["id"], id);
  EXPECT_EQ(upserted[0]["description"], "merged");

  nlohmann::json updated =
      run(from("categories").update({{"active", false}}).eq("id", id).returning("active").rows());
  EXPECT_EQ(updated, nlohmann::json::parse(R"([{"active":false}])"));

  // Without returning() an update answers with no representation, read here as null.
  EXPECT_TRUE(run(from("categories").update({{"active", true}}).eq("id", id).json()).is_null());
  run(from("categories").remove().ilike("name", name + "%").json());
  EXPECT_EQ(run(from("categories").select("id").ilike("name", name + "%").rows()).size(), 0u);
}

// A soft delete procedure called for an id still answers with an object; a procedure that does not
// exist surfaces as a BackendError carrying status 404.
TEST_F(QueryStackTest, ProceduresAndTheirErrors) {
  nlohmann::json answer = run(
      fixture.client->rpc("soft_delete_row", {{"p_table", "categories"},
                                              {"p_store_id", kDemoStoreId},
                                              {"p_id", "00000000-0000-4000-8000-000000000000"}}));
  EXPECT_TRUE(answer.is_object()) << answer.dump();
  try {
    run(rpcQuery("no_such_procedure").json());
    FAIL() << "a missing procedure answered";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.code, "PGRST202");
    EXPECT_EQ(error.status, 404);
  }
}

}  // namespace
}  // namespace qm
