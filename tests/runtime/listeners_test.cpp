#include "runtime/listeners.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ListenerList, NotifiesInOrderWithTheArguments) {
  ListenerList<int, const std::string&> list;
  std::vector<std::string> heard;
  list.add([&heard](int n, const std::string& word) {
    heard.push_back("a" + word + std::to_string(n));
  });
  const auto second =
      list.add([&heard](int n, const std::string&) { heard.push_back("b" + std::to_string(n)); });
  list.notify(1, "x");
  list.remove(second);
  list.remove(second);  // removing twice is harmless
  list.notify(2, "y");
  EXPECT_EQ(heard, (std::vector<std::string>{"ax1", "b1", "ay2"}));
}

TEST(ListenerList, ChangesDuringANotificationTakeEffectAtOnce) {
  ListenerList<> list;
  std::vector<std::string> heard;
  ListenerList<>::Id later = 0;
  // The first listener removes the third and adds a fourth: the third is not called in this
  // round (its owner may be gone), the fourth only from the next one.
  list.add([&] {
    heard.push_back("first");
    list.remove(later);
    list.add([&heard] { heard.push_back("added"); });
  });
  list.add([&heard] { heard.push_back("second"); });
  later = list.add([&heard] { heard.push_back("removed"); });
  list.notify();
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
}

TEST(ListenerList, SubscriptionsEndWithTheirOwnerAndMayOutliveTheList) {
  int calls = 0;
  auto list = std::make_unique<ListenerList<>>();
  {
    Subscription subscription = list->listen([&calls] { ++calls; });
    list->notify();
    Subscription moved = std::move(subscription);
    EXPECT_FALSE(subscription);
    list->notify();
  }
  list->notify();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(list->empty());

  Subscription outliving = list->listen([&calls] { ++calls; });
  list.reset();
  outliving.reset();  // the list is gone: nothing to remove, no crash
  EXPECT_FALSE(outliving);
}

TEST(ListenerList, AListenerMayDestroyTheListItIsCalledFrom) {
  auto list = std::make_unique<ListenerList<>>();
  int after = 0;
  list->add([&list] { list.reset(); });
  list->add([&after] { ++after; });
  list->notify();
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(after, 0) << "the destroyed list's listeners are not called";
}

}  // namespace
}  // namespace qm
