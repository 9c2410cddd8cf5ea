#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::backend {

class PgConnection;

struct Column {
  std::string name;
  std::string type;  // as format_type() writes it, e.g. "numeric(14,2)", "text[]"
};

// A table or view of the exposed schema.
struct Relation {
  std::string name;
  char kind = 'r';  // pg_class.relkind: r table, v view, m materialized view, p partitioned
  std::vector<Column> columns;
  std::vector<std::string> primaryKey;
  std::vector<std::vector<std::string>> uniqueKeys;  // primary key included

  const Column* column(const std::string& columnName) const;
  // Whether the columns include a whole unique key (at most one row has any given values:
  // a key on (store_id, variant_id) is unique where variant_id alone is).
  bool holdsUniqueKey(const std::vector<std::string>& columnNames) const;
};

struct ForeignKey {
  std::string name;
  std::string table;
  std::vector<std::string> columns;
  std::string foreignTable;
  std::vector<std::string> foreignColumns;
};

struct FunctionArgument {
  std::string name;
  std::string type;
  char mode = 'i';  // i in, o out, b inout, v variadic, t table column
};

struct Function {
  std::string name;
  bool returnsSet = false;
  std::string returnType;
  char returnKind = 'b';       // pg_type.typtype: b base, c composite, d domain, p pseudo
  std::string returnRelation;  // the table whose rows it returns, when it returns rows of one
  char volatility = 'v';       // i immutable, s stable, v volatile
  int defaults = 0;            // how many trailing inputs have defaults
  std::vector<FunctionArgument> arguments;

  std::vector<const FunctionArgument*> inputs() const;
  // The columns of the rows it answers (RETURNS TABLE or OUT arguments); empty otherwise.
  std::vector<Column> outputColumns() const;
  bool returnsRows() const;  // set-returning or composite
};

// How an embedded relation joins its parent: the parent's columns equal the child's, or,
// many-to-many, a row of a junction table points at both.
struct Relationship {
  const ForeignKey* foreignKey = nullptr;  // many-to-many: the junction's key to the parent
  bool toOne = false;
  std::vector<std::string> parentColumns;
  std::vector<std::string> childColumns;
  // Many-to-many only: the junction's key to the child. The junction's own columns are
  // foreignKey->columns (to the parent) and junctionKey->columns (to the child).
  const ForeignKey* junctionKey = nullptr;
};

// The exposed schema as read from the system catalogue: the only source of identifiers
// the gateway ever writes into SQL.
class Catalog {
 public:
  static Catalog load(PgConnection& connection);
  static Catalog fromJson(const nlohmann::json& document);

  const Relation* relation(const std::string& name) const;
  std::vector<const Function*> functions(const std::string& name) const;
  // The relationships from `parent` to `child`, narrowed by `hint` (a foreign key name, a
  // column of it, or a junction table) when the hint is not empty. A junction table is one
  // with keys to both whose columns all lie in one of its unique keys.
  std::vector<Relationship> relationships(const std::string& parent, const std::string& child,
                                          const std::string& hint) const;

 private:
  // Foreign keys seen through views: a key whose columns (or referenced columns) a view shows
  // unchanged also links the view, so embeds work through views as through tables.
  void addViewKeys(const nlohmann::json& viewColumns);

  std::map<std::string, Relation> relations_;
  std::vector<ForeignKey> foreignKeys_;
  std::multimap<std::string, Function> functions_;
};

}  // namespace qm::backend
