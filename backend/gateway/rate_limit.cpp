/*
 * Keeps one token bucket per key in a map guarded by the mutex. take refills a bucket for the time
 * since its last refill, then spends a token or answers the wait. Once the map reaches
 * kBucketsBeforeCleanup entries, buckets that have refilled to capacity are dropped.
 */
#include "gateway/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace qm::backend {
namespace {

constexpr std::size_t kBucketsBeforeCleanup = 10000;

}  // namespace

long RateLimiter::take(const std::string& key, Clock::time_point now) {
  if (limit_.perMinute <= 0) return 0;
  const double capacity = static_cast<double>(limit_.perMinute);
  const double perSecond = capacity / 60.0;
  std::lock_guard lock(mutex_);
  if (buckets_.size() >= kBucketsBeforeCleanup) forgetIdle(now);
  // A new key starts with a full bucket, so its first request passes.
  auto [slot, created] = buckets_.try_emplace(key, Bucket{capacity, now});
  Bucket& bucket = slot->second;
  if (!created) {
    double elapsed = std::chrono::duration<double>(now - bucket.refilledAt).count();
    // A `now` earlier than the last refill adds nothing and leaves refilledAt where it was.
    if (elapsed > 0) {
      bucket.tokens = std::min(capacity, bucket.tokens + elapsed * perSecond);
      bucket.refilledAt = now;
    }
  }
  // Example: perMinute 30 gives 0.5 tokens a second; with 0.25 left the wait is ceil(0.75 / 0.5) =
  // 2 seconds.
  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    return 0;
  }
  // Whole seconds until one token is back; a client waiting that long gets through.
  return std::max(1L, static_cast<long>(std::ceil((1.0 - bucket.tokens) / perSecond)));
}

void RateLimiter::forgetIdle(Clock::time_point now) {
  const double capacity = static_cast<double>(limit_.perMinute);
  const double perSecond = capacity / 60.0;
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    double elapsed = std::chrono::duration<double>(now - it->second.refilledAt).count();
    // A bucket that would be full by now answers just as the full bucket try_emplace recreates, so
    // dropping it changes no result.
    if (it->second.tokens + elapsed * perSecond >= capacity) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qm::backend
