// Components: lifecycle order, batched re-rendering on frames, task
// cancellation on unmount, refs and focus, and render errors kept local.

#include "ui/component.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manual_loop.h"
#include "support/error_text.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace qm::ui {
namespace {

using testing::ManualLoop;

// Shared by every Logged instance. SetUp clears it for each test, and tests clear it again between
// phases so each check sees only one render's events.
std::vector<std::string> journal;

// Logs its lifecycle as "<event>:<name>" and renders its children.
struct NodeProps {
  std::string name;
  std::vector<std::string> children;
  // Copied into every child by Logged::render. Raising it makes the props unequal at every level,
  // so an identical tree renders again and reports update instead of being skipped.
  int version = 0;
  bool operator==(const NodeProps&) const = default;
};

class Logged final : public Component<NodeProps> {
 public:
  explicit Logged(NodeProps props) : Component(std::move(props)) {}
  // Each child gets the parent's version, so a version change reaches the whole subtree. With
  // "parent" and children {"a","b"}, one render logs render:parent, render:a, render:b in that
  // order.
  VNode render() override {
    journal.push_back("render:" + props().name);
    Children kids;
    for (const auto& child : props().children) {
      kids.push_back(component<Logged>(NodeProps{child, {}, props().version}));
    }
    return div({attr("data-name", props().name)}, std::move(kids));
  }

 protected:
  void onMount() override { journal.push_back("mount:" + props().name); }
  void onUpdate() override { journal.push_back("update:" + props().name); }
  void onUnmount() override { journal.push_back("unmount:" + props().name); }
};

class Probe final : public Component<NoProps> {
 public:
  using Component::Component;
  // ref(self_) binds self_ to the span's DOM node. onUnmount later reads that node.
  VNode render() override { return span({ref(self_)}, "probe"); }
  static inline bool attachedAtUnmount = false;
  static inline MemoryDom* dom = nullptr;

 protected:
  // Probe::dom must be set before the component unmounts. The hook records whether the span is
  // still attached at that moment.
  void onUnmount() override { attachedAtUnmount = dom->isAttached(self_.node); }

 private:
  ElementRef self_;
};

// Counts its renders; clicking invalidates it many times.
class Counter final : public Component<NoProps> {
 public:
  using Component::Component;
  // Each click adds 5 to count_ and calls invalidate five times. Two clicks leave count_ at 10
  // after ten invalidations, and the tests expect one batched render.
  VNode render() override {
    ++renders;
    return button({onClick([this](Event&) {
                    for (int i = 0; i < 5; ++i) {
                      ++count_;
                      invalidate();
                    }
                  })},
                  std::to_string(count_));
  }
  // Public so tests can read it through a ComponentRef. The first render counts, so one extra
  // frame render gives 2.
  int renders = 0;

 private:
  int count_ = 0;
};

// A parent and a child both invalidated in one frame render once each.
class Shell final : public Component<NoProps> {
 public:
  using Component::Component;
  VNode render() override {
    ++renders;
    // The child ref is bound to the Counter instance. The root's text is the version followed by
    // the counter, so version 1 and count 5 read "15".
    return div({}, {text(std::to_string(version)), component<Counter>({}, child)});
  }
  // Changes state from outside any event, then schedules a render the same way a handler would.
  void bump() {
    ++version;
    invalidate();
  }
  int renders = 0;
  int version = 0;
  ComponentRef<Counter> child;
};

// Starts work that never finishes by itself.
class Loader final : public Component<NoProps> {
 public:
  using Component::Component;
  VNode render() override { return p({}, loaded_ ? "loaded" : "loading"); }
  // Shares the flag owned by the coroutine's Alive local. Alive's destructor clears it, so a false
  // value means the coroutine frame was destroyed.
  static inline std::shared_ptr<bool> frameAlive;
  // Holds the completion handles captured by awaitCallback. Tests either resolve them or check
  // whether they were abandoned.
  static inline std::vector<Pending<int>> pending;

 protected:
  // The task belongs to this component. PendingTasksAreCancelledOnUnmount shows that unmounting
  // destroys its frame.
  void onMount() override { spawn(load(this)); }

 private:
  struct Alive {
    std::shared_ptr<bool> flag = std::make_shared<bool>(true);
    ~Alive() { *flag = false; }
  };
  // self is used after the co_await resumes. The test shows the frame is destroyed on unmount, so
  // the pointer is not used after that.
  static Task<void> load(Loader* self) {
    Alive alive;
    frameAlive = alive.flag;
    // Suspends until a test calls resolve on the handle pushed into pending.
    const int value =
        co_await awaitCallback<int>([](Pending<int> done) { pending.push_back(done); });
    // Resolving with 1 gives value > 0, so the next render shows "loaded".
    self->loaded_ = value > 0;
    self->invalidate();
  }
  bool loaded_ = false;
};

class Broken final : public Component<bool> {
 public:
  using Component::Component;
  VNode render() override {
    // The prop is the fail flag. The exception reaches the renderer's error handler, and only this
    // subtree is replaced by the alert placeholder.
    if (props()) throw std::runtime_error("bad row");
    return span({}, "fine");
  }
};

// Shows a field on demand and focuses it after the render that adds it.
class Search final : public Component<NoProps> {
 public:
  using Component::Component;
  // field_ is still empty when the click runs, because the input is not rendered yet.
  // focusAfterRender applies the focus after the render that binds the ref.
  VNode render() override {
    return div({}, {button({onClick([this](Event&) {
                             open_ = true;
                             invalidate();
                             focusAfterRender(field_);
                           })},
                           "Search"),
                    when(open_, input({ref(field_), attr("type", "search")}))});
  }
  ElementRef field_;

 private:
  bool open_ = false;
};

// Drops its child when told to; the child may be invalidated in the same frame.
class Dropper final : public Component<NoProps> {
 public:
  using Component::Component;
  // when(keep_, …) removes the Counter once drop has set keep_ to false and the next render runs.
  VNode render() override { return div({}, {when(keep_, component<Counter>({}, child))}); }
  void drop() {
    keep_ = false;
    invalidate();
  }
  ComponentRef<Counter> child;

 private:
  bool keep_ = true;
};

// Member order matters here. dom_ and loop_ are constructed before renderer_, which takes them,
// and destruction runs in reverse, so renderer_ goes first.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { journal.clear(); }
  // Refs outlive the renderer that points them at components.
  ComponentRef<Counter> counter_;
  ComponentRef<Shell> shell_;
  ComponentRef<Search> search_;
  ComponentRef<Dropper> dropper_;
  MemoryDom dom_;
  ManualLoop loop_;
  Renderer renderer_{dom_, loop_};
};

// Renders go top-down while mount hooks go children-first. Unmount lists the children before the
// parent.
TEST_F(ComponentTest, LifecycleRunsInTreeOrder) {
  renderer_.render(component<Logged>(NodeProps{"parent", {"a", "b"}, 0}));
  EXPECT_EQ(journal, (std::vector<std::string>{"render:parent", "render:a", "render:b", "mount:a",
                                               "mount:b", "mount:parent"}));
  journal.clear();

  renderer_.render(component<Logged>(NodeProps{"parent", {"a", "b"}, 1}));
  EXPECT_EQ(journal, (std::vector<std::string>{"render:parent", "render:a", "render:b", "update:a",
                                               "update:b", "update:parent"}));
  journal.clear();

  // Replacing the root component with a plain div unmounts the whole Logged tree.
  renderer_.render(div({}, {}));
  EXPECT_EQ(journal, (std::vector<std::string>{"unmount:a", "unmount:b", "unmount:parent"}));
}

// Props compare equal through the defaulted operator==, so neither render nor update runs.
TEST_F(ComponentTest, EqualPropsSkipTheSubtree) {
  renderer_.render(component<Logged>(NodeProps{"parent", {"a"}, 0}));
  journal.clear();
  renderer_.render(component<Logged>(NodeProps{"parent", {"a"}, 0}));
  EXPECT_TRUE(journal.empty());
}

// The unmount hook runs while its node is still in the document, before removal.
TEST_F(ComponentTest, UnmountRunsWhileStillInTheDocument) {
  Probe::dom = &dom_;
  renderer_.render(div({}, {component<Probe>()}));
  renderer_.render(div({}, {}));
  EXPECT_TRUE(Probe::attachedAtUnmount);
}

// Clicks only schedule work, so the text stays "0" until the frame runs. Ten invalidations lead to
// one frame request and one render, which shows "10".
TEST_F(ComponentTest, ManyInvalidatesMakeOneRenderOnTheNextFrame) {
  renderer_.render(component<Counter>({}, counter_));
  ASSERT_TRUE(counter_);
  const DomNode node = dom_.query("button");
  dom_.click(node);
  dom_.click(node);
  EXPECT_EQ(dom_.textContent(node), "0");  // nothing before the frame
  EXPECT_EQ(loop_.pendingFrames(), 1u);

  EXPECT_EQ(loop_.runFrames(), 1u);
  EXPECT_EQ(dom_.textContent(node), "10");
  EXPECT_EQ(counter_->renders, 2);
  EXPECT_EQ(loop_.framesRequested(), 1u);
}

// flush renders at once and uses up the pending invalidation. The frame callback then adds no
// render pass.
TEST_F(ComponentTest, FlushRendersNowAndTheFrameFindsNothing) {
  renderer_.render(component<Counter>({}, counter_));
  dom_.click(dom_.query("button"));
  renderer_.flush();
  EXPECT_EQ(dom_.textContent(dom_.query("button")), "5");
  const std::size_t passes = renderer_.renderCount();
  loop_.runFrames();
  EXPECT_EQ(renderer_.renderCount(), passes);
  EXPECT_EQ(counter_->renders, 2);
}

// The child is invalidated by its own click and reached by the parent's render. It still renders
// once in the frame, giving 2 renders in total.
TEST_F(ComponentTest, ParentAndChildInvalidatedTogetherRenderOnce) {
  renderer_.render(component<Shell>({}, shell_));
  dom_.click(dom_.query("button"));  // child invalidates
  shell_->bump();
  loop_.runFrames();
  EXPECT_EQ(shell_->renders, 2);
  EXPECT_EQ(shell_->child->renders, 2);
  EXPECT_EQ(dom_.textContent(dom_.root()), "15");
}

// One entry in pending shows that onMount spawned the task and it suspended. Unmounting destroys
// the frame and abandons the handle, and a later resolve schedules no frame.
TEST_F(ComponentTest, PendingTasksAreCancelledOnUnmount) {
  Loader::pending.clear();
  renderer_.render(div({}, {component<Loader>()}));
  ASSERT_EQ(Loader::pending.size(), 1u);
  EXPECT_TRUE(*Loader::frameAlive);

  renderer_.render(div({}, {}));

  EXPECT_FALSE(*Loader::frameAlive);  // the coroutine frame was destroyed
  EXPECT_TRUE(Loader::pending[0].abandoned());
  Loader::pending[0].resolve(1);  // a late answer is dropped
  EXPECT_EQ(loop_.pendingFrames(), 0u);
}

// resolve(1) sets loaded_ and invalidates. runFrames then renders "loaded".
TEST_F(ComponentTest, FinishedTasksUpdateTheComponent) {
  Loader::pending.clear();
  renderer_.render(component<Loader>());
  Loader::pending.at(0).resolve(1);
  loop_.runFrames();
  EXPECT_NE(dom_.byText("loaded"), 0u);
}

TEST_F(ComponentTest, ARenderErrorShowsAPlaceholderForThatSubtreeOnly) {
  std::vector<std::string> errors;
  renderer_.setErrorHandler(
      [&](std::exception_ptr error) { errors.push_back(qm::testing::errorText(error)); });
  int clicks = 0;
  // Both calls build the same shape, so Broken stays in the first slot and the button in the
  // second.
  auto view = [&](bool fail) {
    return div(
        {}, {component<Broken>(fail), button({onClick([&](Event&) { ++clicks; })}, "Still here")});
  };
  renderer_.render(view(true));
  EXPECT_EQ(errors, (std::vector<std::string>{"bad row"}));
  EXPECT_NE(dom_.byRole("alert"), 0u);
  EXPECT_EQ(dom_.textContent(dom_.byRole("alert")), kRenderErrorText);
  dom_.click(dom_.byRole("button", "Still here"));
  EXPECT_EQ(clicks, 1);

  // With a false flag the same slot renders "fine", and the placeholder is gone.
  renderer_.render(view(false));  // recovers once it renders again
  EXPECT_EQ(dom_.byRole("alert"), 0u);
  EXPECT_NE(dom_.byText("fine"), 0u);
}

TEST_F(ComponentTest, FocusAfterRenderFocusesTheNewElement) {
  renderer_.render(component<Search>({}, search_));
  // The ref is empty until the click opens the field and a frame renders it.
  EXPECT_FALSE(search_->field_);
  dom_.click(dom_.byRole("button", "Search"));
  loop_.runFrames();
  ASSERT_TRUE(search_->field_);
  EXPECT_EQ(dom_.activeElement(), search_->field_.node);
  EXPECT_EQ(dom_.activeElement(), dom_.byRole("searchbox"));
}

// Element refs and component refs are both emptied when their targets leave the tree.
TEST_F(ComponentTest, RefsAreClearedWhenTheirTargetsGo) {
  ElementRef element;
  ComponentRef<Counter> counter;
  renderer_.render(div({}, {span({ref(element)}), component<Counter>({}, counter)}));
  EXPECT_TRUE(element);
  EXPECT_TRUE(counter);
  renderer_.render(div({}, {}));
  EXPECT_FALSE(element);
  EXPECT_FALSE(counter);
}

// loop and dom are declared before renderer, so renderer is destroyed first. Its teardown unmounts
// leaf before root.
TEST_F(ComponentTest, TearingDownTheRendererUnmountsEverything) {
  {
    ManualLoop loop;
    MemoryDom dom;
    Renderer renderer(dom, loop);
    renderer.render(component<Logged>(NodeProps{"root", {"leaf"}, 0}));
    journal.clear();
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"unmount:leaf", "unmount:root"}));
}

// The loop outlives the renderer. The frame queued by the click still runs after the renderer is
// gone, and runFrames counts it.
TEST_F(ComponentTest, AFrameAfterTheRendererIsGoneDoesNothing) {
  auto loop = std::make_unique<ManualLoop>();
  {
    ComponentRef<Counter> counter;
    MemoryDom dom;
    Renderer renderer(dom, *loop);
    renderer.render(component<Counter>({}, counter));
    dom.click(dom.query("button"));
    ASSERT_EQ(loop->pendingFrames(), 1u);
  }
  EXPECT_EQ(loop->runFrames(), 1u);
}

// The child is invalidated by its click, and then the parent's drop removes it in the same frame.
// Afterwards the ref is empty and no button remains.
TEST_F(ComponentTest, AChildInvalidatedInTheFrameItsParentRemovesItIsDropped) {
  renderer_.render(component<Dropper>({}, dropper_));
  dom_.click(dom_.query("button"));  // the child invalidates
  dropper_->drop();                  // the parent removes it
  loop_.runFrames();
  EXPECT_FALSE(dropper_->child);
  EXPECT_EQ(dom_.query("button"), 0u);
}

// The props carry the very renderer that is rendering. Calling render from inside render raises
// exactly one error, and the alert placeholder takes the subtree's place.
TEST_F(ComponentTest, RenderingFromInsideARenderIsRefused) {
  class Reentrant final : public Component<Renderer*> {
   public:
    using Component::Component;
    VNode render() override {
      props()->render(text("nested"));
      return text("unreachable");
    }
  };
  std::vector<std::string> errors;
  renderer_.setErrorHandler([&](std::exception_ptr) { errors.push_back("error"); });
  renderer_.render(component<Reentrant>(&renderer_));
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_NE(dom_.byRole("alert"), 0u);
}

}  // namespace
}  // namespace qm::ui
