#pragma once

// The client's cache of backend reads, under the one policy of query_cache_policy.h. A read is
// named by a key whose first parts are the table and the store, so that a change can make every
// read of that table in that store stale at once. The cache belongs to one signed-in person at a
// time: the auth context names the person, and a different person (or nobody) starts from an
// empty cache:
//
//   nlohmann::json rows = co_await queryCache().fetch({"products", storeId, "list"}, [=] {
//     return from("products").select("id,name").eq("store_id", storeId).rows();
//   });
//   ...after a write:
//   invalidateCachedQueries({"products", storeId});

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/backend/query_cache_policy.h"
#include "runtime/event_loop.h"
#include "runtime/task.h"

namespace qm {

// The name of one read: {"products", storeId, "list", ...}.
using QueryKey = std::vector<std::string>;

// The wait before a failed read is tried again.
inline constexpr double kQueryRetryDelayMs = 1000;

class QueryCache {
 public:
  using Read = std::function<Task<nlohmann::json>()>;

  // Runs on the event loop installed now, which must outlive it.
  explicit QueryCache(QueryCachePolicy policy = kQueryCachePolicy);
  QueryCache(const QueryCache&) = delete;
  QueryCache& operator=(const QueryCache&) = delete;
  ~QueryCache();

  // The answer of `key` for the current person: the cached one while it is fresh, else the
  // answer of `read`, which is then kept. Callers asking for the same key while it is being
  // read share that one read. A failed read is tried policy.retriesAfterFailure more times,
  // kQueryRetryDelayMs apart; then its error is thrown to every caller and an earlier answer
  // stays cached. Nothing is read again on its own (not when the window regains the focus
  // either): only a fetch reads.
  // `read` lives no longer than its caller: when the caller goes (its task cancelled), its
  // `read` and the read it started are destroyed; a caller still waiting for the same key goes
  // on with its own `read`.
  Task<nlohmann::json> fetch(QueryKey key, Read read);

  // The cached answer of `key`, fresh or stale, without reading; counts as a use.
  std::optional<nlohmann::json> peek(const QueryKey& key);

  // Makes every cached answer whose key begins with `prefix` stale (an empty prefix: all), so
  // that the next fetch reads again. A read already running for such a key is kept only as
  // stale, since it may have started before the change.
  void invalidate(const QueryKey& prefix);

  // Forgets every answer and stops every read; callers still waiting get a
  // QueryCacheClearedError. The auth context calls it at sign-out and when the session is lost.
  void clear();

  // The person the cached answers belong to (their user id; nothing: nobody signed in). A
  // different person clears the cache first.
  void setPerson(std::optional<std::string> personId);
  const std::optional<std::string>& person() const { return person_; }

  // Keys held, answered or being read.
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry;
  struct Flight;
  struct Waiter;
  class Caller;
  friend Task<void> runQueryFlight(QueryCache* cache, QueryKey key, std::shared_ptr<Flight> flight);

  bool isFresh(const Entry& entry) const;
  void touch(const QueryKey& key, Entry& entry);
  void startFlight(const QueryKey& key, const std::shared_ptr<Flight>& flight);
  void settleFlight(const QueryKey& key, const std::shared_ptr<Flight>& flight);
  void leave(const QueryKey& key, const std::shared_ptr<Flight>& flight, std::uint64_t waiterId);

  EventLoop& loop_;
  QueryCachePolicy policy_;
  std::map<QueryKey, Entry> entries_;
  std::optional<std::string> person_;
  std::uint64_t nextWaiter_ = 1;
};

// Thrown to the callers of reads that were running when the cache was cleared (sign-out, lost
// session, another person signing in): their answers belong to nobody now.
class QueryCacheClearedError : public std::runtime_error {
 public:
  QueryCacheClearedError() : std::runtime_error("You were signed out while this was loading.") {}
};

// The page's query cache; throws std::logic_error when none is installed.
QueryCache& queryCache();
// Makes `cache` the page's query cache (nullptr: none). Set once at start; tests install theirs.
void installQueryCache(QueryCache* cache);

// invalidate(prefix) on the page's query cache; nothing when none is installed.
void invalidateCachedQueries(const QueryKey& prefix);

// setPerson(personId) on the page's query cache; nothing when none is installed.
void setCachedQueriesPerson(std::optional<std::string> personId);

}  // namespace qm
