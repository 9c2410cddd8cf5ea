#pragma once

#include <vector>

#include "gateway/gateway.h"
#include "gateway/pg.h"

namespace qm::backend {

// Runs `statements` in one transaction (one round trip) as the caller's database role, with
// the token's claims and the request's headers, method and path visible to SQL exactly as for
// a REST request, so that row-level security decides what the statements see and change.
// Answers the statements' own results in order. On failure the transaction is rolled back and
// the PgError thrown.
std::vector<PgResult> runAsCaller(PgConnection& connection, const Caller& caller,
                                  const HttpRequest& request,
                                  const std::vector<PgConnection::Statement>& statements,
                                  bool readOnly = false);

// Whether the caller may reach the store's rows under the store rules of REST (a member of
// it; no store context travels with these requests). An unknown store is not reachable.
// Throws std::invalid_argument when `storeId` is not a uuid, PgError on a database failure.
bool callerReachesStore(PgPool& pool, const Caller& caller, const HttpRequest& request,
                        const std::string& storeId);

// The whole text of one JSON value answered by a statement's first row and column ("null"
// when SQL answered NULL), parsed.
nlohmann::json firstJson(const PgResult& result);

}  // namespace qm::backend
