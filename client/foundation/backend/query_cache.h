#pragma once

// The client's cache of backend reads, under the one policy of query_cache_policy.h. A read is
// named by a key whose first parts are the table and the store, so that a change can make every
// read of that table in that store stale at once:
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

  // The answer of `key`: the cached one while it is fresh, else the answer of `read`, which is
  // then kept. Callers asking for the same key while it is being read share that one read. A
  // failed read is tried policy.retriesAfterFailure more times, kQueryRetryDelayMs apart; then
  // its error is thrown to every caller and an earlier answer stays cached. Nothing is read
  // again on its own (not when the window regains the focus either): only a fetch reads.
  Task<nlohmann::json> fetch(QueryKey key, Read read);

  // The cached answer of `key`, fresh or stale, without reading; counts as a use.
  std::optional<nlohmann::json> peek(const QueryKey& key);

  // Makes every cached answer whose key begins with `prefix` stale (an empty prefix: all), so
  // that the next fetch reads again. A read already running for such a key is kept only as
  // stale, since it may have started before the change.
  void invalidate(const QueryKey& prefix);

  // Keys held, answered or being read.
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry;
  struct Flight;
  friend Task<void> runQueryFlight(QueryCache* cache, QueryKey key, std::shared_ptr<Flight> flight,
                                   Read read);

  bool isFresh(const Entry& entry) const;
  void touch(const QueryKey& key, Entry& entry);
  void settleFlight(const QueryKey& key, const std::shared_ptr<Flight>& flight);

  EventLoop& loop_;
  QueryCachePolicy policy_;
  std::map<QueryKey, Entry> entries_;
  TaskScope flights_;
};

// The page's query cache; throws std::logic_error when none is installed.
QueryCache& queryCache();
// Makes `cache` the page's query cache (nullptr: none). Set once at start; tests install theirs.
void installQueryCache(QueryCache* cache);

// invalidate(prefix) on the page's query cache; nothing when none is installed.
void invalidateCachedQueries(const QueryKey& prefix);

}  // namespace qm
