// The per-store currency lookup: one read per store while several lists ask, and the fallbacks
// while a store's currency is unknown.

#include "foundation/money/store_currency_lookup.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Holds each read until the test answers it, as a slow backend would.
class HeldReads : public StoreCurrencyReader {
 public:
  Task<std::map<std::string, std::string>> readStoreCurrencies(
      std::vector<std::string> storeIds) override {
    requested.push_back(storeIds);
    co_return co_await awaitCallback<std::map<std::string, std::string>>(
        [this](Pending<std::map<std::string, std::string>> done) { pending.push_back(done); });
  }
  std::vector<std::vector<std::string>> requested;
  std::vector<Pending<std::map<std::string, std::string>>> pending;
};

TEST(StoreCurrencyLookup, ReadsEachStoreOnceAndTellsEveryListener) {
  HeldReads reads;
  StoreCurrencyLookup lookup(reads);
  int toldFirst = 0;
  int toldSecond = 0;
  const Subscription first = lookup.listen([&toldFirst] { ++toldFirst; });
  Subscription second = lookup.listen([&toldSecond] { ++toldSecond; });

  lookup.request({"a", "b", ""});
  lookup.request({"b", "a"});  // a second list asking while the first read runs
  lookup.request({"c", "a"});
  using Ids = std::vector<std::string>;
  ASSERT_EQ(reads.requested, (std::vector<Ids>{{"a", "b"}, {"c"}}));
  EXPECT_EQ(lookup.format(12, "a", {"a", "b"}), "$12.00");  // nothing known yet

  reads.pending[0].resolve(std::map<std::string, std::string>{{"a", "kes"}});
  EXPECT_EQ(toldFirst, 1);
  EXPECT_EQ(toldSecond, 1);
  second.reset();
  reads.pending[1].fail(std::runtime_error("network down"));
  EXPECT_EQ(toldFirst, 2);
  EXPECT_EQ(toldSecond, 1);

  struct Case {
    const char* storeId;
    std::vector<std::string> listed;
    const char* code;
  };
  const Case cases[] = {
      {"a", {}, "KES"},
      {"b", {"c", "a"}, "KES"},  // b has no currency: the first listed store that is known
      {"z", {"y"}, "KES"},       // nothing listed is known: any currency read so far
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storeId);
    EXPECT_EQ(lookup.currencyFor(c.storeId, c.listed), c.code);
  }
  EXPECT_EQ(lookup.format(1234.5, "a", {}), "KSh 1,234.50");

  // Stores read are not read again, even b that has no currency; c, whose read failed, is.
  lookup.request({"a", "b", "c"});
  ASSERT_EQ(reads.requested.size(), 3u);
  EXPECT_EQ(reads.requested[2], Ids{"c"});
  EXPECT_EQ(lookup.currencyOf("b"), "");
}

TEST(StoreCurrencyLookup, ReadsStillUnderWayEndWithTheLookup) {
  HeldReads reads;
  int told = 0;
  {
    StoreCurrencyLookup lookup(reads);
    const Subscription listening = lookup.listen([&told] { ++told; });
    lookup.request({"a"});
  }
  ASSERT_EQ(reads.pending.size(), 1u);
  EXPECT_TRUE(reads.pending[0].abandoned());
  reads.pending[0].resolve(std::map<std::string, std::string>{{"a", "KES"}});
  EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace qm
