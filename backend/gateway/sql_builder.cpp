/*
 * Turns a parsed REST query into one parameterised PostgreSQL statement. Each entry point (read,
 * insert, put, update, remove, call) first checks that every scoped filter names an embed of the
 * select. It then builds SQL recursively: selectList and whereClause walk the select items, embeds
 * become correlated subqueries tied to their parent by joinCondition, and user values go through
 * bind as numbered parameters. Aliases come from one counter, so names t0, t1, … never repeat
 * within a statement. Each statement answers three columns: a JSON array as text, the row count,
 * and an exact total or NULL.
 */
#include "gateway/sql_builder.h"

#include <algorithm>
#include <set>

#include "gateway/api_error.h"

namespace qm::backend {
namespace {

// These are the cast names a select item may use, checked after any trailing "[]" is removed. The
// cast is written into the SQL text itself, so only listed names get there.
const std::set<std::string, std::less<>> kCasts = {
    "text",   "varchar",  "char",    "int",     "int2", "int4",      "int8",        "integer",
    "bigint", "smallint", "numeric", "decimal", "real", "float4",    "float8",      "boolean",
    "bool",   "json",     "jsonb",   "date",    "time", "timestamp", "timestamptz", "uuid"};

// A key counts as an index when it is digits with an optional leading minus, at most nine digits
// so it fits an int. "3" and "-1" index a JSON array, while "1234567890", "" and "a1" are object
// keys.
bool isIndex(const std::string& key) {
  std::size_t start = !key.empty() && key[0] == '-' ? 1 : 0;
  return key.size() > start && key.size() - start < 10 &&
         std::all_of(key.begin() + static_cast<long>(start), key.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string childPath(const std::string& path, const std::string& name) {
  // Scope paths are dotted. "" is the top table, an embed "items" under it is "items", and an
  // embed "notes" inside that is "items.notes".
  return path.empty() ? name : path + "." + name;
}

const Scope* scopeFor(const ParsedQuery& query, const std::string& path) {
  auto found = query.scopes.find(path);
  return found == query.scopes.end() ? nullptr : &found->second;
}

// The scope of an embed: filters may name it by its alias or by its relation.
std::string embedPath(const ParsedQuery& query, const std::string& path, const SelectItem& item) {
  // The output name (the alias when one is set) wins when a scope exists for it or when there is
  // no alias. Otherwise the relation name is used if it has a scope, else the output name. For
  // "lines:order_items(…)" with filters under "order_items", the path is "order_items".
  std::string byName = childPath(path, item.outputName());
  if (scopeFor(query, byName) != nullptr || item.alias.empty()) return byName;
  std::string byRelation = childPath(path, item.relation);
  return scopeFor(query, byRelation) != nullptr ? byRelation : byName;
}

const SelectItem* findEmbed(const std::vector<SelectItem>& items, const std::string& name) {
  for (const SelectItem& item : items) {
    // An embed matches by output name or by relation name, and the first match in select order is
    // returned.
    if (item.kind == SelectItem::Kind::kEmbed &&
        (item.outputName() == name || item.relation == name)) {
      return &item;
    }
  }
  return nullptr;
}

// The scope paths the select names: each embed and spread by its name and by its relation.
void collectScopePaths(const std::vector<SelectItem>& items, const std::string& path,
                       std::set<std::string>& paths) {
  for (const SelectItem& item : items) {
    if (item.kind != SelectItem::Kind::kEmbed && item.kind != SelectItem::Kind::kSpread) continue;
    // Both names are registered, so a scope may use either. Without an alias the two are equal and
    // the set keeps one copy.
    for (const std::string& name : {item.outputName(), item.relation}) {
      std::string child = childPath(path, name);
      paths.insert(child);
      collectScopePaths(item.children, child, paths);
    }
  }
}

// A filter, order or limit scoped to an embed that the select does not name would be dropped,
// so a read would answer more rows and a write reach more rows than asked: refused instead.
void requireEmbeddedScopes(const ParsedQuery& query) {
  // The top-level scope "" is always known, even when the select holds no embeds.
  std::set<std::string> known = {""};
  collectScopePaths(query.select, "", known);
  for (const auto& [path, scope] : query.scopes) {
    if (known.count(path) == 0) {
      throw ApiError(400, "PGRST108", "'" + path + "' is not an embedded resource in this request",
                     nullptr,
                     "Verify that '" + path + "' is included in the 'select' query parameter.");
    }
  }
}

// Being noreturn lets fieldExpression use it as a one-line guard.
[[noreturn]] void unknownColumn(const Relation& source, const std::string& column) {
  throw ApiError(400, "42703", "column " + source.name + "." + column + " does not exist");
}

// The rows of `_r` as one JSON array (text): each row without its nulls, or with every value
// as its text (numbers keep their exact digits), when asked.
std::string rowsArray(bool stripNulls, bool textValues) {
  if (textValues) {
    // json_each_text turns every value into text, so a numeric 1.50 stays "1.50". WITH ORDINALITY
    // and ORDER BY _c.n keep the keys in the row's column order.
    return "coalesce(json_agg((SELECT json_object_agg(_c.key, _c.value ORDER BY _c.n) FROM "
           "json_each_text(row_to_json(_r)) WITH ORDINALITY AS _c(key, value, n))), "
           "'[]'::json)::text";
  }
  // With no rows json_agg gives NULL, so coalesce answers "[]" instead.
  return stripNulls ? "coalesce(json_agg(json_strip_nulls(row_to_json(_r))), '[]'::json)::text"
                    : "coalesce(json_agg(_r), '[]'::json)::text";
}

std::string jsonText(const nlohmann::json& value) {
  // Invalid UTF-8 in strings is replaced during dump instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text PostgreSQL receives for one JSON argument of type `type`.
PgParam argumentText(const nlohmann::json& value, const std::string& type) {
  // A JSON null becomes a SQL NULL parameter, and a string is sent as its raw text, not as quoted
  // JSON.
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  // An array becomes a PostgreSQL array literal only when the argument type ends in "[]". For
  // other types, json for example, the array goes as JSON text.
  if (value.is_array() && type.size() > 2 && type.substr(type.size() - 2) == "[]") {
    return SqlBuilder::arrayLiteral(value);
  }
  return jsonText(value);
}

}  // namespace

std::string SqlBuilder::quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // Every double quote is doubled, so my"col becomes "my""col" and any name stays a single
    // identifier.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string SqlBuilder::arrayLiteral(const nlohmann::json& array) {
  std::string out = "{";
  bool first = true;
  for (const auto& item : array) {
    if (!first) out += ',';
    first = false;
    if (item.is_null()) {
      out += "NULL";
    } else if (item.is_array()) {
      out += arrayLiteral(item);
    } else {
      std::string text = item.is_string() ? item.get<std::string>() : jsonText(item);
      out += '"';
      for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out + "}";
}

std::string SqlBuilder::bind(PgParam value) {
  // PostgreSQL takes at most 65535 parameters; a request that needs that many is refused.
  constexpr std::size_t kMaxParameters = 20000;
  // With 20000 values already bound, the next one is refused.
  if (params_.size() >= kMaxParameters) {
    throw ApiError(400, "PGRST100", "too many values in one request",
                   "At most " + std::to_string(kMaxParameters) + " values are accepted");
  }
  params_.push_back(std::move(value));
  // The placeholder is the value's position: the first bind gives "$1", the third "$3".
  return "$" + std::to_string(params_.size());
}

// The counter is post-incremented, so the first alias is t0. Junction and order subqueries draw
// from the same counter.
std::string SqlBuilder::nextAlias() { return "t" + std::to_string(aliasCounter_++); }

std::string SqlBuilder::fieldExpression(const Relation& source, const std::string& alias,
                                        const FieldPath& field) {
  // The column must exist in the relation's catalogue entry before its name is quoted into the
  // SQL.
  if (source.column(field.column) == nullptr) unknownColumn(source, field.column);
  std::string expression = quoteIdentifier(alias) + "." + quoteIdentifier(field.column);
  for (const JsonStep& step : field.json) {
    expression += step.asText ? "->>" : "->";
    // JSON steps are bound, never inlined. An index-like key is cast to int so the arrow picks an
    // array element; other keys are cast to text. data->items->>0 becomes
    // "t0"."data"->$1::text->>$2::int.
    expression += isIndex(step.key) ? bind(step.key) + "::int" : bind(step.key) + "::text";
  }
  return expression;
}

std::string SqlBuilder::selectList(const Relation& source, const std::string& alias,
                                   const std::vector<SelectItem>& items, const std::string& path,
                                   const ParsedQuery& query) {
  std::vector<std::string> parts;
  for (const SelectItem& item : items) {
    switch (item.kind) {
      case SelectItem::Kind::kStar:
        parts.push_back(quoteIdentifier(alias) + ".*");
        break;
      case SelectItem::Kind::kField: {
        std::string expression = fieldExpression(source, alias, item.field);
        if (!item.cast.empty()) {
          std::string base = item.cast;
          // A cast such as "int[]" is checked as "int" but written out whole.
          bool isArray = base.size() > 2 && base.substr(base.size() - 2) == "[]";
          if (isArray) base.resize(base.size() - 2);
          if (!kCasts.count(base)) {
            throw ApiError(400, "PGRST100", "unknown cast \"" + item.cast + "\"");
          }
          expression = "(" + expression + ")::" + item.cast;
        }
        // Every field is named explicitly, so its JSON key is the alias or column name, not
        // PostgreSQL's default.
        parts.push_back(expression + " AS " + quoteIdentifier(item.outputName()));
        break;
      }
      case SelectItem::Kind::kEmbed:
      case SelectItem::Kind::kSpread:
        if (item.children.empty()) break;  // used for filtering only
        // Embeds and spreads append either one column (an embed) or several comma-joined columns
        // (a spread).
        parts.push_back(embedExpression(source, alias, item, path, query));
        break;
    }
  }
  // Callers read an empty list as the cue to select a placeholder column and answer {} per row.
  if (parts.empty()) {
    // Nothing but filtering embeds: the rows answer as empty objects.
    return "";
  }
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

namespace {

struct ResolvedEmbed {
  const Relation* child = nullptr;
  Relationship relationship;
};

ResolvedEmbed resolveEmbed(const Catalog& catalog, const Relation& parent, const SelectItem& item) {
  const Relation* child = catalog.relation(item.relation);
  // An unknown child relation is treated as having no relationship, so both cases give PGRST200.
  std::vector<Relationship> found =
      child ? catalog.relationships(parent.name, item.relation, item.hint)
            : std::vector<Relationship>{};
  if (found.empty()) {
    throw ApiError(400, "PGRST200",
                   "Could not find a relationship between '" + parent.name + "' and '" +
                       item.relation + "' in the schema cache",
                   "Searched for a foreign key relationship between '" + parent.name + "' and '" +
                       item.relation + "' in the schema 'public', but no matches were found.");
  }
  // Several matching keys make the embed ambiguous. The answer lists each with its cardinality and
  // suggests the relation!name form, naming the junction table for many-to-many and the key
  // otherwise.
  if (found.size() > 1) {
    nlohmann::json details = nlohmann::json::array();
    std::string hint = "Try changing '" + item.relation + "' to one of the following: ";
    for (std::size_t i = 0; i < found.size(); ++i) {
      const ForeignKey& key = *found[i].foreignKey;
      const ForeignKey* junction = found[i].junctionKey;
      std::string cardinality = junction         ? "many-to-many"
                                : found[i].toOne ? "many-to-one"
                                                 : "one-to-many";
      std::string relationship =
          junction ? key.table + " using " + key.name + " and " + junction->name
                   : key.name + " using " + key.table + "(" +
                         (key.columns.empty() ? "" : key.columns[0]) + ") and " + key.foreignTable;
      details.push_back({{"cardinality", cardinality},
                         {"embedding", parent.name + " with " + item.relation},
                         {"relationship", relationship}});
      hint += (i ? ", '" : "'") + item.relation + "!" + (junction ? key.table : key.name) + "'";
    }
    hint += ". Find the desired relationship in the 'details' key.";
    throw ApiError(300, "PGRST201",
                   "Could not embed because more than one relationship was found for '" +
                       parent.name + "' and '" + item.relation + "'",
                   details, hint);
  }
  return {child, found.front()};
}

// "a"."x" = "b"."y" AND ... for two equally long column lists.
std::string columnsEqual(const std::string& leftAlias, const std::vector<std::string>& left,
                         const std::string& rightAlias, const std::vector<std::string>& right) {
  std::string out;
  // The loop stops at the shorter list, and two empty lists give empty text.
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (i) out += " AND ";
    out += SqlBuilder::quoteIdentifier(leftAlias) + "." + SqlBuilder::quoteIdentifier(left[i]) +
           " = " + SqlBuilder::quoteIdentifier(rightAlias) + "." +
           SqlBuilder::quoteIdentifier(right[i]);
  }
  return out;
}

}  // namespace

// The condition tying an embedded row (`childAlias`) to its parent row (`parentAlias`).
std::string SqlBuilder::joinCondition(const Relationship& link, const std::string& childAlias,
                                      const std::string& parentAlias) {
  if (link.junctionKey == nullptr) {
    // A direct key compares the child's columns to the parent's, pair by pair.
    return columnsEqual(childAlias, link.childColumns, parentAlias, link.parentColumns);
  }
  // Many-to-many: some junction row points at both (EXISTS: one child answers once).
  std::string junction = nextAlias();
  // The junction alias comes from the shared counter, so building this condition also uses up an
  // alias.
  return "EXISTS (SELECT 1 FROM public." + quoteIdentifier(link.foreignKey->table) + " AS " +
         quoteIdentifier(junction) + " WHERE " +
         columnsEqual(junction, link.foreignKey->columns, parentAlias, link.parentColumns) +
         " AND " +
         columnsEqual(junction, link.junctionKey->columns, childAlias, link.childColumns) + ")";
}

std::string SqlBuilder::embedExpression(const Relation& parent, const std::string& parentAlias,
                                        const SelectItem& item, const std::string& path,
                                        const ParsedQuery& query) {
  ResolvedEmbed embed = resolveEmbed(catalog_, parent, item);
  const Relationship& link = embed.relationship;
  std::string alias = nextAlias();
  std::string scopePath = embedPath(query, path, item);
  std::string join = joinCondition(link, alias, parentAlias);
  std::string from =
      " FROM public." + quoteIdentifier(embed.child->name) + " AS " + quoteIdentifier(alias);

  // A spread lifts the child's columns into the parent row, which needs at most one child per
  // parent.
  if (item.kind == SelectItem::Kind::kSpread) {
    if (!link.toOne) {
      throw ApiError(400, "PGRST119",
                     "A spread operation on '" + item.relation +
                         "' is not possible because it is not a to-one relationship");
    }
    std::string out;
    for (const SelectItem& child : item.children) {
      if (child.kind != SelectItem::Kind::kField) {
        throw ApiError(400, "PGRST100", "a spread embed may hold plain columns only");
      }
      if (!out.empty()) out += ", ";
      // Each spread column repeats the join as its own scalar subquery with LIMIT 1. For
      // "...customers(name,code)" this gives two subqueries, and each is NULL when no customer
      // matches.
      out += "(SELECT " + fieldExpression(*embed.child, alias, child.field) + from + " WHERE " +
             join + " LIMIT 1) AS " + quoteIdentifier(child.outputName());
    }
    return out;
  }

  std::string list = selectList(*embed.child, alias, item.children, scopePath, query);
  // The child's own scope filters and its inner embeds narrow the rows, on top of the join.
  std::string where = whereClause(*embed.child, alias, item.children, scopePath, query);
  std::string inner =
      "SELECT " + list + from + " WHERE " + join + (where.empty() ? "" : " AND " + where);
  // A to-one embed answers one object, or NULL when no row matches, and takes no order or page.
  if (link.toOne) {
    return "(SELECT row_to_json(_e) FROM (" + inner + " LIMIT 1) AS _e) AS " +
           quoteIdentifier(item.outputName());
  }
  // Only to-many embeds apply their scope's order, limit and offset. Null options mean the
  // request-wide range never reaches below the top level.
  inner += orderAndPage(*embed.child, alias, item.children, scopeFor(query, scopePath), nullptr);
  return "COALESCE((SELECT json_agg(_e) FROM (" + inner + ") AS _e), '[]'::json) AS " +
         quoteIdentifier(item.outputName());
}

// Used for inner embeds and for is.null tests on an embed. It asks whether any child row meets
// both the join and the embed's own filters, selecting nothing.
std::string SqlBuilder::existsEmbed(const Relation& parent, const std::string& parentAlias,
                                    const SelectItem& item, const std::string& path,
                                    const ParsedQuery& query) {
  ResolvedEmbed embed = resolveEmbed(catalog_, parent, item);
  const Relationship& link = embed.relationship;
  std::string alias = nextAlias();
  std::string scopePath = embedPath(query, path, item);
  std::string join = joinCondition(link, alias, parentAlias);
  std::string where = whereClause(*embed.child, alias, item.children, scopePath, query);
  return "EXISTS (SELECT 1 FROM public." + quoteIdentifier(embed.child->name) + " AS " +
         quoteIdentifier(alias) + " WHERE " + join + (where.empty() ? "" : " AND " + where) + ")";
}

std::string SqlBuilder::whereClause(const Relation& source, const std::string& alias,
                                    const std::vector<SelectItem>& items, const std::string& path,
                                    const ParsedQuery& query) {
  std::vector<std::string> conditions;
  // This scope's filters come first, then one EXISTS for each inner embed, all joined by AND. With
  // neither, the result is empty text and callers leave out WHERE.
  if (const Scope* scope = scopeFor(query, path)) {
    for (const Filter& filter : scope->filters) {
      conditions.push_back(condition(source, alias, items, path, query, filter));
    }
  }
  for (const SelectItem& item : items) {
    if (item.kind == SelectItem::Kind::kEmbed && item.inner) {
      conditions.push_back(existsEmbed(source, alias, item, path, query));
    }
  }
  std::string out;
  for (const std::string& part : conditions) {
    if (!out.empty()) out += " AND ";
    out += part;
  }
  return out;
}

std::string SqlBuilder::condition(const Relation& source, const std::string& alias,
                                  const std::vector<SelectItem>& items, const std::string& path,
                                  const ParsedQuery& query, const Filter& filter) {
  std::string prefix = filter.negated ? "NOT " : "";
  if (filter.kind != Filter::Kind::kCondition) {
    // And/or groups recurse into their children with one joiner. A negated group becomes NOT (…).
    std::string joiner = filter.kind == Filter::Kind::kAnd ? " AND " : " OR ";
    std::string out;
    for (const Filter& child : filter.children) {
      if (!out.empty()) out += joiner;
      out += condition(source, alias, items, path, query, child);
    }
    return prefix + "(" + out + ")";
  }
  // "items=is.null" / "items=not.is.null" test whether an embed has rows.
  if (source.column(filter.field.column) == nullptr && filter.field.json.empty() &&
      filter.op == "is" && (filter.value == "null" || filter.value == "not_null")) {
    // This applies only when the name is no column of the table but names an embed in the select;
    // otherwise the normal column path runs and rejects an unknown name.
    if (const SelectItem* embed = findEmbed(items, filter.field.column)) {
      // is.null gives NOT EXISTS, and not.is.null or is.not_null give EXISTS. not.is.not_null
      // gives NOT EXISTS. The negation is fully applied here, so the NOT wrapping at the end is
      // skipped.
      bool wantsRows = (filter.value == "null") == filter.negated;
      std::string exists = existsEmbed(source, alias, *embed, path, query);
      return wantsRows ? exists : "NOT " + exists;
    }
  }
  std::string field = fieldExpression(source, alias, filter.field);
  // These map operator names to SQL operators written into the text; only the operand values are
  // bound.
  static const std::map<std::string, std::string, std::less<>> kComparisons = {
      {"eq", "="},   {"neq", "<>"},    {"gt", ">"},        {"gte", ">="},  {"lt", "<"},
      {"lte", "<="}, {"like", "LIKE"}, {"ilike", "ILIKE"}, {"match", "~"}, {"imatch", "~*"},
      {"cs", "@>"},  {"cd", "<@"},     {"ov", "&&"},       {"sl", "<<"},   {"sr", ">>"},
      {"nxl", "&<"}, {"nxr", "&>"},    {"adj", "-|-"}};
  const std::string& op = filter.op;
  auto likePattern = [&](std::string text) {
    // In like and ilike patterns "*" stands for "%", so *foo* becomes %foo%.
    if (op == "like" || op == "ilike") std::replace(text.begin(), text.end(), '*', '%');
    return text;
  };
  std::string expression;
  // With a quantifier, all values go into one bound array literal: field = ANY($1) for "any", ALL
  // otherwise. Pattern operators cast the array to text[] so its element type is known.
  if (!filter.quantifier.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& value : filter.values) list.push_back(likePattern(value));
    std::string quantifier = filter.quantifier == "any" ? "ANY" : "ALL";
    std::string cast =
        (op == "like" || op == "ilike" || op == "match" || op == "imatch") ? "::text[]" : "";
    expression = field + " " + kComparisons.at(op) + " " + quantifier + "(" +
                 bind(arrayLiteral(list)) + cast + ")";
  } else if (op == "in") {
    if (filter.values.empty()) {
      // An empty list matches nothing. It is written as false, because SQL does not accept IN ().
      expression = "false";
    } else {
      std::string list;
      for (const std::string& value : filter.values) {
        if (!list.empty()) list += ", ";
        list += bind(value);
      }
      expression = field + " IN (" + list + ")";
    }
  } else if (op == "is") {
    static const std::map<std::string, std::string, std::less<>> kIs = {{"null", "IS NULL"},
                                                                        {"not_null", "IS NOT NULL"},
                                                                        {"true", "IS TRUE"},
                                                                        {"false", "IS FALSE"},
                                                                        {"unknown", "IS UNKNOWN"}};
    // The is value picks fixed SQL text, never a bound parameter.
    expression = field + " " + kIs.at(filter.value);
  } else if (op == "isdistinct") {
    expression = field + " IS DISTINCT FROM " + bind(filter.value);
  } else if (op == "fts" || op == "plfts" || op == "phfts" || op == "wfts") {
    static const std::map<std::string, std::string, std::less<>> kQueries = {
        {"fts", "to_tsquery"},
        {"plfts", "plainto_tsquery"},
        {"phfts", "phraseto_tsquery"},
        {"wfts", "websearch_to_tsquery"}};
    // An optional text search configuration is bound and cast to regconfig as the query function's
    // first argument.
    std::string language = filter.language.empty() ? "" : bind(filter.language) + "::regconfig, ";
    expression = field + " @@ " + kQueries.at(op) + "(" + language + bind(filter.value) + ")";
  } else if (op == "like" || op == "ilike" || op == "match" || op == "imatch") {
    // The ::text gives the bound pattern a type for LIKE and the regex operators.
    expression =
        field + " " + kComparisons.at(op) + " " + bind(likePattern(filter.value)) + "::text";
  } else {
    expression = field + " " + kComparisons.at(op) + " " + bind(filter.value);
  }
  // Negation wraps the finished expression, as in NOT ("t0"."qty" > $1).
  return filter.negated ? "NOT (" + expression + ")" : expression;
}

std::string SqlBuilder::orderExpression(const Relation& source, const std::string& alias,
                                        const std::vector<SelectItem>& items,
                                        const OrderTerm& term) {
  if (term.relation.empty()) return fieldExpression(source, alias, term.field);
  // Ordering by an embedded column needs that embed in the select and a to-one link, since a
  // to-many embed has no single value to sort by.
  const SelectItem* item = findEmbed(items, term.relation);
  if (item == nullptr) {
    throw ApiError(
        400, "PGRST108", "'" + term.relation + "' is not an embedded resource in this request",
        nullptr,
        "Verify that '" + term.relation + "' is included in the 'select' query parameter.");
  }
  ResolvedEmbed embed = resolveEmbed(catalog_, source, *item);
  if (!embed.relationship.toOne) {
    throw ApiError(400, "PGRST118", "A related order on '" + term.relation + "' is not possible",
                   "'" + source.name + "' and '" + item->relation +
                       "' do not form a many-to-one or one-to-one relationship");
  }
  std::string childAlias = nextAlias();
  // A scalar subquery with LIMIT 1 gives NULL when no related row exists.
  return "(SELECT " + fieldExpression(*embed.child, childAlias, term.field) + " FROM public." +
         quoteIdentifier(embed.child->name) + " AS " + quoteIdentifier(childAlias) + " WHERE " +
         joinCondition(embed.relationship, childAlias, alias) + " LIMIT 1)";
}

std::string SqlBuilder::orderAndPage(const Relation& source, const std::string& alias,
                                     const std::vector<SelectItem>& items, const Scope* scope,
                                     const ReadOptions* options) {
  std::string out;
  if (scope != nullptr && !scope->order.empty()) {
    out += " ORDER BY ";
    bool first = true;
    for (const OrderTerm& term : scope->order) {
      if (!first) out += ", ";
      first = false;
      out += orderExpression(source, alias, items, term);
      out += term.descending ? " DESC" : " ASC";
      // An unset nullsFirst leaves PostgreSQL's default placement of nulls.
      if (term.nullsFirst) out += *term.nullsFirst ? " NULLS FIRST" : " NULLS LAST";
    }
  }
  // The scope's own limit and offset win, and the request-wide range fills only what the scope
  // leaves unset. A scope limit of 10 with a range offset of 20 gives LIMIT 10 OFFSET 20.
  std::optional<long long> limit = scope ? scope->limit : std::nullopt;
  std::optional<long long> offset = scope ? scope->offset : std::nullopt;
  if (options != nullptr) {
    if (!limit) limit = options->rangeLimit;
    if (!offset) offset = options->rangeOffset;
  }
  // Limit and offset are bound as text and cast to bigint.
  if (limit) out += " LIMIT " + bind(std::to_string(*limit)) + "::bigint";
  if (offset) out += " OFFSET " + bind(std::to_string(*offset)) + "::bigint";
  return out;
}

SqlStatement SqlBuilder::read(const Relation& table, const ParsedQuery& query,
                              const ReadOptions& options) {
  requireEmbeddedScopes(query);
  // Without a select parameter, the read behaves as select=*.
  std::vector<SelectItem> star = {SelectItem{SelectItem::Kind::kStar}};
  const std::vector<SelectItem>& items = query.hasSelect ? query.select : star;
  std::string alias = nextAlias();
  std::string list = selectList(table, alias, items, "", query);
  std::string where = whereClause(table, alias, items, "", query);
  std::string from =
      " FROM public." + quoteIdentifier(table.name) + " AS " + quoteIdentifier(alias);
  std::string whereSql = where.empty() ? "" : " WHERE " + where;
  std::string page = orderAndPage(table, alias, items, scopeFor(query, ""), &options);
  // With an empty list (only filtering embeds), each row answers {} and the inner query selects a
  // placeholder column.
  std::string rows = list.empty() ? "coalesce(json_agg(json_build_object()), '[]'::json)::text"
                                  : rowsArray(options.stripNulls, options.textValues);
  std::string inner = "SELECT " + (list.empty() ? "1 AS _none" : list) + from + whereSql + page;
  // The exact total repeats FROM and WHERE without order or page, so it counts every matching row
  // while count(*) counts only the page. Its placeholders refer to the values already bound for
  // the WHERE text.
  std::string total = options.exactCount ? "(SELECT count(*)" + from + whereSql + ")" : "NULL";
  return {"SELECT " + rows + ", count(*), " + total + " FROM (" + inner + ") AS _r",
          std::move(params_)};
}

std::vector<std::string> SqlBuilder::bodyColumns(const Relation& table, const ParsedQuery& query,
                                                 const nlohmann::json& rows) {
  // An explicit columns parameter fixes the column list. Otherwise the list is the union of every
  // row's keys in first-seen order: [{a,b},{b,c}] gives a, b, c.
  std::vector<std::string> columns = query.columns;
  if (columns.empty()) {
    std::set<std::string> seen;
    for (const auto& row : rows) {
      for (const auto& [key, value] : row.items()) {
        if (seen.insert(key).second) columns.push_back(key);
      }
    }
  }
  for (const std::string& column : columns) {
    if (table.column(column) == nullptr) {
      throw ApiError(
          400, "PGRST204",
          "Could not find the '" + column + "' column of '" + table.name + "' in the schema cache");
    }
  }
  return columns;
}

std::string SqlBuilder::writeResult(const Relation& table, const ParsedQuery& query,
                                    const WriteOptions& options) {
  // Without returned rows, the written rows are only counted, and the array column is empty text.
  if (!options.returnRows) return "SELECT ''::text, count(*), NULL FROM _w";
  std::vector<SelectItem> star = {SelectItem{SelectItem::Kind::kStar}};
  const std::vector<SelectItem>& items = query.hasSelect ? query.select : star;
  std::string alias = nextAlias();
  std::string list = selectList(table, alias, items, "", query);
  return "SELECT " + rowsArray(options.stripNulls, options.textValues) +
         ", count(*), NULL FROM (SELECT " + (list.empty() ? "1 AS _none" : list) + " FROM _w AS " +
         quoteIdentifier(alias) + ") AS _r";
}

SqlStatement SqlBuilder::insert(const Relation& table, const ParsedQuery& query,
                                const nlohmann::json& body, const WriteOptions& options) {
  requireEmbeddedScopes(query);
  // A single object becomes a one-row array; anything else must be an array of objects.
  nlohmann::json rows = body.is_object() ? nlohmann::json::array({body}) : body;
  if (!rows.is_array() ||
      !std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row.is_object(); })) {
    throw ApiError(400, "PGRST102", "Empty or invalid json",
                   "The body must be a JSON object or an array of objects");
  }
  std::vector<std::string> columns = bodyColumns(table, query, rows);
  std::string target = "public." + quoteIdentifier(table.name);
  std::string columnList;
  for (const std::string& column : columns) {
    if (!columnList.empty()) columnList += ", ";
    columnList += quoteIdentifier(column);
  }
  std::string statement;
  // An empty array inserts nothing. _w is an empty select of the table, so the result keeps its
  // usual shape.
  if (rows.empty()) {
    std::string result = writeResult(table, query, options);
    return {"WITH _w AS (SELECT * FROM " + target + " WHERE false) " + result, std::move(params_)};
  }
  if (columns.empty()) {
    // A row without any keys uses DEFAULT VALUES, which works for one row only.
    if (rows.size() > 1) {
      throw ApiError(400, "PGRST102", "Empty or invalid json",
                     "Rows without columns can be inserted one at a time only");
    }
    statement = "INSERT INTO " + target + " AS \"t_w\" DEFAULT VALUES";
  } else {
    // With missingDefault, each row's absent keys become DEFAULT through insertValues. Otherwise
    // the whole array is bound once, and json_populate_recordset fills absent keys with NULL.
    statement = "INSERT INTO " + target + " AS \"t_w\" (" + columnList + ") " +
                (options.missingDefault
                     ? insertValues(target, columns, rows)
                     : "SELECT " + columnList + " FROM json_populate_recordset(NULL::" + target +
                           ", " + bind(jsonText(rows)) + "::json)");
  }
  if (options.resolution != Resolution::kNone) {
    std::vector<std::string> conflict =
        query.onConflict.empty() ? table.primaryKey : query.onConflict;
    if (conflict.empty()) {
      throw ApiError(400, "PGRST100",
                     "an upsert needs on_conflict on a table without a primary key");
    }
    std::string conflictList;
    for (const std::string& column : conflict) {
      if (table.column(column) == nullptr) unknownColumn(table, column);
      if (!conflictList.empty()) conflictList += ", ";
      conflictList += quoteIdentifier(column);
    }
    std::string assignments;
    for (const std::string& column : columns) {
      // Conflict columns are left out of the update, since they already match.
      if (std::find(conflict.begin(), conflict.end(), column) != conflict.end()) continue;
      if (!assignments.empty()) assignments += ", ";
      assignments += quoteIdentifier(column) + " = EXCLUDED." + quoteIdentifier(column);
    }
    statement += " ON CONFLICT (" + conflictList + ") ";
    // When every body column is a conflict column there is nothing to set, so the upsert becomes
    // DO NOTHING.
    statement += options.resolution == Resolution::kIgnoreDuplicates || assignments.empty()
                     ? "DO NOTHING"
                     : "DO UPDATE SET " + assignments;
  }
  // The t_w alias lets RETURNING name the target. _w then feeds writeResult.
  statement += " RETURNING \"t_w\".*";
  std::string result = writeResult(table, query, options);
  return {"WITH _w AS (" + statement + ") " + result, std::move(params_)};
}

// VALUES rows where a key a row lacks is DEFAULT: each row is bound once as JSON and
// converted to the table's row type for the columns it has.
std::string SqlBuilder::insertValues(const std::string& target,
                                     const std::vector<std::string>& columns,
                                     const nlohmann::json& rows) {
  std::string out = "VALUES ";
  bool firstRow = true;
  for (const auto& row : rows) {
    // Each row costs one parameter, and the record is repeated once per column to read a different
    // field. Rows [{a:1},{a:2,b:3}] with columns a, b give (rec($1).a, DEFAULT), (rec($2).a,
    // rec($2).b).
    std::string record =
        "(json_populate_record(NULL::" + target + ", " + bind(jsonText(row)) + "::json))";
    out += firstRow ? "(" : ", (";
    firstRow = false;
    bool firstColumn = true;
    for (const std::string& column : columns) {
      if (!firstColumn) out += ", ";
      firstColumn = false;
      out += row.contains(column) ? record + "." + quoteIdentifier(column) : "DEFAULT";
    }
    out += ")";
  }
  return out;
}

SqlStatement SqlBuilder::put(const Relation& table, const ParsedQuery& query,
                             const nlohmann::json& body, const WriteOptions& options) {
  requireEmbeddedScopes(query);
  for (const auto& [path, scope] : query.scopes) {
    // PUT refuses limit and offset in any scope, embedded ones included.
    if (scope.limit || scope.offset) {
      throw ApiError(400, "PGRST114",
                     "limit/offset querystring parameters are not allowed for PUT");
    }
  }
  auto invalid = [&] {
    return ApiError(405, "PGRST105",
                    "Filters must include all and only primary key columns "
                    "with 'eq' operators");
  };
  const Scope* top = scopeFor(query, "");
  // PUT needs a primary key, only top-level filters, and exactly as many filters as key columns.
  if (table.primaryKey.empty() || top == nullptr || query.scopes.size() != 1 ||
      top->filters.size() != table.primaryKey.size()) {
    throw invalid();
  }
  std::map<std::string, std::string> keyValues;
  for (const Filter& filter : top->filters) {
    bool isKey = std::find(table.primaryKey.begin(), table.primaryKey.end(), filter.field.column) !=
                 table.primaryKey.end();
    // Each filter must be a plain eq on a key column. A failed emplace means a column appears
    // twice, which with the count check would leave another key column unfiltered.
    if (filter.kind != Filter::Kind::kCondition || filter.negated || filter.op != "eq" ||
        !filter.quantifier.empty() || !filter.field.json.empty() || !isKey ||
        !keyValues.emplace(filter.field.column, filter.value).second) {
      throw invalid();
    }
  }
  // A one-element array counts as its single row.
  nlohmann::json row = body.is_array() && body.size() == 1 ? body[0] : body;
  if (!row.is_object()) {
    throw ApiError(400, "PGRST102", "Empty or invalid json", "PUT takes one row as a JSON object");
  }
  for (const auto& [column, value] : keyValues) {
    auto sent = row.find(column);
    // Values are compared as text: a string as it is, anything else as compact JSON. A numeric id
    // 5 matches id=eq.5, but 5.0 gives "5.0" and does not.
    std::string sentText = sent == row.end()   ? ""
                           : sent->is_string() ? sent->get<std::string>()
                                               : jsonText(*sent);
    if (sent == row.end() || sent->is_null() || sentText != value) {
      throw ApiError(400, "PGRST115", "Payload values do not match URL in primary key column(s)");
    }
  }
  // The PUT becomes an upsert on the primary key. The key filters are dropped because the body now
  // names the row.
  ParsedQuery upsert = query;
  upsert.onConflict = table.primaryKey;
  upsert.scopes.clear();
  WriteOptions merge = options;
  merge.resolution = Resolution::kMergeDuplicates;
  return insert(table, upsert, row, merge);
}

SqlStatement SqlBuilder::update(const Relation& table, const ParsedQuery& query,
                                const nlohmann::json& body, const WriteOptions& options) {
  requireEmbeddedScopes(query);
  if (!body.is_object()) {
    throw ApiError(400, "PGRST102", "Empty or invalid json", "The body must be a JSON object");
  }
  // The body's keys, or the columns parameter, choose the assigned columns; each must exist in the
  // table.
  std::vector<std::string> columns = bodyColumns(table, query, nlohmann::json::array({body}));
  std::string alias = nextAlias();
  // Update and delete pass no select items, so only the top scope's filters apply.
  std::string where = whereClause(table, alias, {}, "", query);
  std::string target = "public." + quoteIdentifier(table.name);
  std::string statement;
  if (columns.empty()) {
    // Nothing to change: answer the rows the filters select.
    statement = "SELECT " + quoteIdentifier(alias) + ".* FROM " + target + " AS " +
                quoteIdentifier(alias) + " WHERE false";
  } else {
    std::string assignments;
    for (const std::string& column : columns) {
      if (!assignments.empty()) assignments += ", ";
      assignments += quoteIdentifier(column) + " = _b." + quoteIdentifier(column);
    }
    // The body is bound once and read as the table's row type _b, and only the chosen columns are
    // assigned from it.
    statement = "UPDATE " + target + " AS " + quoteIdentifier(alias) + " SET " + assignments +
                " FROM json_populate_record(NULL::" + target + ", " + bind(jsonText(body)) +
                "::json) AS _b" + (where.empty() ? "" : " WHERE " + where) + " RETURNING " +
                quoteIdentifier(alias) + ".*";
  }
  std::string result = writeResult(table, query, options);
  return {"WITH _w AS (" + statement + ") " + result, std::move(params_)};
}

SqlStatement SqlBuilder::remove(const Relation& table, const ParsedQuery& query,
                                const WriteOptions& options) {
  requireEmbeddedScopes(query);
  std::string alias = nextAlias();
  std::string where = whereClause(table, alias, {}, "", query);
  // RETURNING hands the deleted rows to writeResult, for counting or echoing.
  std::string statement = "DELETE FROM public." + quoteIdentifier(table.name) + " AS " +
                          quoteIdentifier(alias) + (where.empty() ? "" : " WHERE " + where) +
                          " RETURNING " + quoteIdentifier(alias) + ".*";
  std::string result = writeResult(table, query, options);
  return {"WITH _w AS (" + statement + ") " + result, std::move(params_)};
}

CallPlan SqlBuilder::call(const std::string& name, const nlohmann::json& arguments,
                          const ParsedQuery& query, const ReadOptions& options) {
  requireEmbeddedScopes(query);
  const Function* chosen = nullptr;
  bool wholeBody = false;
  // Overloads are tried in the catalogue's order, and the first that fits wins.
  for (const Function* candidate : catalog_.functions(name)) {
    std::vector<const FunctionArgument*> inputs = candidate->inputs();
    // A single unnamed json argument receives the whole body.
    if (inputs.size() == 1 && inputs[0]->name.empty() &&
        (inputs[0]->type == "json" || inputs[0]->type == "jsonb")) {
      chosen = candidate;
      wholeBody = true;
      break;
    }
    bool fits = true;
    // Every key sent must name an input of this candidate.
    for (const auto& argument : arguments.items()) {
      const std::string& key = argument.key();
      fits = fits && std::any_of(inputs.begin(), inputs.end(),
                                 [&](const FunctionArgument* input) { return input->name == key; });
    }
    // The last `defaults` inputs may be left out, and each earlier one must be sent. Inputs (a, b,
    // c) with one default require a and b.
    std::size_t required =
        inputs.size() - static_cast<std::size_t>(std::min<int>(candidate->defaults, inputs.size()));
    for (std::size_t i = 0; i < required && fits; ++i) {
      fits = arguments.contains(inputs[i]->name);
    }
    if (fits) {
      chosen = candidate;
      break;
    }
  }
  if (chosen == nullptr) {
    std::string names;
    for (const auto& [key, value] : arguments.items()) names += (names.empty() ? "" : ", ") + key;
    throw ApiError(
        404, "PGRST202",
        "Could not find the function public." + name + "(" + names + ") in the schema cache",
        "Searched for the function public." + name +
            (names.empty() ? " without parameters" : " with parameters " + names) +
            ", but no matches were found in the schema cache.");
  }
  std::string callArguments;
  if (wholeBody) {
    // The whole body is bound once and cast to the lone argument's type.
    callArguments = bind(jsonText(arguments)) + "::" + chosen->inputs()[0]->type;
  } else {
    for (const FunctionArgument* input : chosen->inputs()) {
      // Arguments are passed by name and unsent inputs are skipped, so their defaults apply.
      if (!arguments.contains(input->name)) continue;
      if (!callArguments.empty()) callArguments += ", ";
      callArguments += quoteIdentifier(input->name) +
                       " := " + bind(argumentText(arguments.at(input->name), input->type)) +
                       "::" + input->type;
    }
  }
  std::string invocation = "public." + quoteIdentifier(chosen->name) + "(" + callArguments + ")";
  CallPlan plan;
  // PostgreSQL marks volatile functions 'v'; stable and immutable ones count as read-only.
  plan.readOnly = chosen->volatility != 'v';
  if (chosen->returnsRows()) {
    Relation source;
    // A function returning a known table's rows is filtered against that table's columns;
    // otherwise it uses its own output columns.
    if (const Relation* rows = catalog_.relation(chosen->returnRelation)) {
      source = *rows;
    } else {
      source.name = chosen->name;
      source.columns = chosen->outputColumns();
    }
    std::vector<SelectItem> star = {SelectItem{SelectItem::Kind::kStar}};
    const std::vector<SelectItem>& items = query.hasSelect ? query.select : star;
    std::string alias = nextAlias();
    std::string list = selectList(source, alias, items, "", query);
    std::string where = whereClause(source, alias, items, "", query);
    std::string from = " FROM " + invocation + " AS " + quoteIdentifier(alias);
    std::string whereSql = where.empty() ? "" : " WHERE " + where;
    std::string page = orderAndPage(source, alias, items, scopeFor(query, ""), &options);
    std::string total = options.exactCount ? "(SELECT count(*)" + from + whereSql + ")" : "NULL";
    plan.statement.sql = "SELECT " + rowsArray(options.stripNulls, options.textValues) +
                         ", count(*), " + total + " FROM (SELECT " +
                         (list.empty() ? "1 AS _none" : list) + from + whereSql + page + ") AS _r";
    // A set-returning function answers rows, and one returning a single row answers one.
    plan.shape = chosen->returnsSet ? CallShape::kRows : CallShape::kSingleRow;
  } else if (chosen->returnType == "void") {
    // A void call answers its text with a count of 1.
    plan.statement.sql = "SELECT " + invocation + "::text, 1, NULL";
    plan.shape = CallShape::kVoid;
  } else if (chosen->returnsSet) {
    // A set of scalars is gathered into one JSON array, with "[]" when it yields nothing.
    plan.statement.sql = "SELECT coalesce(json_agg(_v), '[]'::json)::text, count(*), NULL FROM " +
                         invocation + " AS _v";
    plan.shape = CallShape::kValues;
  } else {
    // A scalar result answers as its JSON form.
    plan.statement.sql = "SELECT to_json(" + invocation + ")::text, 1, NULL";
    plan.shape = CallShape::kValue;
  }
  plan.statement.params = std::move(params_);
  return plan;
}

}  // namespace qm::backend
