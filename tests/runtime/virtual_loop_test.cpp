/*
 * Exercises the virtual event loop that tests run on. Timers fire only as advanceBy moves virtual
 * time. Frames run one round per runFrames call. runUntilIdle drains ready work without moving
 * time, and runUntil waits in real time for a condition, running work posted from other threads.
 * The fixture installs its loop as the process event loop, so sleepFor, TaskScope and runTask
 * inside the tests schedule onto it.
 */
#include "runtime/native/virtual_loop.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/event_loop.h"

namespace qm {
namespace {

// Installing in the constructor and removing in the destructor keeps one test's loop from being
// seen by the next, including the RuntimeAccessors test, which expects no loop at all.
class VirtualLoopTest : public ::testing::Test {
 protected:
  VirtualLoopTest() { installEventLoop(&loop); }
  ~VirtualLoopTest() override { installEventLoop(nullptr); }

  // Records which callback ran, and at what virtual time.
  std::function<void()> record(const std::string& name) {
    // The time is cast to int so the label reads like "a@10", with no fractional part.
    return
        [this, name] { ran.push_back(name + "@" + std::to_string(static_cast<int>(loop.now()))); };
  }

  VirtualLoop loop;
  std::vector<std::string> ran;
};

// Zero and negative delays are both due at once and keep scheduling order, and a and b tie at 10
// in the order set. After advanceBy(25), c (due at 30) is still waiting, and the clock stands at
// 25 rather than at the last timer that fired.
TEST_F(VirtualLoopTest, TimersFireInDueOrderWithTiesInSchedulingOrder) {
  loop.setTimeout(30, record("c"));
  loop.setTimeout(10, record("a"));
  loop.setTimeout(10, record("b"));
  loop.setTimeout(0, record("zero"));
  loop.setTimeout(-5, record("negative"));
  loop.advanceBy(25);
  EXPECT_EQ(ran, (std::vector<std::string>{"zero@0", "negative@0", "a@10", "b@10"}));
  EXPECT_EQ(loop.now(), 25);
  loop.advanceBy(5);
  EXPECT_EQ(ran.back(), "c@30");
}

// outer fires at 10 and schedules inner for 10 + 5 = 15, inside the 20 advanced, so inner runs in
// the same call; late is due at 60 and is the one timer left pending.
TEST_F(VirtualLoopTest, TimersSetByTimersFireInTheSameAdvanceWhenDue) {
  loop.setTimeout(10, [this] {
    record("outer")();
    loop.setTimeout(5, record("inner"));
    loop.setTimeout(50, record("late"));
  });
  loop.advanceBy(20);
  EXPECT_EQ(ran, (std::vector<std::string>{"outer@10", "inner@15"}));
  EXPECT_EQ(loop.pendingTimers(), 1u);
}

// first and its clearer are both due at 10, but first was scheduled earlier, so it fires before
// the clear runs. Clearing an id that was already cleared, an id never issued, or 0 does nothing.
TEST_F(VirtualLoopTest, ClearedTimersNeverFireAndUnknownIdsAreIgnored) {
  TimerId first = loop.setTimeout(10, record("first"));
  loop.setTimeout(10, [this, first] { loop.clearTimeout(first); });
  TimerId cleared = loop.setTimeout(5, record("cleared"));
  loop.clearTimeout(cleared);
  loop.clearTimeout(cleared);
  loop.clearTimeout(12345);
  loop.clearTimeout(0);
  loop.advanceBy(100);
  EXPECT_EQ(ran, (std::vector<std::string>{"first@10"}));
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

// requestFrame never runs its callback at once. runFrames returns how many frames ran, and a frame
// requested during a round waits for the next call, so the third call finds nothing and returns 0.
TEST_F(VirtualLoopTest, FramesRequestedDuringAFrameWaitForTheNextRound) {
  loop.requestFrame([this] {
    record("first")();
    loop.requestFrame(record("second"));
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(loop.runFrames(), 1u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first@0"}));
  EXPECT_EQ(loop.runFrames(), 1u);
  EXPECT_EQ(ran.back(), "second@0");
  EXPECT_EQ(loop.runFrames(), 0u);
}

// The zero-delay timer and the frame it requests both run, but future, due at 1, does not, because
// time stays at 0.
TEST_F(VirtualLoopTest, RunUntilIdleRunsReadyWorkWithoutMovingTime) {
  loop.setTimeout(0, [this] {
    record("timer")();
    loop.requestFrame(record("frame"));
  });
  loop.setTimeout(1, record("future"));
  loop.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"timer@0", "frame@0"}));
  EXPECT_EQ(loop.now(), 0);
}

// A frame that requests itself again means the loop is never idle, so runUntilIdle gives up with
// runtime_error instead of spinning forever.
TEST_F(VirtualLoopTest, RunUntilIdleRefusesEndlessWork) {
  std::function<void()> again = [this, &again] { loop.requestFrame(again); };
  loop.requestFrame(again);
  EXPECT_THROW(loop.runUntilIdle(), std::runtime_error);
}

// A default-constructed thread::id means the callback has not run yet. It must run inside runUntil
// on the test thread, not on the poster, with 5000 ms of real time allowed.
TEST_F(VirtualLoopTest, WorkPostedFromOtherThreadsRunsOnTheLoopThread) {
  std::thread::id ranOn;
  std::thread poster(
      [this, &ranOn] { loop.postFromAnyThread([&ranOn] { ranOn = std::this_thread::get_id(); }); });
  loop.runUntil([&] { return ranOn != std::thread::id(); }, 5000);
  poster.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// The first runUntilIdle runs first and then rethrows the logic_error, leaving after queued; the
// second call runs it, so nothing is lost.
TEST_F(VirtualLoopTest, AThrowingPostedCallbackKeepsTheRestQueued) {
  loop.postFromAnyThread(record("first"));
  loop.postFromAnyThread([] { throw std::logic_error("broken completion"); });
  loop.postFromAnyThread(record("after"));
  EXPECT_THROW(loop.runUntilIdle(), std::logic_error);
  loop.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"first@0", "after@0"}));
}

// runUntil never moves virtual time, so the timer due at 10 stays pending. The condition never
// holds, and after 20 ms of real time it throws with the limit in its message.
TEST_F(VirtualLoopTest, RunUntilGivesUpWithAClearErrorWhenRealTimeRunsOut) {
  loop.setTimeout(10, [] {});  // virtual time does not move while waiting
  try {
    loop.runUntil([] { return false; }, 20);
    FAIL() << "runUntil returned";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("did not hold within 20 ms"), std::string::npos);
  }
  EXPECT_EQ(loop.pendingTimers(), 1u);
}

Task<int> sleepThenAnswer(double ms, int answer) {
  co_await sleepFor(ms);
  co_return answer;
}

// At 99 the sleep of 100 has not finished; the last 1 ms completes it, and the finished sleep
// leaves no timer behind.
TEST_F(VirtualLoopTest, SleepForCompletesWhenVirtualTimeReachesIt) {
  int result = 0;
  TaskScope scope;
  scope.spawn([](int* out) -> Task<void> { *out = co_await sleepThenAnswer(100, 7); }(&result));
  loop.advanceBy(99);
  EXPECT_EQ(result, 0);
  loop.advanceBy(1);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

// Destroying the scope cancels the sleeping task, and the cancellation clears the timer sleepFor
// set: 1 pending before, 0 after.
TEST_F(VirtualLoopTest, CancellingASleepingChainClearsItsTimer) {
  {
    TaskScope scope;
    scope.spawn([]() -> Task<void> { co_await sleepFor(1000); }());
    EXPECT_EQ(loop.pendingTimers(), 1u);
  }
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

Task<void> failAfter(double ms) {
  co_await sleepFor(ms);
  throw std::invalid_argument("after the nap");
}

TEST_F(VirtualLoopTest, RunTaskReturnsValuesAndRethrowsErrors) {
  // runTask does not move virtual time: a sleeping task needs a timer that is due.
  EXPECT_EQ(runTask(loop, sleepThenAnswer(0, 5)), 5);
  // The error thrown after the coroutine resumes reaches the caller of runTask unchanged.
  EXPECT_THROW(runTask(loop, failAfter(0)), std::invalid_argument);
}

TEST_F(VirtualLoopTest, RunTaskCancelsATaskThatDoesNotFinishInTime) {
  // The 50 ms sleep is never reached within the limit of 10, so runTask throws and cancels the
  // task, which also removes its timer.
  EXPECT_THROW(runTask(loop, sleepThenAnswer(50, 1), 10), std::runtime_error);
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

// A plain test without the fixture, so it clears the installed loop itself before checking the
// message.
TEST(RuntimeAccessors, ReportWhatIsMissingWhenNothingIsInstalled) {
  installEventLoop(nullptr);
  try {
    eventLoop();
    FAIL() << "eventLoop() returned";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("No event loop is installed"), std::string::npos);
  }
}

}  // namespace
}  // namespace qm
