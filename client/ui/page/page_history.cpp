/*
 * Maps app paths onto the browser's session history in one of two routing forms. Hash form reads
 * location.hash; path form reads pathname plus search; writes go through pushState or
 * replaceState. Each PageHistory registers in a static list by index and installs window
 * listeners. These listeners call back through the exported functions to reach locationChanged or
 * unloadWouldLoseWork. A destroyed instance leaves a null entry, so those calls then do nothing.
 */
#include "ui/page/page_history.h"

#include <vector>

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

namespace {

// clang-format off
EM_JS(int, qm_ui_stash_location, (int hash), {
  const text = hash ? window.location.hash : window.location.pathname + window.location.search;
  Module.qmUiLocation = text;
  return lengthBytesUTF8(text);
});

EM_JS(void, qm_ui_take_location, (char* buffer, int capacity), {
  stringToUTF8(Module.qmUiLocation, buffer, capacity);
});

EM_JS(void, qm_ui_history_go, (const char* url, int length, int replace), {
  try {
    const target = UTF8ToString(url, length);
    if (replace) {
      window.history.replaceState(null, "", target);
    } else {
      window.history.pushState(null, "", target);
    }
  } catch (error) {
    console.error("ui: history update failed", error);
  }
});

EM_JS(void, qm_ui_history_back, (), { window.history.back(); });

EM_JS(void, qm_ui_history_listen, (int id, int hash), {
  window.addEventListener(hash ? "hashchange" : "popstate", function() {
    try {
      Module["_qm_ui_page_location_changed"](id);
    } catch (error) {
      console.error("ui: navigation failed", error);
    }
  });
  // The browser asks the person before a page with unsaved work unloads.
  window.addEventListener("beforeunload", function(event) {
    let unsaved = false;
    try {
      unsaved = Module["_qm_ui_page_unload_would_lose_work"](id) !== 0;
    } catch (error) {
      console.error("ui: unsaved-work check failed", error);
    }
    if (unsaved) {
      event.preventDefault();
      // preventDefault together with an empty returnValue is what makes browsers show their
      // leave-page prompt.
      event.returnValue = "";
    }
  });
  // clang-format on
});

std::vector<qm::ui::PageHistory*>& histories() {
  static std::vector<qm::ui::PageHistory*> list;
  return list;
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void qm_ui_page_location_changed(int id) {
  auto& list = histories();
  if (id >= 0 && id < static_cast<int>(list.size()) && list[id]) list[id]->locationChanged();
}

extern "C" EMSCRIPTEN_KEEPALIVE int qm_ui_page_unload_would_lose_work(int id) {
  auto& list = histories();
  if (id < 0 || id >= static_cast<int>(list.size()) || !list[id]) return 0;
  return list[id]->unloadWouldLoseWork() ? 1 : 0;
}

namespace qm::ui {

PageHistory::PageHistory(RoutingForm form)
    : form_(form), id_(static_cast<int>(histories().size())) {
  histories().push_back(this);
  // The listeners are never removed; after destruction they find a null entry.
  qm_ui_history_listen(id_, form_ == RoutingForm::kHash);
}

PageHistory::~PageHistory() { histories()[id_] = nullptr; }

std::string PageHistory::current() const {
  const int length = qm_ui_stash_location(form_ == RoutingForm::kHash);
  std::string url(static_cast<std::size_t>(length) + 1, '\0');
  qm_ui_take_location(url.data(), length + 1);
  url.resize(static_cast<std::size_t>(length));
  // An empty hash, as on a first load without '#', is read as "#/".
  return fromUrl(form_, form_ == RoutingForm::kHash && url.empty() ? "#/" : url);
}

void PageHistory::push(const std::string& path) {
  const std::string url = toUrl(form_, path);
  qm_ui_history_go(url.data(), static_cast<int>(url.size()), 0);
}

void PageHistory::replace(const std::string& path) {
  const std::string url = toUrl(form_, path);
  qm_ui_history_go(url.data(), static_cast<int>(url.size()), 1);
}

void PageHistory::back() { qm_ui_history_back(); }

}  // namespace qm::ui
