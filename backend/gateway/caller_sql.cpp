/*
 * Runs a caller's statements inside one pipelined transaction, with the caller's role and request
 * context set as transaction-local settings, and hands back only the statements' own results.
 * callerReachesStore builds a read-only membership check on top of runAsCaller. firstJson reads
 * one JSON value from a result's first cell.
 */
#include "gateway/caller_sql.h"

#include <regex>
#include <stdexcept>

namespace qm::backend {

std::vector<PgResult> runAsCaller(PgConnection& connection, const Caller& caller,
                                  const HttpRequest& request,
                                  const std::vector<PgConnection::Statement>& statements,
                                  bool readOnly) {
  nlohmann::json headers = nlohmann::json::object();
  // The header map becomes one JSON object so that it can travel as a single text parameter.
  for (const auto& [key, value] : request.headers) headers[key] = value;
  std::vector<PgConnection::Statement> all = {
      {readOnly ? "BEGIN READ ONLY" : "BEGIN", {}},
      {"SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
       "set_config('request.headers', $3, true), set_config('request.method', $4, true), "
       "set_config('request.path', $5, true), set_config('statement_timeout', '15s', true)",
       {caller.role, caller.claims.dump(),
        headers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), request.method,
        request.path}}};
  all.insert(all.end(), statements.begin(), statements.end());
  all.push_back({"COMMIT", {}});
  try {
    std::vector<PgResult> results = connection.pipeline(all);
    std::vector<PgResult> own;
    // Results arrive as BEGIN, the settings SELECT, the caller's statements, then COMMIT. Skipping
    // the first two and the last keeps only the caller's: with one statement there are 4 results
    // and only index 2 is kept.
    for (std::size_t i = 2; i + 1 < results.size(); ++i) own.push_back(std::move(results[i]));
    return own;
  } catch (const PgError&) {
    try {
      // A failed pipeline can leave the transaction open, so it is closed before the PgError is
      // rethrown.
      connection.exec("ROLLBACK");
    } catch (const PgError&) {
      // The connection is broken; the pool resets it on its next use.
    }
    throw;
  }
}

bool callerReachesStore(PgPool& pool, const Caller& caller, const HttpRequest& request,
                        const std::string& storeId) {
  static const std::regex kUuid(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  // Checking the format here makes a malformed id throw invalid_argument, instead of a PgError
  // from the ::uuid cast.
  if (!std::regex_match(storeId, kUuid)) {
    throw std::invalid_argument("the store id " + storeId + " is not a uuid");
  }
  PgPool::Lease connection = pool.acquire();
  std::vector<PgResult> results = runAsCaller(
      *connection, caller, request, {{"SELECT app.can_access_store($1::uuid)", {storeId}}}, true);
  // A SQL boolean comes back as the text "t" or "f".
  return results[0].text(0, 0) == "t";
}

nlohmann::json firstJson(const PgResult& result) {
  // No row, or a NULL cell, becomes JSON null rather than a parse of empty text.
  if (result.rows() == 0 || result.isNull(0, 0)) return nullptr;
  return nlohmann::json::parse(result.text(0, 0));
}

}  // namespace qm::backend
