#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/catalog.h"
#include "gateway/pg.h"
#include "gateway/query.h"

namespace qm::backend {

// One statement with its bound values. Every statement the builder makes answers one row
// of three columns: the rows as a JSON array (text), how many rows that array holds, and
// the exact total when a count was asked for (else NULL).
struct SqlStatement {
  std::string sql;
  std::vector<PgParam> params;
};

struct ReadOptions {
  bool exactCount = false;
  bool stripNulls = false;               // rows leave out their null values
  bool textValues = false;               // every value as PostgreSQL's text for it (CSV answers)
  std::optional<long long> rangeOffset;  // from a Range header
  std::optional<long long> rangeLimit;
};

enum class Resolution { kNone, kMergeDuplicates, kIgnoreDuplicates };

struct WriteOptions {
  bool returnRows = false;
  bool stripNulls = false;      // returned rows leave out their null values
  bool textValues = false;      // every returned value as PostgreSQL's text for it
  bool missingDefault = false;  // a key missing from a row takes the column default, not NULL
  Resolution resolution = Resolution::kNone;
};

// How a procedure's answer is shaped.
enum class CallShape { kRows, kSingleRow, kValue, kValues, kVoid };

struct CallPlan {
  SqlStatement statement;
  CallShape shape = CallShape::kValue;
  bool readOnly = false;
};

// Turns parsed requests into SQL. Identifiers come only from the catalogue (and are quoted);
// every value from the request is a bound parameter. Unknown names answer ApiError 4xx.
class SqlBuilder {
 public:
  explicit SqlBuilder(const Catalog& catalog) : catalog_(catalog) {}

  SqlStatement read(const Relation& table, const ParsedQuery& query, const ReadOptions& options);
  SqlStatement insert(const Relation& table, const ParsedQuery& query, const nlohmann::json& body,
                      const WriteOptions& options);
  SqlStatement update(const Relation& table, const ParsedQuery& query, const nlohmann::json& body,
                      const WriteOptions& options);
  SqlStatement remove(const Relation& table, const ParsedQuery& query, const WriteOptions& options);
  // Inserts or replaces the one row the query names by its whole primary key ("id=eq.4",
  // the same values in the body). Throws ApiError PGRST105 for other filters, PGRST114 for
  // limit/offset, PGRST115 when the body's key differs from the query's, PGRST102 for a body
  // that is not one object.
  SqlStatement put(const Relation& table, const ParsedQuery& query, const nlohmann::json& body,
                   const WriteOptions& options);
  // Calls the procedure whose arguments fit `arguments` (an object of named values): among
  // overloads, the one whose argument names and types read the values. Throws ApiError
  // PGRST202 when none fits, 300 PGRST203 when several fit equally.
  CallPlan call(const std::string& name, const nlohmann::json& arguments, const ParsedQuery& query,
                const ReadOptions& options);

  static std::string quoteIdentifier(const std::string& name);
  // A PostgreSQL array literal for a JSON array ("{a,"b c",NULL}").
  static std::string arrayLiteral(const nlohmann::json& array);

 private:
  struct Level;

  std::string bind(PgParam value);
  // The candidate taking `arguments` (wholeBody set when it takes the body as one json value);
  // nullptr when none does; throws PGRST203 when several do equally well.
  static const Function* chooseOverload(const std::vector<const Function*>& candidates,
                                        const nlohmann::json& arguments, bool& wholeBody);
  std::string fieldExpression(const Relation& source, const std::string& alias,
                              const FieldPath& field);
  std::string selectList(const Relation& source, const std::string& alias,
                         const std::vector<SelectItem>& items, const std::string& path,
                         const ParsedQuery& query);
  std::string embedExpression(const Relation& parent, const std::string& parentAlias,
                              const SelectItem& item, const std::string& path,
                              const ParsedQuery& query);
  std::string whereClause(const Relation& source, const std::string& alias,
                          const std::vector<SelectItem>& items, const std::string& path,
                          const ParsedQuery& query);
  std::string condition(const Relation& source, const std::string& alias,
                        const std::vector<SelectItem>& items, const std::string& path,
                        const ParsedQuery& query, const Filter& filter);
  std::string existsEmbed(const Relation& parent, const std::string& parentAlias,
                          const SelectItem& item, const std::string& path,
                          const ParsedQuery& query);
  std::string orderAndPage(const Relation& source, const std::string& alias,
                           const std::vector<SelectItem>& items, const Scope* scope,
                           const ReadOptions* options);
  std::string orderExpression(const Relation& source, const std::string& alias,
                              const std::vector<SelectItem>& items, const OrderTerm& term);
  std::string joinCondition(const Relationship& link, const std::string& childAlias,
                            const std::string& parentAlias);
  std::string nextAlias();
  std::string writeResult(const Relation& table, const ParsedQuery& query,
                          const WriteOptions& options);
  std::string insertValues(const std::string& target, const std::vector<std::string>& columns,
                           const nlohmann::json& rows);
  std::vector<std::string> bodyColumns(const Relation& table, const ParsedQuery& query,
                                       const nlohmann::json& rows);

  const Catalog& catalog_;
  std::vector<PgParam> params_;
  int aliasCounter_ = 0;
};

}  // namespace qm::backend
