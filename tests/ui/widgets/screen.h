#pragma once

// A screen under test: the in-memory document, a hand-driven loop and a
// renderer. Errors from rendering or handlers are collected, not printed.

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "manual_loop.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace qm::ui::testing {

class Screen {
 public:
  Screen() {
    renderer.setErrorHandler([this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& exception) {
        errors.push_back(exception.what());
      } catch (...) {
        errors.push_back("unknown error");
      }
    });
  }

  void show(VNode root) {
    renderer.render(std::move(root));
    settle();
  }
  // Runs the re-renders that events asked for.
  void settle() { loop.runFrames(); }

  // Settles, then finds the element or fails the test with the document.
  DomNode find(std::string_view selector) {
    settle();
    const DomNode node = dom.query(selector);
    if (!node)
      throw std::runtime_error("no " + std::string(selector) + " in " + dom.outerHtml(dom.root()));
    return node;
  }
  std::string attribute(DomNode node, std::string_view name) const {
    return dom.attribute(node, name).value_or("<none>");
  }

  MemoryDom dom;
  ManualLoop loop;
  Renderer renderer{dom, loop};
  std::vector<std::string> errors;
};

}  // namespace qm::ui::testing
