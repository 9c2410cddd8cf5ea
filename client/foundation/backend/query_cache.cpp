#include "foundation/backend/query_cache.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "runtime/event_loop.h"

namespace qm {

// A caller waiting for a key's read, with the read it brought.
struct QueryCache::Waiter {
  std::uint64_t id = 0;
  Read read;
  Pending<nlohmann::json> done;
};

// One read running for a key, and the callers waiting for it.
struct QueryCache::Flight {
  std::uint64_t generation = 0;  // the entry's generation when the read started
  std::vector<Waiter> waiters;
  std::uint64_t reader = 0;  // the waiter whose read runs now; 0: none runs
  int failures = 0;
  std::optional<nlohmann::json> value;
  std::exception_ptr error;
  bool settled = false;
  // The read under way, stopped when the caller it belongs to goes.
  TaskScope run;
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

// Lives in a fetch's frame: when the caller goes before its answer came, it leaves the flight.
class QueryCache::Caller {
 public:
  Caller(QueryCache* cache, QueryKey key, std::shared_ptr<Flight> flight, std::uint64_t id)
      : cache_(cache), key_(std::move(key)), flight_(std::move(flight)), id_(id) {}
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller() {
    if (!flight_->settled) cache_->leave(key_, flight_, id_);
  }

 private:
  QueryCache* cache_;
  QueryKey key_;
  std::shared_ptr<Flight> flight_;
  std::uint64_t id_;
};

namespace {
QueryCache* installedCache = nullptr;
}  // namespace

QueryCache::QueryCache(QueryCachePolicy policy) : loop_(eventLoop()), policy_(policy) {}

QueryCache::~QueryCache() {
  for (auto& [key, entry] : entries_) {
    if (entry.dropTimer != 0) loop_.clearTimeout(entry.dropTimer);
    // Callers still waiting are cancelled with their own tasks; they must not come back here.
    if (entry.flight) {
      entry.flight->settled = true;
      entry.flight->run.cancelAll();
    }
  }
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
                          std::shared_ptr<QueryCache::Flight> flight) {
  for (;;) {
    std::exception_ptr failure;
    try {
      auto reader =
          std::find_if(flight->waiters.begin(), flight->waiters.end(),
                       [&flight](const auto& waiter) { return waiter.id == flight->reader; });
      if (reader == flight->waiters.end()) throw std::logic_error("A read ran without its caller");
      Task<nlohmann::json> reading = reader->read();
      flight->value = co_await std::move(reading);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) break;
    flight->error = failure;
    if (++flight->failures > cache->policy_.retriesAfterFailure) break;
    Task<void> pause = sleepFor(kQueryRetryDelayMs);
    co_await std::move(pause);
  }
  cache->settleFlight(key, flight);
}

void QueryCache::startFlight(const QueryKey& key, const std::shared_ptr<Flight>& flight) {
  flight->reader = flight->waiters.front().id;
  // Runs until the read first waits; a read that answers at once has settled on return.
  flight->run.spawn(runQueryFlight(this, key, flight));
}

void QueryCache::settleFlight(const QueryKey& key, const std::shared_ptr<Flight>& flight) {
  flight->settled = true;
  flight->reader = 0;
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
  std::vector<Waiter> waiters = std::move(flight->waiters);
  for (const Waiter& waiter : waiters) {
    if (flight->value)
      waiter.done.resolve(*flight->value);
    else
      waiter.done.reject(flight->error);
  }
}

void QueryCache::leave(const QueryKey& key, const std::shared_ptr<Flight>& flight,
                       std::uint64_t waiterId) {
  // Dropping the waiter drops its read with it.
  std::erase_if(flight->waiters,
                [waiterId](const Waiter& waiter) { return waiter.id == waiterId; });
  if (flight->reader != waiterId) return;
  // The running read came from the caller that went: it may use what that caller owned.
  flight->reader = 0;
  flight->run.cancelAll();
  if (!flight->waiters.empty()) {
    startFlight(key, flight);
    return;
  }
  auto found = entries_.find(key);
  if (found != entries_.end() && found->second.flight == flight) found->second.flight = nullptr;
}

Task<nlohmann::json> QueryCache::fetch(QueryKey key, Read read) {
  std::shared_ptr<Flight> flight;
  {
    Entry& entry = entries_[key];
    touch(key, entry);
    if (isFresh(entry)) co_return *entry.value;
    if (!entry.flight) {
      entry.flight = std::make_shared<Flight>();
      entry.flight->generation = entry.generation;
    }
    flight = entry.flight;
  }
  const std::uint64_t waiterId = nextWaiter_++;
  Caller caller(this, key, flight, waiterId);
  auto answer = awaitCallback<nlohmann::json>(
      [this, &key, &flight, &read, waiterId](Pending<nlohmann::json> done) {
        flight->waiters.push_back(Waiter{waiterId, std::move(read), std::move(done)});
        if (flight->reader == 0) startFlight(key, flight);
      });
  nlohmann::json value = co_await answer;
  co_return value;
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

void QueryCache::clear() {
  std::vector<Pending<nlohmann::json>> waiting;
  for (auto& [key, entry] : entries_) {
    if (entry.dropTimer != 0) loop_.clearTimeout(entry.dropTimer);
    if (!entry.flight) continue;
    entry.flight->settled = true;
    entry.flight->run.cancelAll();
    for (Waiter& waiter : entry.flight->waiters) waiting.push_back(std::move(waiter.done));
    entry.flight->waiters.clear();
  }
  entries_.clear();
  // Told last: a caller resumed here may fetch again, into the empty cache.
  for (const Pending<nlohmann::json>& done : waiting) done.fail(QueryCacheClearedError());
}

void QueryCache::setPerson(std::optional<std::string> personId) {
  if (personId == person_) return;
  clear();
  person_ = std::move(personId);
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

void setCachedQueriesPerson(std::optional<std::string> personId) {
  if (installedCache != nullptr) installedCache->setPerson(std::move(personId));
}

}  // namespace qm
