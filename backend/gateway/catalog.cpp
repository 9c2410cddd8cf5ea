/*
 * Reads the public schema from PostgreSQL's system catalogue with one query that answers a single
 * JSON document, and turns it into relations, foreign keys and functions. fromJson fills relations
 * and foreign keys first; addViewKeys then needs relations_ loaded to copy each foreign key onto
 * views that show its columns unchanged. relationships answers, for a parent and a child name, the
 * direct many-to-one and one-to-many links and the many-to-many links through a junction table,
 * optionally narrowed by a hint. The Relationship pointers it returns point into foreignKeys_.
 */
#include "gateway/catalog.h"

#include <algorithm>
#include <set>

#include "gateway/pg.h"

namespace qm::backend {
namespace {

// One row, one text column. Only unique indexes without expressions or predicates are read,
// because only those are plain column lists. Columns skip system (attnum <= 0) and dropped ones.
// Every aggregate is coalesced to '[]' so arrays are never NULL. Function arguments iterate over
// proallargtypes when it exists (OUT or TABLE arguments present), otherwise over pronargs.
// proargtypes is zero-based, hence i - 1. prokind 'f' keeps plain functions only.
constexpr const char* kCatalogQuery = R"SQL(
select json_build_object(
  'relations', (
    select coalesce(json_agg(json_build_object(
      'name', c.relname,
      'kind', c.relkind,
      'columns', (
        select coalesce(json_agg(json_build_object(
                 'name', a.attname, 'type', format_type(a.atttypid, a.atttypmod))
               order by a.attnum), '[]')
        from pg_attribute a
        where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped),
      'unique', (
        select coalesce(json_agg(json_build_object(
          'primary', i.indisprimary,
          'columns', (select json_agg(att.attname order by k.ord)
                      from unnest(i.indkey::int2[]) with ordinality k(num, ord)
                      join pg_attribute att on att.attrelid = c.oid and att.attnum = k.num))),
          '[]')
        from pg_index i
        where i.indrelid = c.oid and i.indisunique and i.indexprs is null
          and i.indpred is null))), '[]')
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
    where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'p', 'f')),
  'foreignKeys', (
    select coalesce(json_agg(json_build_object(
      'name', con.conname,
      'table', cl.relname,
      'columns', (select json_agg(att.attname order by k.ord)
                  from unnest(con.conkey) with ordinality k(num, ord)
                  join pg_attribute att on att.attrelid = con.conrelid and att.attnum = k.num),
      'foreignTable', fcl.relname,
      'foreignColumns', (select json_agg(att.attname order by k.ord)
                         from unnest(con.confkey) with ordinality k(num, ord)
                         join pg_attribute att
                           on att.attrelid = con.confrelid and att.attnum = k.num))), '[]')
    from pg_constraint con
    join pg_class cl on cl.oid = con.conrelid
    join pg_namespace n on n.oid = cl.relnamespace
    join pg_class fcl on fcl.oid = con.confrelid
    join pg_namespace fn on fn.oid = fcl.relnamespace
    where con.contype = 'f' and n.nspname = 'public' and fn.nspname = 'public'),
  -- Where each view column comes from: the parser notes the table and column of every plain
  -- column reference in a view's rewrite rule (resorigtbl, resorigcol). Target entries of
  -- subqueries come first in the rule's text, so the last entry per column is the view's own.
  'viewColumns', (
    select coalesce(json_agg(json_build_object(
      'view', vc.relname, 'column', va.attname, 'table', tc.relname, 'tableColumn', ta.attname)
      order by vc.relname, entry.ord), '[]')
    from pg_class vc
    join pg_namespace vn on vn.oid = vc.relnamespace
    join pg_rewrite r on r.ev_class = vc.oid and r.rulename = '_RETURN'
    cross join lateral regexp_matches(r.ev_action::text,
      ':resno (\d+) :resname (\S+) :ressortgroupref \d+ :resorigtbl (\d+) :resorigcol (\d+)',
      'g') with ordinality entry(m, ord)
    join pg_attribute va on va.attrelid = vc.oid and va.attnum = entry.m[1]::int
      and va.attname = entry.m[2]
    join pg_class tc on tc.oid = entry.m[3]::oid
    join pg_namespace tn on tn.oid = tc.relnamespace
    join pg_attribute ta on ta.attrelid = tc.oid and ta.attnum = entry.m[4]::int
    where vn.nspname = 'public' and tn.nspname = 'public' and vc.relkind in ('v', 'm')),
  'functions', (
    select coalesce(json_agg(json_build_object(
      'name', p.proname,
      'returnsSet', p.proretset,
      'returnType', format_type(p.prorettype, null),
      'returnKind', t.typtype,
      'returnRelation', case when rn.nspname = 'public' then rc.relname end,
      'volatility', p.provolatile,
      'defaults', p.pronargdefaults,
      'arguments', (
        select coalesce(json_agg(json_build_object(
                 'name', coalesce(p.proargnames[i], ''),
                 'type', format_type(coalesce(p.proallargtypes[i], p.proargtypes[i - 1]), null),
                 'mode', coalesce(p.proargmodes[i], 'i')) order by i), '[]')
        from generate_series(1, coalesce(array_length(p.proallargtypes, 1), p.pronargs)) i))),
      '[]')
    from pg_proc p
    join pg_namespace n on n.oid = p.pronamespace
    join pg_type t on t.oid = p.prorettype
    left join pg_class rc on rc.oid = t.typrelid
    left join pg_namespace rn on rn.oid = rc.relnamespace
    where n.nspname = 'public' and p.prokind = 'f')
)::text
)SQL";

// Single-character catalogue codes arrive as one-letter strings. A non-string (JSON null) or an
// empty string yields the fallback.
char firstChar(const nlohmann::json& value, char fallback) {
  if (!value.is_string()) return fallback;
  std::string text = value.get<std::string>();
  return text.empty() ? fallback : text[0];
}

// A non-array gives an empty list. That covers the JSON null json_agg answers when its subquery
// matched no attributes. Items must be strings, or get throws.
std::vector<std::string> names(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    for (const auto& item : value) out.push_back(item.get<std::string>());
  }
  return out;
}

// A junction row names one parent and one child when both keys lie in one unique key.
bool junctionKeyCovers(const Relation& junction, const ForeignKey& toParent,
                       const ForeignKey& toChild) {
  // True when every column of part appears somewhere in key; an empty part is trivially contained.
  auto contains = [](const std::vector<std::string>& key, const std::vector<std::string>& part) {
    return std::all_of(part.begin(), part.end(), [&](const std::string& column) {
      return std::find(key.begin(), key.end(), column) != key.end();
    });
  };
  // Both keys must fit in the same unique key. A junction unique on (order_id, tag_id) covers a
  // key on order_id and a key on tag_id. A junction whose only unique key is a surrogate id covers
  // neither.
  return std::any_of(junction.uniqueKeys.begin(), junction.uniqueKeys.end(), [&](const auto& key) {
    return contains(key, toParent.columns) && contains(key, toChild.columns);
  });
}

}  // namespace

// Linear scan by name. The pointer refers into columns and stays valid only while this Relation is
// unchanged.
const Column* Relation::column(const std::string& columnName) const {
  for (const Column& candidate : columns) {
    if (candidate.name == columnName) return &candidate;
  }
  return nullptr;
}

// Extra columns are allowed; every column of one unique key must be present. With key (store_id,
// variant_id), {store_id, variant_id, qty} answers true and {variant_id} answers false.
bool Relation::holdsUniqueKey(const std::vector<std::string>& columnNames) const {
  return std::any_of(uniqueKeys.begin(), uniqueKeys.end(), [&](const auto& key) {
    return std::all_of(key.begin(), key.end(), [&](const std::string& column) {
      return std::find(columnNames.begin(), columnNames.end(), column) != columnNames.end();
    });
  });
}

// Modes i, b and v are the arguments a caller passes. Declaration order is kept, so positions line
// up with the call.
std::vector<const FunctionArgument*> Function::inputs() const {
  std::vector<const FunctionArgument*> out;
  for (const auto& argument : arguments) {
    if (argument.mode == 'i' || argument.mode == 'b' || argument.mode == 'v') {
      out.push_back(&argument);
    }
  }
  return out;
}

// Modes o, b and t are the columns of the returned rows, in declaration order.
std::vector<Column> Function::outputColumns() const {
  std::vector<Column> out;
  for (const auto& argument : arguments) {
    if (argument.mode == 'o' || argument.mode == 'b' || argument.mode == 't') {
      out.push_back({argument.name, argument.type});
    }
  }
  return out;
}

// A function declared as returning record counts only when OUT or TABLE arguments give it columns.
// A plain int function answers false.
bool Function::returnsRows() const {
  return returnsSet || returnKind == 'c' || !returnRelation.empty() ||
         (returnType == "record" && !outputColumns().empty());
}

Catalog Catalog::load(PgConnection& connection) {
  PgResult result = connection.exec(kCatalogQuery);
  // The query answers exactly one row whose first cell is the whole document.
  return fromJson(nlohmann::json::parse(result.text(0, 0)));
}

// at() throws on any missing key, so a malformed document fails the whole load.
Catalog Catalog::fromJson(const nlohmann::json& document) {
  Catalog catalog;
  for (const auto& item : document.at("relations")) {
    Relation relation;
    relation.name = item.at("name").get<std::string>();
    relation.kind = firstChar(item.at("kind"), 'r');
    for (const auto& column : item.at("columns")) {
      relation.columns.push_back(
          {column.at("name").get<std::string>(), column.at("type").get<std::string>()});
    }
    for (const auto& index : item.at("unique")) {
      std::vector<std::string> columns = names(index.at("columns"));
      // The primary index is recorded twice, as primaryKey and in uniqueKeys, so holdsUniqueKey
      // also counts it.
      if (index.at("primary").get<bool>()) relation.primaryKey = columns;
      relation.uniqueKeys.push_back(std::move(columns));
    }
    // The name is copied first because relation is moved in the same call, and argument evaluation
    // order is unspecified.
    std::string name = relation.name;
    catalog.relations_.emplace(std::move(name), std::move(relation));
  }
  for (const auto& item : document.at("foreignKeys")) {
    catalog.foreignKeys_.push_back({item.at("name").get<std::string>(),
                                    item.at("table").get<std::string>(), names(item.at("columns")),
                                    item.at("foreignTable").get<std::string>(),
                                    names(item.at("foreignColumns"))});
  }
  // This must run after the relations and foreign keys above are filled, because addViewKeys reads
  // both. A document without viewColumns still loads, just with no view keys.
  if (document.contains("viewColumns")) catalog.addViewKeys(document.at("viewColumns"));
  for (const auto& item : document.at("functions")) {
    Function function;
    function.name = item.at("name").get<std::string>();
    function.returnsSet = item.at("returnsSet").get<bool>();
    function.returnType = item.at("returnType").get<std::string>();
    function.returnKind = firstChar(item.at("returnKind"), 'b');
    // A returned row type outside public comes through as JSON null, and returnRelation stays
    // empty.
    if (item.at("returnRelation").is_string()) {
      function.returnRelation = item.at("returnRelation").get<std::string>();
    }
    function.volatility = firstChar(item.at("volatility"), 'v');
    function.defaults = item.at("defaults").get<int>();
    for (const auto& argument : item.at("arguments")) {
      function.arguments.push_back({argument.at("name").get<std::string>(),
                                    argument.at("type").get<std::string>(),
                                    firstChar(argument.at("mode"), 'i')});
    }
    std::string name = function.name;
    // The multimap keeps every overload under the same name; equal keys keep insertion order.
    catalog.functions_.emplace(std::move(name), std::move(function));
  }
  return catalog;
}

void Catalog::addViewKeys(const nlohmann::json& viewColumns) {
  // (view, column) -> (relation, column) it shows; a later entry replaces an earlier one.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> shows;
  for (const auto& item : viewColumns) {
    shows[{item.at("view").get<std::string>(), item.at("column").get<std::string>()}] = {
        item.at("table").get<std::string>(), item.at("tableColumn").get<std::string>()};
  }
  // Follows views of views down to a table (bounded: a view cannot show itself).
  auto origin = [&](std::pair<std::string, std::string> column) {
    // Each step moves one level down a view chain. At most shows.size() steps are needed, which
    // stops any cycle.
    for (std::size_t depth = 0; depth < shows.size(); ++depth) {
      auto next = shows.find(column);
      // A column no view entry maps is a table column, so the chain ends there. For example, (v2,
      // id) goes to (v1, id), then to (orders, id), which is returned.
      if (next == shows.end()) break;
      column = next->second;
    }
    return column;
  };
  std::set<std::string> views;
  // Every view with at least one traced column is a candidate holder or target.
  for (const auto& [viewColumn, source] : shows) views.insert(viewColumn.first);
  // The columns of `relation` (a table, or a view showing it) that show `columns` of `table`;
  // empty when one of them is not shown.
  auto showing = [&](const std::string& relation, const std::string& table,
                     const std::vector<std::string>& columns) {
    std::vector<std::string> out;
    // The key's own table shows its own columns unchanged.
    if (relation == table) return columns;
    for (const std::string& column : columns) {
      const Relation* shown = this->relation(relation);
      if (shown == nullptr) return std::vector<std::string>();
      auto found = std::find_if(shown->columns.begin(), shown->columns.end(), [&](const Column& c) {
        // A view column matches only if its chain ends at exactly this table and column. A view
        // that merely has a column of the same name does not count.
        return shows.count({relation, c.name}) &&
               origin({relation, c.name}) == std::pair{table, column};
      });
      // One unmatched column means the view does not show the whole key, so the view is left out.
      if (found == shown->columns.end()) return std::vector<std::string>();
      out.push_back(found->name);
    }
    return out;
  };
  std::vector<ForeignKey> derived;
  for (const ForeignKey& key : foreignKeys_) {
    std::vector<std::string> holders = {key.table};
    std::vector<std::string> targets = {key.foreignTable};
    // Candidates are the key's own table plus every view, for the holding side and likewise for
    // the referenced side.
    holders.insert(holders.end(), views.begin(), views.end());
    targets.insert(targets.end(), views.begin(), views.end());
    for (const std::string& holder : holders) {
      std::vector<std::string> columns = showing(holder, key.table, key.columns);
      if (columns.empty()) continue;
      for (const std::string& target : targets) {
        // The table-to-table pair is already in foreignKeys_.
        if (holder == key.table && target == key.foreignTable) continue;
        std::vector<std::string> foreignColumns =
            showing(target, key.foreignTable, key.foreignColumns);
        if (!foreignColumns.empty()) {
          // A derived key keeps the constraint name, so a hint by name still finds it.
          // orders.customer_id to customers.id, with a view showing customers.id, also links
          // orders to that view.
          derived.push_back({key.name, holder, columns, target, foreignColumns});
        }
      }
    }
  }
  // Appending only after the loop keeps the vector being iterated from reallocating under it.
  foreignKeys_.insert(foreignKeys_.end(), derived.begin(), derived.end());
}

const Relation* Catalog::relation(const std::string& name) const {
  auto found = relations_.find(name);
  // The pointer refers into relations_ and is null for an unknown name.
  return found == relations_.end() ? nullptr : &found->second;
}

std::vector<const Function*> Catalog::functions(const std::string& name) const {
  std::vector<const Function*> out;
  auto [first, last] = functions_.equal_range(name);
  // All overloads of the name are returned in insertion order; an unknown name gives an empty
  // list.
  for (auto it = first; it != last; ++it) out.push_back(&it->second);
  return out;
}

std::vector<Relationship> Catalog::relationships(const std::string& parent,
                                                 const std::string& child,
                                                 const std::string& hint) const {
  // A column hint names the key's own column; the store_id every key between store rows
  // carries is not part of what it names.
  auto matchesHint = [&](const ForeignKey& key, const std::vector<std::string>& hintColumns) {
    // An empty hint or the constraint's name matches at once. Otherwise store_id is dropped from
    // multi-column keys, and exactly one column must remain and equal the hint. Key (store_id,
    // customer_id) with hint customer_id matches. A key on store_id alone keeps it.
    if (hint.empty() || hint == key.name) return true;
    std::vector<std::string> named;
    for (const std::string& column : hintColumns) {
      if (column != "store_id" || hintColumns.size() == 1) named.push_back(column);
    }
    return named.size() == 1 && named[0] == hint;
  };
  std::vector<Relationship> out;
  for (const ForeignKey& key : foreignKeys_) {
    // The parent holds the key: many-to-one, the child is a single row.
    if (key.table == parent && key.foreignTable == child && matchesHint(key, key.columns)) {
      // parentColumns are the key's own columns, childColumns the referenced ones.
      out.push_back({&key, true, key.columns, key.foreignColumns});
    }
    // The child holds the key: one-to-many, or one-to-one when the key is unique there.
    if (key.table == child && key.foreignTable == parent && matchesHint(key, key.columns) &&
        !(key.table == key.foreignTable && out.size() && out.back().foreignKey == &key)) {
      const Relation* childRelation = relation(child);
      // The link is one-to-one when the child's key columns contain a whole unique key of the
      // child.
      bool unique = childRelation != nullptr && childRelation->holdsUniqueKey(key.columns);
      out.push_back({&key, unique, key.foreignColumns, key.columns});
    }
  }
  for (const ForeignKey& toParent : foreignKeys_) {
    // A junction is a third table with a key to the parent; the parent and child themselves are
    // never junctions.
    if (toParent.foreignTable != parent || toParent.table == parent || toParent.table == child) {
      continue;
    }
    const Relation* junction = relation(toParent.table);
    for (const ForeignKey& toChild : foreignKeys_) {
      // A junction's keys are columns of their own (one column pointing at a table and at a
      // view of it is no junction).
      if (&toChild == &toParent || toChild.table != toParent.table ||
          toChild.foreignTable != child || junction == nullptr ||
          toChild.columns == toParent.columns) {
        continue;
      }
      // A hint may name the junction table or either of its two keys.
      bool hinted =
          hint.empty() || hint == junction->name || hint == toParent.name || hint == toChild.name;
      if (hinted && junctionKeyCovers(*junction, toParent, toChild)) {
        // Many-to-many is never toOne. The parent and child columns are the ones each key
        // references, and the junction's own columns stay reachable through the two keys.
        out.push_back(
            {&toParent, false, toParent.foreignColumns, toChild.foreignColumns, &toChild});
      }
    }
  }
  return out;
}

}  // namespace qm::backend
