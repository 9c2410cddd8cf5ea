/*
 * Wraps libpq. PgConnection runs single statements with exec and batches of statements in one
 * round trip with pipeline, and PgPool lends a fixed set of connections to request threads through
 * Lease objects. Server and connection errors become PgError, and connection-level failures use
 * SQLSTATE 08006. A connection's prepared_ map of statement texts to server-side names belongs to
 * the current session, so each path here that resets the connection also clears it. PgPool's idle_
 * list is guarded by mutex_, and freed_ wakes a waiting acquire whenever a connection is put back.
 */
#include "gateway/pg.h"

#include <cstdlib>

namespace qm::backend {
namespace {

// libpq answers null for an absent field; this turns it into an empty string.
std::string field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  return value ? value : "";
}

// When the result carries no primary message, the connection's last error text stands in, and a
// missing SQLSTATE becomes 08006.
PgError errorOf(const PGresult* result, PGconn* connection) {
  std::string sqlState = field(result, PG_DIAG_SQLSTATE);
  std::string message = field(result, PG_DIAG_MESSAGE_PRIMARY);
  if (message.empty()) message = PQerrorMessage(connection);
  return PgError(sqlState.empty() ? "08006" : sqlState, message,
                 field(result, PG_DIAG_MESSAGE_DETAIL), field(result, PG_DIAG_MESSAGE_HINT));
}

}  // namespace

long PgResult::affected() const {
  const char* tuples = PQcmdTuples(result_.get());
  // PQcmdTuples gives an empty string for commands that report no row count, and that reads as 0.
  return tuples && *tuples ? std::strtol(tuples, nullptr, 10) : 0;
}

PgConnection::PgConnection(const std::string& connectionInfo)
    : connection_(PQconnectdb(connectionInfo.c_str())) {
  // A throwing constructor never runs the destructor, so the handle is freed here before throwing.
  // The message is copied first because PQfinish frees it.
  if (PQstatus(connection_) != CONNECTION_OK) {
    std::string message = PQerrorMessage(connection_);
    PQfinish(connection_);
    throw PgError("08006", "could not connect to the database: " + message, "", "");
  }
}

PgConnection::~PgConnection() { PQfinish(connection_); }

bool PgConnection::healthy() const { return PQstatus(connection_) == CONNECTION_OK; }

bool PgConnection::reset() {
  PQreset(connection_);
  prepared_.clear();  // a new session knows none of them
  return healthy();
}

// Every parameter is sent as text, with null formats and lengths, and the server infers the types;
// a null PgParam becomes SQL NULL. Results come back in text format, which PgResult::text reads.
PgResult PgConnection::exec(const std::string& sql, const std::vector<PgParam>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const PgParam& param : params) values.push_back(param ? param->c_str() : nullptr);
  PGresult* raw = PQexecParams(connection_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
  if (raw == nullptr) {
    throw PgError("08006", PQerrorMessage(connection_), "", "");
  }
  // The result is wrapped before its status is checked, so PQclear still runs when errorOf's error
  // is thrown.
  PgResult result(raw);
  ExecStatusType status = PQresultStatus(raw);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw errorOf(raw, connection_);
  return result;
}

std::vector<PgResult> PgConnection::pipeline(const std::vector<Statement>& statements) {
  // A transport failure leaves the pipeline state unknown, so the connection is reset and
  // prepared_ is cleared before the 08006 error is built for the caller to throw.
  auto broken = [this](const char* what) {
    std::string message = std::string(what) + ": " + PQerrorMessage(connection_);
    PQreset(connection_);
    prepared_.clear();
    return PgError("08006", message, "", "");
  };
  if (PQenterPipelineMode(connection_) != 1) throw broken("could not enter pipeline mode");
  // Names prepared in this round trip: known once the server confirms them.
  std::vector<std::string> preparing(statements.size());
  // sentNow maps texts prepared earlier in this same batch, so a repeated text reuses that name
  // instead of being prepared twice.
  std::unordered_map<std::string, std::string> sentNow;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const Statement& statement = statements[i];
    std::vector<const char*> values;
    values.reserve(statement.params.size());
    for (const PgParam& param : statement.params)
      values.push_back(param ? param->c_str() : nullptr);
    int count = static_cast<int>(statement.params.size());
    auto known = prepared_.find(statement.sql);
    auto knownNow = sentNow.find(statement.sql);
    std::string name = known != prepared_.end()    ? known->second
                       : knownNow != sentNow.end() ? knownNow->second
                                                   : std::string();
    // Names come from a counter that only grows, so a name whose preparation failed is never
    // handed out again. Example: with 255 texts in prepared_ and one new text in sentNow, a
    // further new text runs unprepared through PQsendQueryParams.
    if (name.empty() && prepared_.size() + sentNow.size() < kMaxPrepared) {
      name = "qm_" + std::to_string(nextName_++);
      if (PQsendPrepare(connection_, name.c_str(), statement.sql.c_str(), count, nullptr) != 1) {
        throw broken("could not send a statement");
      }
      preparing[i] = name;
      sentNow.emplace(statement.sql, name);
    }
    int sent = name.empty() ? PQsendQueryParams(connection_, statement.sql.c_str(), count, nullptr,
                                                values.data(), nullptr, nullptr, 0)
                            : PQsendQueryPrepared(connection_, name.c_str(), count, values.data(),
                                                  nullptr, nullptr, 0);
    if (sent != 1) throw broken("could not send a statement");
  }
  if (PQpipelineSync(connection_) != 1) throw broken("could not send the pipeline");
  std::vector<PgResult> results;
  std::optional<PgError> failure;
  // Results are read in the order they were sent. For a statement prepared in this batch, the
  // Prepare result comes first, then the query's own result, each followed by the null that ends
  // it.
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (!preparing[i].empty()) {
      PGresult* prepared = PQgetResult(connection_);
      if (prepared == nullptr) throw broken("the pipeline ended early");
      ExecStatusType status = PQresultStatus(prepared);
      // Only a confirmed preparation enters prepared_. A failed one is not recorded, so a later
      // batch prepares that text again under a new name.
      if (status == PGRES_COMMAND_OK) {
        prepared_.emplace(statements[i].sql, preparing[i]);
      } else if (status == PGRES_FATAL_ERROR && !failure) {
        failure = errorOf(prepared, connection_);
      }
      PQclear(prepared);
      while (PGresult* extra = PQgetResult(connection_)) PQclear(extra);
    }
    PGresult* raw = PQgetResult(connection_);
    if (raw == nullptr) throw broken("the pipeline ended early");
    ExecStatusType status = PQresultStatus(raw);
    // Only the first fatal error is kept. Results of later statements are still read so the
    // pipeline drains up to its sync point.
    if (status == PGRES_FATAL_ERROR && !failure) failure = errorOf(raw, connection_);
    results.emplace_back(raw);
    // Each statement's results end with a null result (none after an aborted one).
    while (PGresult* extra = PQgetResult(connection_)) PQclear(extra);
  }
  // After all statements the sync result must come next; anything else means the stream is out of
  // step, and the connection is reset.
  PGresult* sync = PQgetResult(connection_);
  bool synced = sync != nullptr && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
  if (sync != nullptr) PQclear(sync);
  if (!synced || PQexitPipelineMode(connection_) != 1) throw broken("the pipeline did not end");
  // The error is thrown only after pipeline mode has been left, so the connection returns to
  // ordinary mode either way.
  if (failure) throw *failure;
  return results;
}

// Every connection is opened here; a failure to connect propagates out of the constructor.
PgPool::PgPool(std::string connectionInfo, std::size_t size)
    : connectionInfo_(std::move(connectionInfo)) {
  for (std::size_t i = 0; i < size; ++i) {
    idle_.push_back(std::make_unique<PgConnection>(connectionInfo_));
  }
}

PgPool::Lease PgPool::acquire(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // With the predicate, wait_for handles spurious wakeups and returns false only when the wait
  // runs out while idle_ is still empty.
  if (!freed_.wait_for(lock, wait, [this] { return !idle_.empty(); })) {
    throw PgError("53300", "no database connection is free", "", "");
  }
  std::unique_ptr<PgConnection> connection = std::move(idle_.back());
  idle_.pop_back();
  // The lock is dropped before the health check so a slow reset does not hold up other threads.
  lock.unlock();
  // A connection that can't be revived goes back to idle_ and another waiter is woken. The pool
  // keeps its size, and a later acquire tries the reset again.
  if (!connection->healthy() && !connection->reset()) {
    std::lock_guard relock(mutex_);
    idle_.push_back(std::move(connection));
    freed_.notify_one();
    throw PgError("08006", "the database connection is lost", "", "");
  }
  return Lease(*this, std::move(connection));
}

void PgPool::release(std::unique_ptr<PgConnection> connection) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
  freed_.notify_one();
}

}  // namespace qm::backend
