/*
 * Checks the query builder's request output without any network: each chain in the first test is
 * compared on its method, path with query string, Prefer header, body, profile header and
 * Content-Type against the exact text expected. headerOf reads one header out of a built query,
 * and FormCase holds one chain with those expected texts. The later tests check the Accept header
 * that single and maybeSingle send, and two text helpers. escapeOrTerm cleans typed search text,
 * and encodeQueryValue percent-encodes one query value.
 */
#include "foundation/backend/query.h"

#include <gtest/gtest.h>

#include "foundation/backend/store_context.h"

namespace qm {
namespace {

// Returns the first header whose name matches exactly, with case counted, or an empty string when
// none does; so an expected "" in a case means the header must be absent.
std::string headerOf(const Query& query, const std::string& name) {
  for (const auto& [key, value] : query.headers()) {
    if (key == name) return value;
  }
  return "";
}

// An empty prefer or body means the request must carry no Prefer header or no body at all.
struct FormCase {
  const char* name;
  Query query;
  const char* method;
  const char* pathAndQuery;
  const char* prefer;
  const char* body;
};

// The request each chain sends, in the form the platform's own client writes it.
TEST(Query, WritesThePlatformsRequestForms) {
  // Worked examples: in() with {"a", "b,c", "a", "say \"hi\""} keeps the first "a" only,
  // double-quotes values holding a comma or quote and backslash-escapes inner quotes; range(10,
  // 19) becomes offset=10 and limit=10, the inclusive count 19 - 10 + 1; a bulk insert lists the
  // union of its rows' keys, a then b, in columns.
  const FormCase cases[] = {
      {"select with embeds, white space dropped",
       from("products").select("id, name, variants:product_variants!inner(sku, price)"), "GET",
       "products?select=id%2Cname%2Cvariants%3Aproduct_variants%21inner%28sku%2Cprice%29", "", ""},
      {"quoted names keep their spaces", from("t").select("\"odd name\", id"), "GET",
       "t?select=%22odd+name%22%2Cid", "", ""},
      {"comparisons in call order",
       from("sales")
           .select("*")
           .eq("store_id", "s1")
           .neq("status", "void")
           .gt("total", 5)
           .gte("created_at", "2026-01-01")
           .lt("total", 9.5)
           .lte("items", 3L),
       "GET",
       "sales?select=*&store_id=eq.s1&status=neq.void&total=gt.5&created_at=gte.2026-01-01"
       "&total=lt.9.5&items=lte.3",
       "", ""},
      {"is, not null, booleans",
       from("products")
           .is("deleted_at", nullptr)
           .isNotNull("image")
           .is("featured", true)
           .eq("is_active", false),
       "GET", "products?deleted_at=is.null&image=not.is.null&featured=is.true&is_active=eq.false",
       "", ""},
      {"in with quoting and duplicates dropped",
       from("t").in("id", {"a", "b,c", "a", "say \"hi\""}).notIn("n", {1, 2}), "GET",
       "t?id=in.%28a%2C%22b%2Cc%22%2C%22say+%5C%22hi%5C%22%22%29&n=not.in.%281%2C2%29", "", ""},
      {"patterns and containment",
       from("t")
           .ilike("name", "%cola%")
           .like("sku", "A*")
           .contains("tags", {"a", "b"})
           .contains("payload", {{"k", "v"}}),
       "GET",
       "t?name=ilike.%25cola%25&sku=like.A*&tags=cs.%7Ba%2Cb%7D&payload=cs.%7B%22k%22%3A%22v%22%7D",
       "", ""},
      {"search cleans the typed text",
       from("customers").search({"name", "phone"}, "  ann (vip), *x*  "), "GET",
       "customers?or=%28name.ilike.%25ann+vip+x%25%2Cphone.ilike.%25ann+vip+x%25%29", "", ""},
      {"empty search adds nothing", from("customers").search({"name"}, " ,() "), "GET", "customers",
       "", ""},
      {"or on an embedded table", from("t").orWhere("a.eq.1,and(b.gte.2,b.lte.3)", "items"), "GET",
       "t?items.or=%28a.eq.1%2Cand%28b.gte.2%2Cb.lte.3%29%29", "", ""},
      {"orders append, ranges set",
       from("t")
           .order("name")
           .order("price", {.ascending = false, .nullsFirst = true})
           .order("sku", {.nullsFirst = false, .referencedTable = "items"})
           .range(10, 19)
           .limit(5, "items"),
       "GET",
       "t?order=name.asc%2Cprice.desc.nullsfirst&items.order=sku.asc.nullslast&offset=10"
       "&limit=10&items.limit=5",
       "", ""},
      {"count", from("t").select("id").count(), "GET", "t?select=id", "count=exact", ""},
      {"head count", from("t").select("*").eq("a", 1).head(), "HEAD", "t?select=*&a=eq.1",
       "count=exact", ""},
      {"environment filter and cap", from("customers").production().limit(DEFAULT_QUERY_CAP), "GET",
       "customers?environment=eq.production&limit=10000", "", ""},
      {"insert returning", from("t").insert({{"name", "A"}}).returning("id"), "POST", "t?select=id",
       "return=representation", R"({"name":"A"})"},
      {"bulk insert names every column",
       from("t").insert(nlohmann::json::array({{{"a", 1}}, {{"b", 2}, {"a", 3}}})), "POST",
       "t?columns=%22a%22%2C%22b%22", "", R"([{"a":1},{"a":3,"b":2}])"},
      {"upsert", from("stock").upsert({{"sku", "A1"}}, {.onConflict = "sku"}).count().select("sku"),
       "POST", "stock?on_conflict=sku&select=sku",
       "resolution=merge-duplicates, count=exact, return=representation", R"({"sku":"A1"})"},
      {"upsert ignoring duplicates",
       from("t").upsert({{"k", 1}}, {.onConflict = "store_id,user_id", .ignoreDuplicates = true}),
       "POST", "t?on_conflict=store_id%2Cuser_id", "resolution=ignore-duplicates", R"({"k":1})"},
      {"update", from("t").update({{"name", "B"}}).eq("id", "x").select(), "PATCH",
       "t?id=eq.x&select=*", "return=representation", R"({"name":"B"})"},
      {"delete", from("t").remove().eq("id", "x"), "DELETE", "t?id=eq.x", "", ""},
      {"procedure", rpcQuery("close_register", {{"p_id", 7}}), "POST", "rpc/close_register", "",
       R"({"p_id":7})"},
      {"procedure rows filtered", rpcQuery("list_x").eq("a", 1).select("id"), "POST",
       "rpc/list_x?a=eq.1&select=id", "", "{}"},
  };
  // Reads (GET and HEAD) must name the schema in Accept-Profile, and writes must name it in
  // Content-Profile; only writes send a JSON Content-Type.
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.query.method(), c.method);
    EXPECT_EQ(c.query.pathAndQuery(), c.pathAndQuery);
    EXPECT_EQ(headerOf(c.query, "Prefer"), c.prefer);
    EXPECT_EQ(c.query.body(), c.body);
    bool reading = std::string(c.method) == "GET" || std::string(c.method) == "HEAD";
    EXPECT_EQ(headerOf(c.query, reading ? "Accept-Profile" : "Content-Profile"), "public");
    EXPECT_EQ(headerOf(c.query, "Content-Type"), reading ? "" : "application/json");
  }
}

// single() asks the backend to answer with one object.
TEST(Query, SingleAsksForAnObject) {
  EXPECT_EQ(headerOf(from("t").single(), "Accept"), "application/vnd.pgrst.object+json");
  // At most one row is checked on this side: the request is a plain list read.
  EXPECT_EQ(headerOf(from("t").maybeSingle(), "Accept"), "");
}

// The filter grammar characters comma, parentheses and asterisk are removed and the ends trimmed;
// an apostrophe or ampersand is left as typed, and text of only grammar and spaces becomes empty.
TEST(EscapeOrTerm, RemovesTheFilterGrammarAndTrims) {
  struct Case {
    const char* text;
    const char* cleaned;
  };
  const Case cases[] = {{"", ""},
                        {"  plain  ", "plain"},
                        {"a,b(c)*d", "abcd"},
                        {" ( , ) ", ""},
                        {"O'Brien & Sons", "O'Brien & Sons"}};
  for (const Case& c : cases) EXPECT_EQ(escapeOrTerm(c.text), c.cleaned) << c.text;
}

// Letters, digits and - _ . * pass through, a space becomes +, and every other byte, including
// each byte of a multi-byte character, becomes % with upper-case hex.
TEST(EncodeQueryValue, MatchesTheBrowsersFormEncoding) {
  EXPECT_EQ(encodeQueryValue("a-z_A.Z*09"), "a-z_A.Z*09");
  EXPECT_EQ(encodeQueryValue("a b+c&d=e/f%"), "a+b%2Bc%26d%3De%2Ff%25");
  EXPECT_EQ(encodeQueryValue("caf\xc3\xa9"), "caf%C3%A9");
}

}  // namespace
}  // namespace qm
