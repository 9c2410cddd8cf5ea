// The data resource and the action helper on hand-driven reads: which answer lands, which is
// dropped, and the states a screen shows.

#include "ui/resource.h"

#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "ui/action.h"

namespace qm::ui {
namespace {

// Reads that answer when the test says: one pending answer per store.
struct HandDrivenReads {
  std::map<std::string, Pending<std::vector<std::string>>> pending;
  int started = 0;

  static Task<std::vector<std::string>> read(HandDrivenReads* self, std::string storeId) {
    ++self->started;
    // A named callback: g++ 12 frees a temporary with captures twice inside co_await.
    auto keepPending = [self, storeId](Pending<std::vector<std::string>> answer) {
      self->pending.insert_or_assign(storeId, answer);
    };
    co_return co_await awaitCallback<std::vector<std::string>>(keepPending);
  }
  void answer(const std::string& storeId, std::vector<std::string> rows) {
    pending.at(storeId).resolve(std::move(rows));
  }
  void fail(const std::string& storeId, const std::string& message) {
    pending.at(storeId).reject(std::make_exception_ptr(std::runtime_error(message)));
  }
};

struct ResourceTest : ::testing::Test {
  HandDrivenReads reads;
  int changes = 0;
  Resource<std::string, std::vector<std::string>> rows{
      [this](std::string storeId) { return HandDrivenReads::read(&reads, std::move(storeId)); },
      [this] { ++changes; }, [](const std::vector<std::string>& found) { return found.empty(); }};
};

TEST_F(ResourceTest, LoadsForTheFollowedKeyAndShowsEachState) {
  EXPECT_EQ(rows.status(), ResourceStatus::kIdle);
  rows.follow("s-1");
  rows.follow("s-1");  // the same key: no second read
  EXPECT_EQ(reads.started, 1);
  EXPECT_EQ(rows.status(), ResourceStatus::kLoading);
  EXPECT_EQ(rows.data(), nullptr);
  reads.answer("s-1", {"KES", "USD"});
  EXPECT_EQ(rows.status(), ResourceStatus::kReady);
  EXPECT_EQ(*rows.data(), (std::vector<std::string>{"KES", "USD"}));

  rows.reload();
  reads.answer("s-1", {});
  EXPECT_EQ(rows.status(), ResourceStatus::kEmpty);

  rows.reload();
  reads.fail("s-1", "the network is down");
  EXPECT_EQ(rows.status(), ResourceStatus::kFailed);
  EXPECT_EQ(rows.data(), nullptr);
  EXPECT_EQ(qm::testing::errorText(rows.error()), "the network is down");
  EXPECT_GE(changes, 6);
}

TEST_F(ResourceTest, AnAnswerForThePreviousKeyNeverLands) {
  rows.follow("s-1");
  rows.follow("s-2");  // the store was switched while the first read ran
  reads.answer("s-2", {"TZS"});
  reads.answer("s-1", {"KES"});  // late: its load was cancelled
  EXPECT_EQ(rows.key(), "s-2");
  EXPECT_EQ(*rows.data(), (std::vector<std::string>{"TZS"}));

  rows.follow("s-1");
  rows.cancel();  // the screen went away
  reads.answer("s-1", {"KES"});
  EXPECT_EQ(rows.status(), ResourceStatus::kLoading) << "nothing lands after cancel";
}

TEST(Action, BusyWhileRunningAndKeepsItsFailure) {
  HandDrivenReads reads;
  int changes = 0;
  Action save([&changes] { ++changes; });
  auto saveTo = [](HandDrivenReads* target, std::string storeId) -> Task<void> {
    co_await HandDrivenReads::read(target, std::move(storeId));
  };
  EXPECT_TRUE(save.run(saveTo(&reads, "s-1")));
  EXPECT_TRUE(save.busy());
  EXPECT_FALSE(save.run(saveTo(&reads, "s-1"))) << "a second press while busy does nothing";
  EXPECT_EQ(reads.started, 1);
  reads.fail("s-1", "refused");
  EXPECT_FALSE(save.busy());
  ASSERT_TRUE(save.failed());
  EXPECT_EQ(qm::testing::errorText(save.error()), "refused");

  EXPECT_TRUE(save.run(saveTo(&reads, "s-1")));
  EXPECT_FALSE(save.failed()) << "a new run clears the old failure";
  save.cancel();
  EXPECT_FALSE(save.busy());
  EXPECT_GE(changes, 3);
}

}  // namespace
}  // namespace qm::ui
