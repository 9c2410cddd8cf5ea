#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <libpq-fe.h>

namespace qm::backend {

// An error reported by PostgreSQL, with its fields.
struct PgError : std::runtime_error {
  PgError(std::string sqlState, std::string message, std::string detail, std::string hint)
      : std::runtime_error(message),
        sqlState(std::move(sqlState)),
        detail(std::move(detail)),
        hint(std::move(hint)) {}
  std::string sqlState;  // "08006" when the connection itself failed
  std::string detail;
  std::string hint;
};

// A query parameter: text, or SQL NULL.
using PgParam = std::optional<std::string>;

// The rows of one statement, in text format.
class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result, &PQclear) {}
  int rows() const { return PQntuples(result_.get()); }
  int columns() const { return PQnfields(result_.get()); }
  bool isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column); }
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column),
                       PQgetlength(result_.get(), row, column));
  }
  long affected() const;

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> result_;
};

class PgConnection {
 public:
  explicit PgConnection(const std::string& connectionInfo);
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection();

  // Runs one statement with every value bound as a parameter; throws PgError.
  PgResult exec(const std::string& sql, const std::vector<PgParam>& params = {});

  struct Statement {
    std::string sql;
    std::vector<PgParam> params;
  };
  // Sends the statements in one round trip (pipeline mode) and answers their results;
  // throws the first PgError. Statements after a failed one are not run. Each text is
  // prepared once per connection (the first kMaxPrepared texts; later ones run unprepared),
  // so a repeated statement skips parsing and planning.
  std::vector<PgResult> pipeline(const std::vector<Statement>& statements);
  static constexpr std::size_t kMaxPrepared = 256;
  bool healthy() const;
  // Reconnects a broken connection; answers whether it works again.
  bool reset();

 private:
  PGconn* connection_;
  std::unordered_map<std::string, std::string> prepared_;  // statement text -> name
  std::size_t nextName_ = 0;
};

// A fixed set of connections shared by the request threads.
class PgPool {
 public:
  PgPool(std::string connectionInfo, std::size_t size);

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> connection)
        : pool_(&pool), connection_(std::move(connection)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (connection_) pool_->release(std::move(connection_));
    }
    PgConnection& operator*() { return *connection_; }
    PgConnection* operator->() { return connection_.get(); }

   private:
    PgPool* pool_;
    std::unique_ptr<PgConnection> connection_;
  };

  // Waits at most `wait` for a free connection; throws PgError 53300 when none frees up.
  Lease acquire(std::chrono::milliseconds wait = std::chrono::seconds(10));

 private:
  void release(std::unique_ptr<PgConnection> connection);

  std::string connectionInfo_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
};

}  // namespace qm::backend
