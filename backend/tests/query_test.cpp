/*
 * Tests the request-grammar parsers: select trees, filter values, and/or logic trees, order terms,
 * and parseQuery. parseQuery takes decoded key/value pairs from splitQueryString and files
 * filters, order, limit and offset under a scope keyed by embed name, with "" for the top level.
 * It also collects on_conflict, columns and procedure arguments. Every refusal is an ApiError, and
 * select syntax errors carry status 400 and code PGRST100.
 */
#include "gateway/query.h"

#include <gtest/gtest.h>

#include "gateway/api_error.h"

namespace qm::backend {
namespace {

// Renders a select tree compactly so that table rows can state the expected shape.
std::string render(const std::vector<SelectItem>& items) {
  // Prints the tree back in request syntax and recurses into embed children. A quoted name
  // therefore prints without its quotes, which is why "\"odd name\"" is expected as odd name.
  std::string out;
  for (const SelectItem& item : items) {
    if (!out.empty()) out += ",";
    if (!item.alias.empty()) out += item.alias + ":";
    switch (item.kind) {
      case SelectItem::Kind::kStar:
        out += "*";
        break;
      case SelectItem::Kind::kField:
        out += item.field.column;
        // asText steps print as ->> and the others as ->, so "arr->0" checks that a numeric key is
        // kept as a step.
        for (const JsonStep& step : item.field.json) out += (step.asText ? "->>" : "->") + step.key;
        if (!item.cast.empty()) out += "::" + item.cast;
        break;
      case SelectItem::Kind::kEmbed:
      case SelectItem::Kind::kSpread:
        // A spread embed differs from a plain embed only by the leading "...". The hint and the
        // inner flag follow the relation name, in that order, matching "sale_items!fk_sale!inner".
        out += (item.kind == SelectItem::Kind::kSpread ? "..." : "") + item.relation;
        if (!item.hint.empty()) out += "!" + item.hint;
        if (item.inner) out += "!inner";
        out += "(" + render(item.children) + ")";
        break;
    }
  }
  return out;
}

// Each input must round-trip to its shape. The cases cover aliases, casts, JSON paths, nested
// aliased embeds, hints, !inner, a hint combined with !inner, spreads and an empty child list.
TEST(SelectGrammar, ParsesEveryForm) {
  struct Case {
    const char* input;
    const char* shape;
  } cases[] = {
      {"*", "*"},
      {"id,name", "id,name"},
      {"label:name", "label:name"},
      {"total::text", "total::text"},
      {"data->>blood_type,arr->0", "data->>blood_type,arr->0"},
      {"*,categories(id,name)", "*,categories(id,name)"},
      {"variants:product_variants(*,inventory:inventory_tracking(*))",
       "variants:product_variants(*,inventory:inventory_tracking(*))"},
      {"name,billing:addresses!billing(name)", "name,billing:addresses!billing(name)"},
      {"id,items:sale_items!inner(qty)", "id,items:sale_items!inner(qty)"},
      {"id,sale_items!fk_sale!inner(qty)", "id,sale_items!fk_sale!inner(qty)"},
      {"title,...directors(last_name)", "title,...directors(last_name)"},
      {"id,products()", "id,products()"},
      {"\"odd name\"", "odd name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(render(parseSelect(c.input)), c.shape);
  }
}

// Only an ApiError with 400 and PGRST100 passes. Any other exception type escapes the try and
// fails the test, and a silent success reaches ADD_FAILURE.
TEST(SelectGrammar, RefusesBrokenInputWithAParseError) {
  const char* inputs[] = {"id,",        "id,name(",  "items(id",   "a:",       "id)",  "x::",
                          "!inner(id)", "a!b!c(id)", "\"unclosed", "id,,name", "(id)", "x->"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    try {
      parseSelect(input);
      ADD_FAILURE() << "accepted";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.status, 400);
      EXPECT_EQ(error.code, "PGRST100");
    }
  }
}

// Five thousand unclosed levels must come back as an ApiError. A parser that recursed without
// bound could exhaust the stack before reaching the missing closers.
TEST(SelectGrammar, DeepNestingIsRefusedNotOverflowed) {
  std::string select;
  for (int i = 0; i < 5000; ++i) select += "a(";
  EXPECT_THROW(parseSelect(select), ApiError);
}

// Only the first dot after the operator splits, so "eq.a.b.c" keeps "a.b.c" and "eq." gives an
// empty operand. Parenthesised in-lists split on commas outside quotes, and "in.()" yields no
// values. "cs" keeps its braces as one operand, while a like(any) list is split into values with
// the quantifier recorded.
TEST(Filters, ParseOperatorsModifiersAndLists) {
  struct Case {
    const char* column;
    const char* value;
    const char* op;
    bool negated;
    const char* operand;
    std::vector<std::string> values;
    const char* quantifier;
    const char* language;
  } cases[] = {
      {"barcode", "eq.0123", "eq", false, "0123", {}, "", ""},
      {"status", "neq.void", "neq", false, "void", {}, "", ""},
      {"name", "ilike.%cola%", "ilike", false, "%cola%", {}, "", ""},
      {"deleted_at", "is.null", "is", false, "null", {}, "", ""},
      {"deleted_at", "not.is.null", "is", true, "null", {}, "", ""},
      {"id", "in.(1,2,3)", "in", false, "", {"1", "2", "3"}, "", ""},
      {"name", "in.(\"a,b\",c)", "in", false, "", {"a,b", "c"}, "", ""},
      {"id", "not.in.(1,2)", "in", true, "", {"1", "2"}, "", ""},
      {"id", "in.()", "in", false, "", {}, "", ""},
      {"tags", "cs.{a,b}", "cs", false, "{a,b}", {}, "", ""},
      {"name", "like(any).{a*,b*}", "like", false, "", {"a*", "b*"}, "any", ""},
      {"tsv", "wfts(english).cola drink", "wfts", false, "cola drink", {}, "", "english"},
      {"note", "eq.a.b.c", "eq", false, "a.b.c", {}, "", ""},
      {"note", "eq.", "eq", false, "", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + "=" + c.value);
    Filter filter = parseFilterValue(c.column, c.value);
    EXPECT_EQ(filter.op, c.op);
    EXPECT_EQ(filter.negated, c.negated);
    EXPECT_EQ(filter.value, c.operand);
    EXPECT_EQ(filter.values, c.values);
    EXPECT_EQ(filter.quantifier, c.quantifier);
    EXPECT_EQ(filter.language, c.language);
  }
}

// The refusals are an unknown operator, a missing dot, a bare value, "is" with an unaccepted word,
// an in-list without parentheses or with an unclosed one, an unknown quantifier, "eq" with a
// quantifier, a leading dot and a doubled "not".
TEST(Filters, RefuseUnknownOperatorsAndBadOperands) {
  const char* values[] = {
      "equals.1",       "eq",        "1",     "is.maybe",    "in.1,2", "in.(1,2",
      "like(some).{a}", "eq(any).a", ".eq.1", "not.not.eq.1"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    EXPECT_THROW(parseFilterValue("col", value), ApiError);
  }
}

// The whole value must be wrapped in parentheses, and the result is an or-node with one child per
// top-level comma. A quoted operand keeps its comma and closing parenthesis literally ("x,y)").
// "not." on a nested and-node sets negated on that node.
TEST(LogicTrees, NestAndNegate) {
  Filter tree = parseLogicTree(false, false,
                               "(sku.eq.A1,and(price.gte.5,price.lte.9),"
                               "not.and(a.is.null,b.eq.\"x,y)\"),c.in.(1,2))");
  EXPECT_EQ(tree.kind, Filter::Kind::kOr);
  ASSERT_EQ(tree.children.size(), 4u);
  EXPECT_EQ(tree.children[0].field.column, "sku");
  EXPECT_EQ(tree.children[0].value, "A1");
  EXPECT_EQ(tree.children[1].kind, Filter::Kind::kAnd);
  EXPECT_EQ(tree.children[1].children[1].op, "lte");
  EXPECT_TRUE(tree.children[2].negated);
  EXPECT_EQ(tree.children[2].children[1].value, "x,y)");
  EXPECT_EQ(tree.children[3].values, (std::vector<std::string>{"1", "2"}));
}

// The refusals are a missing outer pair, an empty group, a child without an operator, unbalanced
// parentheses on either side and an unterminated quote.
TEST(LogicTrees, RefuseMalformedTrees) {
  const char* values[] = {"sku.eq.A1", "()", "(sku)", "(and(a.eq.1)", "(a.eq.1))", "(a.eq.\"1)"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    EXPECT_THROW(parseLogicTree(false, false, value), ApiError);
  }
}

// nullsFirst stays empty unless nullsfirst or nullslast is written, so the database default
// applies. A JSON path term orders by its base column, data, with the path kept in the field.
TEST(Order, ParsesDirectionsAndNulls) {
  std::vector<OrderTerm> terms = parseOrder("name.desc.nullsfirst,price,data->>x.asc.nullslast");
  ASSERT_EQ(terms.size(), 3u);
  EXPECT_TRUE(terms[0].descending);
  EXPECT_EQ(terms[0].nullsFirst, std::optional<bool>(true));
  EXPECT_FALSE(terms[1].descending);
  EXPECT_FALSE(terms[1].nullsFirst.has_value());
  EXPECT_EQ(terms[2].field.column, "data");
  EXPECT_EQ(terms[2].nullsFirst, std::optional<bool>(false));
  // The refusals are an unknown direction, a fourth segment, a bare parenthesised name, nesting
  // two embeds deep, an unclosed or empty parenthesis, and text between ")" and the direction.
  for (const char* broken : {"name.sideways", "a.asc.nullsfirst.extra", "(name)", "a(b(c))", "a(b",
                             "a()", "a(b)x.desc"}) {
    SCOPED_TRACE(broken);
    EXPECT_THROW(parseOrder(broken), ApiError);
  }
}

TEST(Order, NamesAColumnOfAnEmbed) {
  // relation(column) orders by a column of an embed. Terms without that form have an empty
  // relation.
  std::vector<OrderTerm> terms = parseOrder("category(name).desc,price");
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].relation, "category");
  EXPECT_EQ(terms[0].field.column, "name");
  EXPECT_TRUE(terms[0].descending);
  EXPECT_EQ(terms[1].relation, "");
}

TEST(QueryString, DecodesAndScopesParameters) {
  // Percent escapes are decoded before parsing: %2C and %3A become the select's commas and colon,
  // %25 becomes "%", and "+" becomes a space ("two words"). A key prefixed by an embed name
  // ("items.qty", "items.order", "items.limit", "items.not.or") lands in that embed's scope.
  // Unprefixed keys go to scope "".
  auto pairs = splitQueryString(
      "select=id%2Cname%2Citems%3Asale_items(qty)&name=ilike.%25cola%25&items.qty=gt.1"
      "&items.order=qty.desc&items.limit=5&or=(a.eq.1,b.eq.2)&items.not.or=(c.eq.3)"
      "&order=name.asc&limit=50&offset=10&note=eq.two+words&on_conflict=sku,store_id"
      "&columns=%22sku%22,%22qty%22");
  ParsedQuery query = parseQuery(pairs);
  EXPECT_TRUE(query.hasSelect);
  EXPECT_EQ(render(query.select), "id,name,items:sale_items(qty)");
  const Scope& top = query.scopes.at("");
  // Top-level filters keep query-string order: the name filter, the or-tree, then the note filter.
  // on_conflict, order, limit and offset are not counted as filters.
  ASSERT_EQ(top.filters.size(), 3u);
  EXPECT_EQ(top.filters[0].value, "%cola%");
  EXPECT_EQ(top.filters[1].kind, Filter::Kind::kOr);
  EXPECT_EQ(top.filters[2].value, "two words");
  EXPECT_EQ(top.limit, 50);
  EXPECT_EQ(top.offset, 10);
  const Scope& items = query.scopes.at("items");
  ASSERT_EQ(items.filters.size(), 2u);
  EXPECT_EQ(items.filters[0].field.column, "qty");
  EXPECT_TRUE(items.filters[1].negated);
  EXPECT_EQ(items.limit, 5);
  EXPECT_EQ(query.onConflict, (std::vector<std::string>{"sku", "store_id"}));
  // columns values lose their surrounding double quotes after decoding.
  EXPECT_EQ(query.columns, (std::vector<std::string>{"sku", "qty"}));
}

TEST(QueryString, RefusesBadNumbersAndEscapes) {
  // The refusals are a negative, non-numeric, fractional or overflowing number, and a percent
  // escape with non-hex digits or only one digit.
  const char* queries[] = {"limit=-1", "limit=ten", "offset=1.5",
                           "a=eq.%zz", "a=eq.%4",   "limit=99999999999999999999"};
  for (const char* text : queries) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parseQuery(splitQueryString(text)), ApiError);
  }
}

TEST(QueryString, ProcedureArgumentsAreNotFilters) {
  // The predicate marks which keys are procedure arguments. p_store_id goes to arguments with its
  // raw value, while total=gt.5 stays the single filter of scope "".
  ParsedQuery query = parseQuery(splitQueryString("p_store_id=abc&total=gt.5"),
                                 [](const std::string& key) { return key == "p_store_id"; });
  ASSERT_EQ(query.arguments.size(), 1u);
  EXPECT_EQ(query.arguments[0].second, "abc");
  EXPECT_EQ(query.scopes.at("").filters.size(), 1u);
}

}  // namespace
}  // namespace qm::backend
