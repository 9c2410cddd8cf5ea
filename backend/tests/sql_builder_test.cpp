/*
 * Tests SqlBuilder against a small Catalog built from JSON. read, insert, update, remove and put
 * return a SqlStatement of SQL text and params, and call returns a CallPlan. The tests check that
 * request values travel only as bound params, and that unknown or disallowed names map to platform
 * status codes. They also check that embed cardinality follows the catalog's foreign and unique
 * keys, and that write bodies are checked against the relation's columns. Each case builds its own
 * SqlBuilder, so no case depends on a builder used before it.
 */
#include "gateway/sql_builder.h"

#include <gtest/gtest.h>

#include "gateway/api_error.h"

namespace qm::backend {
namespace {

// A small schema: orders with a customer (to-one), items (to-many), two address keys
// (ambiguous), a one-to-one note, tags through a junction (many-to-many) and a tag log that
// points at both without being a junction, and a procedure or two.
Catalog testCatalog() {
  // The foreign key names billing and shipping serve as the hints for the two ambiguous address
  // embeds. order_total has volatility "s" and recent_orders has "v", which the call test reads
  // back as readOnly true and false.
  return Catalog::fromJson(nlohmann::json::parse(R"json({
    "relations": [
      {"name": "orders", "kind": "r",
       "columns": [{"name": "id", "type": "uuid"}, {"name": "customer_id", "type": "uuid"},
                   {"name": "total", "type": "numeric(14,2)"}, {"name": "data", "type": "jsonb"},
                   {"name": "billing_id", "type": "uuid"}, {"name": "shipping_id", "type": "uuid"},
                   {"name": "we\"ird", "type": "text"}],
       "unique": [{"primary": true, "columns": ["id"]}]},
      {"name": "customers", "kind": "r",
       "columns": [{"name": "id", "type": "uuid"}, {"name": "name", "type": "text"}],
       "unique": [{"primary": true, "columns": ["id"]}]},
      {"name": "order_items", "kind": "r",
       "columns": [{"name": "id", "type": "uuid"}, {"name": "order_id", "type": "uuid"},
                   {"name": "qty", "type": "integer"}],
       "unique": [{"primary": true, "columns": ["id"]}]},
      {"name": "order_notes", "kind": "r",
       "columns": [{"name": "order_id", "type": "uuid"}, {"name": "body", "type": "text"}],
       "unique": [{"primary": false, "columns": ["order_id"]}]},
      {"name": "addresses", "kind": "r",
       "columns": [{"name": "id", "type": "uuid"}, {"name": "line", "type": "text"}],
       "unique": [{"primary": true, "columns": ["id"]}]},
      {"name": "tags", "kind": "r",
       "columns": [{"name": "id", "type": "uuid"}, {"name": "label", "type": "text"}],
       "unique": [{"primary": true, "columns": ["id"]}]},
      {"name": "order_tags", "kind": "r",
       "columns": [{"name": "order_id", "type": "uuid"}, {"name": "tag_id", "type": "uuid"}],
       "unique": [{"primary": true, "columns": ["order_id", "tag_id"]}]},
      {"name": "tag_log", "kind": "r",
       "columns": [{"name": "id", "type": "uuid"}, {"name": "order_id", "type": "uuid"},
                   {"name": "tag_id", "type": "uuid"}],
       "unique": [{"primary": true, "columns": ["id"]}]}
    ],
    "foreignKeys": [
      {"name": "orders_customer_id_fkey", "table": "orders", "columns": ["customer_id"],
       "foreignTable": "customers", "foreignColumns": ["id"]},
      {"name": "order_items_order_id_fkey", "table": "order_items", "columns": ["order_id"],
       "foreignTable": "orders", "foreignColumns": ["id"]},
      {"name": "order_notes_order_id_fkey", "table": "order_notes", "columns": ["order_id"],
       "foreignTable": "orders", "foreignColumns": ["id"]},
      {"name": "billing", "table": "orders", "columns": ["billing_id"],
       "foreignTable": "addresses", "foreignColumns": ["id"]},
      {"name": "shipping", "table": "orders", "columns": ["shipping_id"],
       "foreignTable": "addresses", "foreignColumns": ["id"]},
      {"name": "order_tags_order_id_fkey", "table": "order_tags", "columns": ["order_id"],
       "foreignTable": "orders", "foreignColumns": ["id"]},
      {"name": "order_tags_tag_id_fkey", "table": "order_tags", "columns": ["tag_id"],
       "foreignTable": "tags", "foreignColumns": ["id"]},
      {"name": "tag_log_order_id_fkey", "table": "tag_log", "columns": ["order_id"],
       "foreignTable": "orders", "foreignColumns": ["id"]},
      {"name": "tag_log_tag_id_fkey", "table": "tag_log", "columns": ["tag_id"],
       "foreignTable": "tags", "foreignColumns": ["id"]}
    ],
    "functions": [
      {"name": "order_total", "returnsSet": false, "returnType": "numeric", "returnKind": "b",
       "returnRelation": null, "volatility": "s", "defaults": 1,
       "arguments": [{"name": "p_id", "type": "uuid", "mode": "i"},
                     {"name": "p_tags", "type": "text[]", "mode": "i"}]},
      {"name": "recent_orders", "returnsSet": true, "returnType": "orders", "returnKind": "c",
       "returnRelation": "orders", "volatility": "v", "defaults": 0,
       "arguments": [{"name": "p_limit", "type": "integer", "mode": "i"}]}
    ]
  })json"));
}

// Decodes and parses a query string the same way a request would, with no procedure-argument
// predicate.
ParsedQuery query(const std::string& text) { return parseQuery(splitQueryString(text)); }

class SqlBuilderTest : public ::testing::Test {
 protected:
  Catalog catalog_ = testCatalog();
  // orders_ binds to a relation owned by catalog_. Declaring catalog_ first makes sure it is built
  // before this reference is taken.
  const Relation& orders_ = *catalog_.relation("orders");
};

TEST_F(SqlBuilderTest, RequestTextNeverReachesTheSql) {
  const std::string payload = "x'); drop table orders; --";
  // Each case places the payload somewhere different: a filter operand, quoted operands inside an
  // or-tree and an in-list, a JSON path key, a quantified list and a full-text language. Every one
  // must keep "drop table" out of the SQL text.
  const std::string queries[] = {
      "total=eq." + payload,
      "or=(total.eq.\"" + payload + "\",id.in.(\"" + payload + "\"))",
      "data->>" + payload + "=eq.1",
      "total=like(any).{\"" + payload + "\"}",
      "total=wfts(x' drop table orders).word",
  };
  for (const std::string& text : queries) {
    SCOPED_TRACE(text);
    SqlBuilder builder(catalog_);
    SqlStatement statement = builder.read(orders_, query(text), {});
    EXPECT_EQ(statement.sql.find("drop table"), std::string::npos) << statement.sql;
    bool bound = false;
    for (const PgParam& param : statement.params) {
      // Params may be empty, so each is checked before it is read. At least one must carry the
      // payload, which shows the value was bound rather than dropped.
      bound = bound || (param && param->find("drop table") != std::string::npos);
    }
    EXPECT_TRUE(bound);
  }
}

TEST_F(SqlBuilderTest, UnknownNamesAnswerPlatformErrors) {
  struct Case {
    const char* query;
    int status;
    const char* code;
  } cases[] = {
      {"select=nope", 400, "42703"},
      {"nope=eq.1", 400, "42703"},
      {"order=nope.desc", 400, "42703"},
      {"select=id,\"total; drop table orders\"", 400, "42703"},
      {"select=*,nothing(*)", 400, "PGRST200"},
      {"select=*,addresses(*)", 300, "PGRST201"},
      {"select=*,customers(nope)", 400, "42703"},
      {"select=total::regclass", 400, "PGRST100"},
      {"select=...order_items(qty)", 400, "PGRST119"},
      {"select=id&order=customers(name)", 400, "PGRST108"},
      {"select=id,order_items(qty)&order=order_items(qty)", 400, "PGRST118"},
      {"select=id,tags(label)&order=tags(label)", 400, "PGRST118"},
      {"select=id,customers(id)&order=customers(nope)", 400, "42703"},
      {"select=id&customers.name=eq.x", 400, "PGRST108"},
      {"select=id,customers(id)&customers.nope.limit=1", 400, "PGRST108"},
      {"select=id&x'; drop table public.orders; --=eq.1", 400, "PGRST108"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    SqlBuilder builder(catalog_);
    try {
      builder.read(orders_, query(c.query), {});
      ADD_FAILURE() << "accepted";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.status, c.status);
      EXPECT_EQ(error.code, c.code);
    }
  }
}

// A filter scoped to an embed the select does not name would be dropped: a read would answer
// every row, an update or delete reach every row.
TEST_F(SqlBuilderTest, FiltersOnAnEmbedNotSelectedAreRefusedNotDropped) {
  const nlohmann::json body = {{"total", 1}};
  // The three keys scope a filter, an or-tree and a limit to embeds the select never names.
  // update, remove and read must each refuse them.
  for (const char* text : {"customers.id=eq.1", "items.or=(id.eq.1)", "x.y.limit=1"}) {
    SCOPED_TRACE(text);
    SqlBuilder builder(catalog_);
    EXPECT_THROW(builder.update(orders_, query(text), body, {}), ApiError);
    EXPECT_THROW(builder.remove(orders_, query(text), {}), ApiError);
    EXPECT_THROW(builder.read(orders_, query(text), {}), ApiError);
  }
  SqlBuilder builder(catalog_);
  // Once the embed is selected, the same kind of scoped filter and limit is accepted and the limit
  // reaches the SQL.
  SqlStatement embedded = builder.read(
      orders_, query("select=id,customers(id)&customers.id=eq.1&customers.limit=2"), {});
  EXPECT_NE(embedded.sql.find("LIMIT"), std::string::npos) << embedded.sql;
}

TEST_F(SqlBuilderTest, ValueCountIsBoundedBelowTheDatabaseLimit) {
  std::string list = "id=in.(";
  // 70000 list entries is above the 65535 parameters a PostgreSQL statement can carry. The builder
  // must refuse the request with a 400 instead.
  for (int i = 0; i < 70000; ++i) list += i ? ",1" : "1";
  SqlBuilder builder(catalog_);
  try {
    builder.read(orders_, query(list + ")"), {});
    FAIL();
  } catch (const ApiError& error) {
    EXPECT_EQ(error.status, 400);
  }
}

TEST_F(SqlBuilderTest, AmbiguousEmbedNamesTheHintsToChooseFrom) {
  SqlBuilder builder(catalog_);
  try {
    builder.read(orders_, query("select=*,addresses(*)"), {});
    FAIL();
  } catch (const ApiError& error) {
    // The hint names each candidate as relation!foreign-key-name, and details holds one entry per
    // candidate key.
    EXPECT_NE(error.hint.get<std::string>().find("'addresses!billing', 'addresses!shipping'"),
              std::string::npos);
    EXPECT_EQ(error.details.size(), 2u);
  }
  SqlBuilder hinted(catalog_);
  // Choosing a key by its name through the hint resolves the ambiguity.
  EXPECT_NO_THROW(hinted.read(orders_, query("select=*,billing:addresses!billing(line)"), {}));
}

TEST_F(SqlBuilderTest, EmbedCardinalityFollowsTheKeys) {
  struct Case {
    const char* select;
    const char* shape;
  } cases[] = {
      {"select=id,customers(name)", "row_to_json"},    // the order holds the key
      {"select=id,order_items(qty)", "json_agg"},      // the items hold it
      {"select=id,order_notes(body)", "row_to_json"},  // unique on the child: one-to-one
      // Through the junction (the tag log is no junction: its keys lie in no unique key).
      {"select=id,tags(label)",
       "json_agg(_e) FROM (SELECT \"t1\".\"label\" AS \"label\" FROM "
       "public.\"tags\" AS \"t1\" WHERE EXISTS (SELECT 1 FROM "
       "public.\"order_tags\" AS \"t2\" WHERE \"t2\".\"order_id\" = "
       "\"t0\".\"id\" AND \"t2\".\"tag_id\" = \"t1\".\"id\")"},
      {"select=id,tags!order_tags(label)", "\"order_tags\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    SqlBuilder builder(catalog_);
    std::string sql = builder.read(orders_, query(c.select), {}).sql;
    EXPECT_NE(sql.find(c.shape), std::string::npos) << sql;
  }
}

TEST_F(SqlBuilderTest, ManyToManyWorksFromBothEnds) {
  SqlBuilder builder(catalog_);
  // Starting from tags, the path to orders must still run through order_tags, and tag_log must not
  // appear anywhere.
  std::string sql =
      builder.read(*catalog_.relation("tags"), query("select=label,orders(total)"), {}).sql;
  EXPECT_NE(sql.find("FROM public.\"order_tags\""), std::string::npos) << sql;
  EXPECT_EQ(sql.find("tag_log"), std::string::npos) << sql;
}

TEST_F(SqlBuilderTest, OrderByAToOneEmbedColumn) {
  SqlBuilder builder(catalog_);
  // Ordering by a column of a to-one embed, named through its alias, becomes a correlated
  // subquery. It joins on the foreign key and uses LIMIT 1, so it yields one value per row.
  std::string sql =
      builder.read(orders_, query("select=id,buyer:customers(name)&order=buyer(name).desc"), {})
          .sql;
  EXPECT_NE(sql.find("ORDER BY (SELECT \"t2\".\"name\" FROM public.\"customers\" AS \"t2\" "
                     "WHERE \"t2\".\"id\" = \"t0\".\"customer_id\" LIMIT 1) DESC"),
            std::string::npos)
      << sql;
}

TEST_F(SqlBuilderTest, InnerEmbedsAndEmbedNullFiltersBecomeExists) {
  struct Case {
    const char* text;
    const char* fragment;
  } cases[] = {
      {"select=id,order_items!inner(qty)&order_items.qty=gt.2", "EXISTS (SELECT 1"},
      {"select=id,order_items(qty)&order_items=not.is.null", "EXISTS (SELECT 1"},
      {"select=id,order_items(qty)&order_items=is.null", "NOT EXISTS (SELECT 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SqlBuilder builder(catalog_);
    std::string sql = builder.read(orders_, query(c.text), {}).sql;
    EXPECT_NE(sql.find(c.fragment), std::string::npos) << sql;
  }
}

TEST_F(SqlBuilderTest, IdentifiersAreQuoted) {
  SqlBuilder builder(catalog_);
  // The request escapes the inner quote with a backslash. In the SQL the builder writes it doubled
  // inside a quoted identifier.
  std::string sql = builder.read(orders_, query("select=\"we\\\"ird\""), {}).sql;
  EXPECT_NE(sql.find("\"we\"\"ird\""), std::string::npos) << sql;
}

TEST_F(SqlBuilderTest, WritesCheckBodyColumns) {
  SqlBuilder insert(catalog_);
  // An insert is refused for a key that is not a column, a scalar body, or an array that mixes an
  // object with a non-object.
  EXPECT_THROW(insert.insert(orders_, query(""), nlohmann::json::parse(R"({"nope":1})"), {}),
               ApiError);
  SqlBuilder scalar(catalog_);
  EXPECT_THROW(scalar.insert(orders_, query(""), nlohmann::json(5), {}), ApiError);
  SqlBuilder mixed(catalog_);
  EXPECT_THROW(mixed.insert(orders_, query(""), nlohmann::json::parse(R"([{"total":1},3])"), {}),
               ApiError);
  SqlBuilder upsert(catalog_);
  WriteOptions merge;
  merge.resolution = Resolution::kMergeDuplicates;
  // With merge resolution and on_conflict=id, every column that is not a key is set from EXCLUDED.
  // The two rows travel as a single param.
  SqlStatement statement =
      upsert.insert(orders_, query("on_conflict=id"),
                    nlohmann::json::parse(R"([{"id":"a","total":1},{"id":"b","total":2}])"), merge);
  EXPECT_NE(statement.sql.find("ON CONFLICT (\"id\") DO UPDATE SET \"total\" = EXCLUDED.\"total\""),
            std::string::npos)
      << statement.sql;
  ASSERT_EQ(statement.params.size(), 1u);
}

TEST_F(SqlBuilderTest, MissingKeysTakeTheColumnDefaultWhenAsked) {
  SqlBuilder builder(catalog_);
  WriteOptions options;
  options.missingDefault = true;
  // In this mode each row is bound on its own, so the second row is $2. Its missing total becomes
  // DEFAULT instead of NULL.
  SqlStatement statement = builder.insert(
      orders_, query(""), nlohmann::json::parse(R"([{"id":"a","total":1},{"id":"b"}])"), options);
  EXPECT_NE(statement.sql.find("(json_populate_record(NULL::public.\"orders\", $2::json)).\"id\", "
                               "DEFAULT)"),
            std::string::npos)
      << statement.sql;
  EXPECT_EQ(statement.params.size(), 2u);
}

TEST_F(SqlBuilderTest, PutReplacesOneRowNamedByItsWholeKey) {
  SqlBuilder good(catalog_);
  // put turns into an upsert on the primary key, with the other body columns set from EXCLUDED.
  SqlStatement statement = good.put(orders_, query("id=eq.a&select=id"),
                                    nlohmann::json::parse(R"({"id":"a","total":2})"), {});
  EXPECT_NE(statement.sql.find("ON CONFLICT (\"id\") DO UPDATE SET \"total\" = EXCLUDED.\"total\""),
            std::string::npos)
      << statement.sql;
  struct Case {
    const char* query;
    const char* body;
    int status;
    const char* code;
  } cases[] = {
      {"total=eq.1", R"({"id":"a"})", 405, "PGRST105"},
      {"id=eq.a&total=eq.1", R"({"id":"a"})", 405, "PGRST105"},
      {"id=gt.a", R"({"id":"a"})", 405, "PGRST105"},
      {"id=not.eq.a", R"({"id":"a"})", 405, "PGRST105"},
      {"or=(id.eq.a)", R"({"id":"a"})", 405, "PGRST105"},
      {"", R"({"id":"a"})", 405, "PGRST105"},
      {"id=eq.a&limit=1", R"({"id":"a"})", 400, "PGRST114"},
      {"id=eq.a", R"({"id":"b"})", 400, "PGRST115"},
      {"id=eq.a", R"({"total":1})", 400, "PGRST115"},
      {"id=eq.a", R"([{"id":"a"},{"id":"a"}])", 400, "PGRST102"},
      {"id=eq.a", "7", 400, "PGRST102"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.body);
    SqlBuilder builder(catalog_);
    try {
      builder.put(orders_, query(c.query), nlohmann::json::parse(c.body), {});
      ADD_FAILURE() << "accepted";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.status, c.status);
      EXPECT_EQ(error.code, c.code);
    }
  }
}

TEST_F(SqlBuilderTest, ProceduresResolveByArgumentNames) {
  SqlBuilder scalar(catalog_);
  // The function is found by the names of its arguments. The text[] argument is bound as $2 in
  // array-literal form, and the inner quote is escaped with a backslash.
  CallPlan plan =
      scalar.call("order_total", nlohmann::json::parse(R"({"p_id":"1","p_tags":["a","b \"c\""]})"),
                  query(""), {});
  EXPECT_EQ(plan.shape, CallShape::kValue);
  EXPECT_TRUE(plan.readOnly);
  ASSERT_EQ(plan.statement.params.size(), 2u);
  EXPECT_EQ(*plan.statement.params[1], R"({"a","b \"c\""})");
  EXPECT_NE(plan.statement.sql.find("\"p_tags\" := $2::text[]"), std::string::npos);

  SqlBuilder rows(catalog_);
  // A set-returning function of a relation type gives kRows, so select and filters apply to its
  // rows. Volatility "v" makes the plan not read-only.
  CallPlan rowsPlan = rows.call("recent_orders", nlohmann::json::parse(R"({"p_limit":3})"),
                                query("select=id,customers(name)&total=gt.5"), {});
  EXPECT_EQ(rowsPlan.shape, CallShape::kRows);
  EXPECT_FALSE(rowsPlan.readOnly);

  struct Missing {
    const char* name;
    const char* arguments;
  } missing[] = {
      {"nope", "{}"}, {"order_total", "{}"}, {"order_total", R"({"p_id":"1","p_other":2})"}};
  for (const Missing& m : missing) {
    SCOPED_TRACE(std::string(m.name) + m.arguments);
    SqlBuilder builder(catalog_);
    try {
      builder.call(m.name, nlohmann::json::parse(m.arguments), query(""), {});
      ADD_FAILURE() << "accepted";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.status, 404);
      EXPECT_EQ(error.code, "PGRST202");
    }
  }
}

TEST(ArrayLiteral, EscapesQuotesBackslashesAndNulls) {
  // Strings are quoted with backslashes doubled. JSON null becomes unquoted NULL, numbers become
  // quoted text, and nested arrays become nested braces. An empty array gives "{}".
  EXPECT_EQ(SqlBuilder::arrayLiteral(nlohmann::json::parse(R"(["a", null, "x\\y", 3, ["n"]])")),
            R"({"a",NULL,"x\\y","3",{"n"}})");
  EXPECT_EQ(SqlBuilder::arrayLiteral(nlohmann::json::array()), "{}");
}

TEST(SqlStateMapping, FollowsThePlatformTable) {
  struct Case {
    const char* state;
    bool authenticated;
    int status;
  } cases[] = {
      {"23505", true, 409}, {"23503", true, 409}, {"42501", true, 403}, {"42501", false, 401},
      {"P0001", true, 400}, {"42883", true, 404}, {"42P01", true, 404}, {"08006", true, 503},
      {"53300", true, 503}, {"28000", true, 403}, {"40001", true, 500}, {"PT402", true, 402},
      {"22P02", true, 400}, {"23514", true, 400}, {"XX000", true, 500}, {"bad", true, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(httpStatusForSqlState(c.state, c.authenticated), c.status);
  }
}

}  // namespace
}  // namespace qm::backend
