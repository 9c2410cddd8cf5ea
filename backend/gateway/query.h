#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::backend {

// The REST query-string grammar (select, filters, logic trees, order, limit, offset,
// on_conflict, columns), parsed without any knowledge of the schema. Every error is an
// ApiError 400 with code "PGRST100".

// One step of a JSON path: "->key" or "->>key" (text).
struct JsonStep {
  bool asText = false;
  std::string key;
  bool operator==(const JsonStep&) const = default;
};

// A column, optionally followed by a JSON path.
struct FieldPath {
  std::string column;
  std::vector<JsonStep> json;
  bool operator==(const FieldPath&) const = default;
};

struct SelectItem {
  enum class Kind { kStar, kField, kEmbed, kSpread };
  Kind kind = Kind::kField;
  std::string alias;
  FieldPath field;
  std::string cast;
  // Embeds and spreads:
  std::string relation;
  std::string hint;
  bool inner = false;
  std::vector<SelectItem> children;

  // The key the item answers under.
  std::string outputName() const;
};

// A filter condition ("price=gte.5") or a logic tree ("or=(a.eq.1,and(b.lt.2,c.gt.3))").
struct Filter {
  enum class Kind { kCondition, kAnd, kOr };
  Kind kind = Kind::kCondition;
  bool negated = false;
  // Conditions:
  FieldPath field;
  std::string op;          // eq, neq, gt, gte, lt, lte, like, ilike, match, imatch, is,
                           // isdistinct, in, cs, cd, ov, sl, sr, nxl, nxr, adj, fts, plfts,
                           // phfts, wfts
  std::string quantifier;  // "any" or "all" for eq(any) and the like; else empty
  std::string language;    // the text-search configuration of fts(english)
  std::string value;
  std::vector<std::string> values;  // the items of in.(...)
  // Logic trees:
  std::vector<Filter> children;
};

// "price.desc.nullsfirst", or "category(name).desc" for a column of a to-one embed.
struct OrderTerm {
  std::string relation;  // the embed (alias or relation name) the column belongs to, or empty
  FieldPath field;
  bool descending = false;
  std::optional<bool> nullsFirst;
};

// Everything that applies at one level: the top level (path "") or an embed ("items",
// "items.variants").
struct Scope {
  std::vector<Filter> filters;
  std::vector<OrderTerm> order;
  std::optional<long long> limit;
  std::optional<long long> offset;
};

struct ParsedQuery {
  bool hasSelect = false;
  std::vector<SelectItem> select;
  std::map<std::string, Scope> scopes;
  std::vector<std::string> onConflict;
  std::vector<std::string> columns;  // the columns= of inserts
  // Parameters that name procedure arguments (only when a predicate is given).
  std::vector<std::pair<std::string, std::string>> arguments;
};

// Splits a raw query string ("a=1&b=2") into decoded pairs ('+' is a space).
std::vector<std::pair<std::string, std::string>> splitQueryString(std::string_view query);
// Percent-decoding; answers false on a broken escape.
bool percentDecode(std::string_view text, std::string& out, bool plusIsSpace);

std::vector<SelectItem> parseSelect(std::string_view text);
Filter parseFilterValue(std::string_view column, std::string_view value);
Filter parseLogicTree(bool isAnd, bool negated, std::string_view value);
std::vector<OrderTerm> parseOrder(std::string_view value);
FieldPath parseFieldPath(std::string_view text);

// Parses the pairs of a query string. A pair whose key `isArgument` accepts is kept as a
// procedure argument instead of a filter.
ParsedQuery parseQuery(const std::vector<std::pair<std::string, std::string>>& pairs,
                       const std::function<bool(const std::string&)>& isArgument = {});

}  // namespace qm::backend
