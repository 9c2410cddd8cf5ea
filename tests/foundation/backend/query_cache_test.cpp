// The query cache on virtual time: fresh for 5 minutes, dropped 30 minutes after its last use,
// one read shared by callers asking at once, a failed read tried once more, invalidation by
// key prefix, also of a read that was running when the change happened, and by a soft delete;
// a read going with its caller; one person's answers never reaching the next.

#include "foundation/backend/query_cache.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/backend/soft_delete.h"
#include "runtime/native/virtual_loop.h"

namespace qm {
namespace {

// A backend table read that answers "<name> v<n>" for its n-th read, after `delayMs`; fails
// while `failuresLeft` is above zero.
struct FakeRead {
  std::string name;
  double delayMs = 0;
  int failuresLeft = 0;
  int reads = 0;

  QueryCache::Read read() {
    return [this]() -> Task<nlohmann::json> { return answer(this); };
  }
  static Task<nlohmann::json> answer(FakeRead* self) {
    const int number = ++self->reads;
    if (self->delayMs > 0) co_await sleepFor(self->delayMs);
    if (self->failuresLeft > 0) {
      --self->failuresLeft;
      throw std::runtime_error(self->name + " is unreachable");
    }
    co_return self->name + " v" + std::to_string(number);
  }
};

// Installs `loop` for as long as it lives.
struct InstalledLoop {
  explicit InstalledLoop(EventLoop& loop) { installEventLoop(&loop); }
  ~InstalledLoop() { installEventLoop(nullptr); }
};

class QueryCacheTest : public ::testing::Test {
 protected:
  // Starts a fetch; its answer (or error text) lands in the returned slot.
  std::shared_ptr<std::optional<std::string>> start(QueryKey key, FakeRead& source) {
    return start(std::move(key), source.read(), scope);
  }
  // The same for a caller whose tasks live in `caller`.
  std::shared_ptr<std::optional<std::string>> start(QueryKey key, QueryCache::Read read,
                                                    TaskScope& caller) {
    auto slot = std::make_shared<std::optional<std::string>>();
    caller.spawn([](QueryCache* cache, QueryKey key, QueryCache::Read read,
                    std::shared_ptr<std::optional<std::string>> out) -> Task<void> {
      try {
        Task<nlohmann::json> fetching = cache->fetch(std::move(key), std::move(read));
        *out = (co_await std::move(fetching)).get<std::string>();
      } catch (const std::exception& error) {
        *out = std::string("error: ") + error.what();
      }
    }(&cache, std::move(key), std::move(read), slot));
    return slot;
  }
  std::string fetchNow(QueryKey key, FakeRead& source) {
    auto slot = start(std::move(key), source);
    loop.advanceBy(0);
    return slot->value_or("<pending>");
  }

  VirtualLoop loop;
  InstalledLoop installed{loop};
  QueryCache cache;
  TaskScope scope;
};

TEST_F(QueryCacheTest, FreshForFiveMinutesThenReadAgain) {
  FakeRead products{"products"};
  const QueryKey key{"products", "store-1", "list"};
  EXPECT_EQ(fetchNow(key, products), "products v1");
  loop.advanceBy(5 * 60 * 1000 - 1);
  EXPECT_EQ(fetchNow(key, products), "products v1");
  loop.advanceBy(1);
  EXPECT_EQ(fetchNow(key, products), "products v2");
  EXPECT_EQ(products.reads, 2);
}

TEST_F(QueryCacheTest, DroppedThirtyMinutesAfterTheLastUse) {
  FakeRead products{"products"};
  const QueryKey key{"products", "store-1"};
  fetchNow(key, products);
  loop.advanceBy(20 * 60 * 1000);
  EXPECT_EQ(cache.peek(key), nlohmann::json("products v1")) << "a use keeps it another 30 min";
  loop.advanceBy(30 * 60 * 1000 - 1);
  EXPECT_EQ(cache.size(), 1u);
  loop.advanceBy(1);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.peek(key), std::nullopt);
}

TEST_F(QueryCacheTest, CallersAskingAtOnceShareOneRead) {
  FakeRead products{"products", /*delayMs=*/300};
  const QueryKey key{"products", "store-1"};
  std::vector<std::shared_ptr<std::optional<std::string>>> answers;
  for (int i = 0; i < 5; ++i) answers.push_back(start(key, products));
  loop.advanceBy(299);
  EXPECT_FALSE(answers.front()->has_value());
  loop.advanceBy(1);
  for (const auto& answer : answers) EXPECT_EQ(answer->value_or("<pending>"), "products v1");
  EXPECT_EQ(products.reads, 1);
}

TEST_F(QueryCacheTest, AFailedReadIsTriedOnceMoreThenItsErrorShown) {
  struct Case {
    int failures;
    std::string answer;
    int reads;
  };
  const std::vector<Case> cases = {
      {0, "orders v1", 1},
      {1, "orders v2", 2},
      {2, "error: orders is unreachable", 2},
  };
  for (const Case& test : cases) {
    FakeRead orders{"orders"};
    orders.failuresLeft = test.failures;
    auto answer = start({"orders", std::to_string(test.failures)}, orders);
    loop.advanceBy(kQueryRetryDelayMs - 1);
    if (test.failures > 0) {
      EXPECT_FALSE(answer->has_value()) << "retried before its pause";
    }
    loop.advanceBy(1);
    EXPECT_EQ(answer->value_or("<pending>"), test.answer) << test.failures << " failures";
    EXPECT_EQ(orders.reads, test.reads) << test.failures << " failures";
  }
}

TEST_F(QueryCacheTest, AFailedRefreshKeepsTheEarlierAnswer) {
  FakeRead customers{"customers"};
  const QueryKey key{"customers", "store-1"};
  fetchNow(key, customers);
  cache.invalidate({"customers"});
  customers.failuresLeft = 2;
  auto answer = start(key, customers);
  loop.advanceBy(kQueryRetryDelayMs);
  EXPECT_EQ(*answer, "error: customers is unreachable");
  EXPECT_EQ(cache.peek(key), nlohmann::json("customers v1"));
}

TEST_F(QueryCacheTest, InvalidationByPrefixMakesOnlyThoseStale) {
  FakeRead source{"rows"};
  const std::vector<QueryKey> keys = {{"products", "store-1", "list"},
                                      {"products", "store-1", "detail", "p9"},
                                      {"products", "store-2", "list"},
                                      {"product_variants", "store-1"},
                                      {"customers", "store-1"}};
  for (const QueryKey& key : keys) fetchNow(key, source);
  ASSERT_EQ(source.reads, 5);

  cache.invalidate({"products", "store-1"});
  std::vector<std::string> after;
  for (const QueryKey& key : keys) after.push_back(fetchNow(key, source));
  EXPECT_EQ(after,
            (std::vector<std::string>{"rows v6", "rows v7", "rows v3", "rows v4", "rows v5"}));

  cache.invalidate({});
  EXPECT_EQ(fetchNow(keys.back(), source), "rows v8");
}

TEST_F(QueryCacheTest, AReadRunningDuringAnInvalidationIsKeptAsStale) {
  FakeRead products{"products", /*delayMs=*/300};
  const QueryKey key{"products", "store-1"};
  auto first = start(key, products);
  loop.advanceBy(100);
  invalidateCachedQueries({"products"});  // no page cache installed: nothing happens
  cache.invalidate({"products"});         // the row changed while the read was under way
  loop.advanceBy(200);
  EXPECT_EQ(*first, "products v1") << "its callers still get the answer they asked for";
  auto second = start(key, products);
  loop.advanceBy(300);
  EXPECT_EQ(*second, "products v2");
  EXPECT_EQ(fetchNow(key, products), "products v2") << "a read after the change is fresh";
}

TEST_F(QueryCacheTest, ASoftDeleteMakesTheTablesReadsInThatStoreStale) {
  installQueryCache(&cache);
  FakeRead customers{"customers"};
  fetchNow({"customers", "store-1", "list"}, customers);
  fetchNow({"customers", "store-2", "list"}, customers);
  runTask(loop, refreshCachesAfterSoftDelete("customers", "store-1"));
  EXPECT_EQ(fetchNow({"customers", "store-1", "list"}, customers), "customers v3");
  EXPECT_EQ(fetchNow({"customers", "store-2", "list"}, customers), "customers v2");
  installQueryCache(nullptr);
}

TEST_F(QueryCacheTest, AReadLivesNoLongerThanItsCaller) {
  // The read holds what its caller owns (a screen's state, here `owned`).
  auto owned = std::make_shared<int>(0);
  FakeRead screensRead{"orders", /*delayMs=*/300};
  FakeRead othersRead{"orders", /*delayMs=*/300};
  const QueryKey key{"orders", "store-1"};
  TaskScope screen;
  auto leaving = start(
      key, [owned, read = screensRead.read()] { return read(); }, screen);
  auto staying = start(key, othersRead.read(), scope);
  loop.advanceBy(100);
  ASSERT_EQ(screensRead.reads, 1);

  screen.cancelAll();  // the screen goes while its read runs
  EXPECT_EQ(owned.use_count(), 1) << "its read went with it";
  EXPECT_EQ(othersRead.reads, 1) << "the caller still waiting reads with its own";
  loop.advanceBy(300);
  EXPECT_FALSE(leaving->has_value());
  EXPECT_EQ(staying->value_or("<pending>"), "orders v1");

  // The last caller going stops the read: nothing lands later, nothing is tried again.
  TaskScope lastScreen;
  FakeRead failing{"customers", /*delayMs=*/300};
  failing.failuresLeft = 1;
  auto gone = start({"customers"}, failing.read(), lastScreen);
  loop.advanceBy(100);
  lastScreen.cancelAll();
  loop.advanceBy(5000);
  EXPECT_EQ(failing.reads, 1);
  EXPECT_EQ(cache.peek({"customers"}), std::nullopt);
}

TEST_F(QueryCacheTest, EachPersonStartsFromAnEmptyCache) {
  FakeRead products{"products"};
  FakeRead orders{"orders", /*delayMs=*/300};
  const QueryKey key{"products", "store-1"};
  cache.setPerson("amina");
  EXPECT_EQ(fetchNow(key, products), "products v1");
  auto waiting = start({"orders", "store-1"}, orders);
  cache.setPerson("amina");  // the same person checked again: nothing changes
  EXPECT_EQ(cache.size(), 2u);

  cache.setPerson("baraka");
  EXPECT_EQ(cache.person(), "baraka");
  EXPECT_EQ(waiting->value_or("<pending>"), "error: You were signed out while this was loading.");
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(fetchNow(key, products), "products v2") << "none of amina's answers";
  loop.advanceBy(300);
  EXPECT_EQ(cache.peek({"orders", "store-1"}), std::nullopt) << "her read never lands";

  // Signing out, or losing the session, forgets everything too.
  setCachedQueriesPerson(std::nullopt);  // no page cache installed: nothing happens
  EXPECT_EQ(cache.size(), 1u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(QueryCacheInstall, ThePageCacheMustBeInstalled) {
  EXPECT_THROW(queryCache(), std::logic_error);
  VirtualLoop loop;
  InstalledLoop installed{loop};
  {
    QueryCache cache;
    installQueryCache(&cache);
    EXPECT_EQ(&queryCache(), &cache);
  }
  EXPECT_THROW(queryCache(), std::logic_error) << "a cache that went is no longer installed";
}

}  // namespace
}  // namespace qm
