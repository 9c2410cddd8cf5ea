#pragma once

// The browser's session history as app paths (page build only): hash form
// keeps the path after '#' (location.hash), path form uses the real path
// (history.pushState). Back, forward and typed addresses reach the listener.

#include <functional>
#include <string>

#include "ui/router.h"

namespace qm::ui {

class PageHistory final : public History {
 public:
  explicit PageHistory(RoutingForm form);
  PageHistory(const PageHistory&) = delete;
  PageHistory& operator=(const PageHistory&) = delete;
  ~PageHistory() override;

  RoutingForm form() const override { return form_; }
  std::string current() const override;
  void push(const std::string& path) override;
  void replace(const std::string& path) override;
  void back() override;
  void setListener(std::function<void()> listener) override { listener_ = std::move(listener); }
  void setUnloadCheck(std::function<bool()> unsaved) override { unloadCheck_ = std::move(unsaved); }

  // Called by the page's popstate / hashchange listener.
  void locationChanged() {
    if (listener_) listener_();
  }
  // Called by the page's beforeunload listener.
  bool unloadWouldLoseWork() const { return unloadCheck_ && unloadCheck_(); }

 private:
  RoutingForm form_;
  int id_;
  std::function<void()> listener_;
  std::function<bool()> unloadCheck_;
};

}  // namespace qm::ui
