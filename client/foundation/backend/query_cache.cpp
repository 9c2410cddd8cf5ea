#include "foundation/backend/query_cache.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "runtime/event_loop.h"

namespace qm {

// One read running for a key, and the callers waiting for it.
struct QueryCache::Flight {
  std::uint64_t generation = 0;  // the entry's generation when the read started
  std::vector<Pending<nlohmann::json>> waiters;
  std::optional<nlohmann::json> value;
  std::exception_ptr error;
  bool settled = false;
};

struct QueryCache::Entry {
  std::optional<nlohmann::json> value;
  double answeredAt = 0;
  bool invalidated = false;
  // Grows with every invalidation, so that a read started before one is known as stale.
  std::uint64_t generation = 0;
  std::shared_ptr<Flight> flight;
  TimerId dropTimer = 0;
};

namespace {
QueryCache* installedCache = nullptr;
}  // namespace

QueryCache::QueryCache(QueryCachePolicy policy) : loop_(eventLoop()), policy_(policy) {}

QueryCache::~QueryCache() {
  flights_.cancelAll();
  for (auto& [key, entry] : entries_)
    if (entry.dropTimer != 0) loop_.clearTimeout(entry.dropTimer);
  if (installedCache == this) installedCache = nullptr;
}

bool QueryCache::isFresh(const Entry& entry) const {
  return entry.value && !entry.invalidated && loop_.now() - entry.answeredAt < policy_.freshForMs;
}

void QueryCache::touch(const QueryKey& key, Entry& entry) {
  if (entry.dropTimer != 0) loop_.clearTimeout(entry.dropTimer);
  entry.dropTimer = loop_.setTimeout(policy_.dropUnusedAfterMs, [this, key] {
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    found->second.dropTimer = 0;
    // A read still running keeps its entry; its callers use it when it settles.
    if (found->second.flight) {
      touch(key, found->second);
      return;
    }
    entries_.erase(found);
  });
}

Task<void> runQueryFlight(QueryCache* cache, QueryKey key,
                          std::shared_ptr<QueryCache::Flight> flight, QueryCache::Read read) {
  for (int attempt = 0;; ++attempt) {
    std::exception_ptr failure;
    try {
      Task<nlohmann::json> reading = read();
      flight->value = co_await std::move(reading);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) break;
    flight->error = failure;
    if (attempt >= cache->policy_.retriesAfterFailure) break;
    Task<void> pause = sleepFor(kQueryRetryDelayMs);
    co_await std::move(pause);
  }
  cache->settleFlight(key, flight);
}

void QueryCache::settleFlight(const QueryKey& key, const std::shared_ptr<Flight>& flight) {
  flight->settled = true;
  auto found = entries_.find(key);
  if (found != entries_.end() && found->second.flight == flight) {
    Entry& entry = found->second;
    entry.flight = nullptr;
    if (flight->value) {
      entry.value = flight->value;
      entry.answeredAt = loop_.now();
      entry.invalidated = entry.generation != flight->generation;
    }
    touch(key, entry);
  }
  // Resolving resumes callers, which may fetch again and start a new flight for the key.
  std::vector<Pending<nlohmann::json>> waiters = std::move(flight->waiters);
  for (const Pending<nlohmann::json>& waiter : waiters) {
    if (flight->value)
      waiter.resolve(*flight->value);
    else
      waiter.reject(flight->error);
  }
}

Task<nlohmann::json> QueryCache::fetch(QueryKey key, Read read) {
  std::shared_ptr<Flight> flight;
  {
    Entry& entry = entries_[key];
    touch(key, entry);
    if (isFresh(entry)) co_return *entry.value;
    if (entry.flight) {
      flight = entry.flight;
    } else {
      flight = std::make_shared<Flight>();
      flight->generation = entry.generation;
      entry.flight = flight;
      // Runs until the read first waits; a read that answers at once has settled on return.
      flights_.spawn(runQueryFlight(this, key, flight, std::move(read)));
    }
  }
  if (!flight->settled) {
    auto answer = awaitCallback<nlohmann::json>(
        [flight](Pending<nlohmann::json> done) { flight->waiters.push_back(std::move(done)); });
    co_return co_await answer;
  }
  if (flight->value) co_return *flight->value;
  std::rethrow_exception(flight->error);
}

std::optional<nlohmann::json> QueryCache::peek(const QueryKey& key) {
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  touch(key, found->second);
  return found->second.value;
}

void QueryCache::invalidate(const QueryKey& prefix) {
  for (auto& [key, entry] : entries_) {
    if (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin()))
      continue;
    entry.invalidated = true;
    ++entry.generation;
  }
}

QueryCache& queryCache() {
  if (installedCache == nullptr)
    throw std::logic_error("No query cache is installed: call installQueryCache at start-up");
  return *installedCache;
}

void installQueryCache(QueryCache* cache) { installedCache = cache; }

void invalidateCachedQueries(const QueryKey& prefix) {
  if (installedCache != nullptr) installedCache->invalidate(prefix);
}

}  // namespace qm
