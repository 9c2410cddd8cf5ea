// A small page for the browser test of PageDom: a keyed list that reverses,
// a controlled field, keyed fields that reorder while one is focused, an SVG
// and a link whose click is cancelled. The test drives it with real input.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include "runtime/event_loop.h"
#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/page/page_dom.h"
#include "ui/renderer.h"
#include "ui/shortcuts.h"

namespace {

using namespace qm::ui;

// Frames and timers straight from the browser (enough for this page).
class BrowserLoop final : public qm::EventLoop {
 public:
  // The callback is copied to the heap. run takes ownership and deletes it after calling it.
  qm::TimerId setTimeout(double delayMs, std::function<void()> callback) override {
    auto* heap = new std::function<void()>(std::move(callback));
    return static_cast<qm::TimerId>(emscripten_set_timeout(&BrowserLoop::run, delayMs, heap));
  }
  void clearTimeout(qm::TimerId id) override { emscripten_clear_timeout(static_cast<int>(id)); }
  void requestFrame(std::function<void()> callback) override {
    auto* heap = new std::function<void()>(std::move(callback));
    emscripten_request_animation_frame(&BrowserLoop::frame, heap);
  }
  double now() const override { return emscripten_performance_now(); }

 private:
  static void run(void* data) {
    std::unique_ptr<std::function<void()>> callback(static_cast<std::function<void()>*>(data));
    (*callback)();
  }
  // Returning EM_FALSE stops the browser from repeating this frame callback, so each request runs
  // once.
  static EM_BOOL frame(double, void* data) {
    run(data);
    return EM_FALSE;
  }
};

class Probe final : public Component<ShortcutRegistry*> {
 public:
  using Component::Component;

  VNode render() override {
    Children rows;
    // Keyed rows make Reverse reorder the existing li nodes.
    for (const auto& item : items_) rows.push_back(li({key(item)}, item));
    Children fields;
    for (const auto& id : fieldOrder_) {
      fields.push_back(input({key(id), attr("id", "field-" + id), attr("aria-label", id)}));
    }
    return div(
        {}, {ul({attr("id", "list")}, std::move(rows)),
             button({attr("id", "reverse"), onClick([this](Event&) {
                       std::reverse(items_.begin(), items_.end());
                       invalidate();
                     })},
                    "Reverse"),
             input({attr("id", "name"), value(name_), onInput([this](Event& event) {
                      name_ = event.value;
                      invalidate();
                    })}),
             p({attr("id", "echo")}, name_), div({attr("id", "fields")}, std::move(fields)),
             svg({attr("id", "chart"), attr("viewBox", "0 0 10 10")}, {circle({attr("r", "3")})}),
             a({attr("id", "link"), attr("href", "/elsewhere"), onClick([this](Event& event) {
                  // Cancels the navigation to href, but the count still changes and is shown in
                  // the link text.
                  event.preventDefault();
                  ++linkClicks_;
                  invalidate();
                })},
               "Link " + std::to_string(linkClicks_))});
  }

 protected:
  // Registers Alt+R in the registry passed as props, and it works while typing. The rotation with
  // reverse iterators moves the last field to the front, so x,y,z becomes z,x,y.
  void onMount() override {
    rotate_ = ScopedShortcut(*props(), "Alt+R",
                             [this] {
                               std::rotate(fieldOrder_.rbegin(), fieldOrder_.rbegin() + 1,
                                           fieldOrder_.rend());
                               invalidate();
                             },
                             {.whileTyping = true});
  }

 private:
  std::vector<std::string> items_{"a", "b", "c", "d"};
  std::vector<std::string> fieldOrder_{"x", "y", "z"};
  std::string name_;
  int linkClicks_ = 0;
  ScopedShortcut rotate_;
};

// main returns right after the first render, so these must stay alive for later events and frames.
// They are globals or heap objects that are never deleted.
BrowserLoop loop;
ShortcutRegistry shortcuts;
PageDom* dom = nullptr;
Renderer* renderer = nullptr;

}  // namespace

int main() {
  dom = new PageDom("root");
  renderer = new Renderer(*dom, loop);
  // Gives the renderer the same registry that Probe registers its shortcut in.
  renderer->setShortcuts(&shortcuts);
  renderer->render(component<Probe>(&shortcuts));
  // clang-format off
  EM_ASM({ document.body.setAttribute("data-ready", "yes"); });
  // clang-format on
  return 0;
}
