#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qm::backend {

// Request ceilings: a token bucket per key that holds at most `perMinute` requests and refills
// at `perMinute` per minute. Zero turns the ceiling off.
struct RateLimit {
  long perMinute = 0;
};

// Counts requests per key (an IP address, a store) against one ceiling. Thread-safe.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(RateLimit limit) : limit_(limit) {}

  // Takes one request for `key` at `now`. Answers 0 when it may go ahead, else the whole
  // number of seconds (at least 1) after which the next request of that key will be allowed.
  long take(const std::string& key, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point refilledAt;
  };
  // Forgets full buckets so that the table stays small; called when it grows.
  void forgetIdle(Clock::time_point now);

  RateLimit limit_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace qm::backend
