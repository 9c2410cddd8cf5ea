/*
 * Tests RateLimiter as a token bucket per key. The numbers fit a RateLimit of n per minute, where
 * 6 returns one request every 10 s and 1 every 60 s. take is given the time explicitly and answers
 * 0 when it admits a request, or else the whole seconds to wait. Keys never share a bucket, a
 * ceiling of 0 admits everything, and refill stops at the ceiling.
 */
#include "gateway/rate_limit.h"

#include <gtest/gtest.h>

namespace qm::backend {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RateLimiter, AllowsABurstThenAsksToWaitUntilOneRequestIsBack) {
  RateLimiter limiter(RateLimit{6});  // one request back every 10 s
  RateLimiter::Clock::time_point start{};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(limiter.take("a", start), 0) << i;
  // Six takes at the same instant empty the bucket, so the seventh waits the full 10 s.
  EXPECT_EQ(limiter.take("a", start), 10);
  // The elapsed 4 s have refilled 0.4 of a request, which leaves 6 s.
  EXPECT_EQ(limiter.take("a", start + seconds(4)), 6);
  EXPECT_EQ(limiter.take("a", start + milliseconds(9500)), 1);  // rounded up, never 0
  EXPECT_EQ(limiter.take("a", start + seconds(10)), 0);
  // The request refilled at 10 s was consumed by the previous take, so the bucket is empty again.
  EXPECT_EQ(limiter.take("a", start + seconds(10)), 10);
}

TEST(RateLimiter, CountsEachKeyAloneAndZeroMeansNoCeiling) {
  RateLimiter limiter(RateLimit{1});
  RateLimiter::Clock::time_point start{};
  EXPECT_EQ(limiter.take("store-a", start), 0);
  EXPECT_EQ(limiter.take("store-b", start), 0);
  // Only store-a has used its single request, so its wait is the full 60 s while store-b was
  // admitted.
  EXPECT_EQ(limiter.take("store-a", start), 60);
  RateLimiter open(RateLimit{0});
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(open.take("x", start), 0);
}

TEST(RateLimiter, ABucketNeverHoldsMoreThanItsCeiling) {
  RateLimiter limiter(RateLimit{2});
  RateLimiter::Clock::time_point start{};
  EXPECT_EQ(limiter.take("a", start), 0);
  // An hour idle refills to two, not to 120.
  EXPECT_EQ(limiter.take("a", start + seconds(3600)), 0);
  EXPECT_EQ(limiter.take("a", start + seconds(3600)), 0);
  // The idle hour refills the bucket only to its ceiling of two, so after two takes the third must
  // wait.
  EXPECT_GT(limiter.take("a", start + seconds(3600)), 0);
}

}  // namespace
}  // namespace qm::backend
