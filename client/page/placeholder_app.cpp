/*
 * Draws a fixed placeholder page without the view library. The route path is read from the address
 * in JavaScript, mapped to one of three screens, and the screen's number is passed back to
 * JavaScript, which builds the markup and replaces #root's content. The numbers 0, 1 and 2 tested
 * in renderScreen follow the declaration order of PlaceholderScreen.
 */
#include "page/placeholder_app.h"

#include <emscripten/emscripten.h>

#include <cstdlib>
#include <memory>

namespace qm {
namespace {

// A fragment starting with "#/" wins: "#/sales?x=1" gives "/sales"; otherwise the pathname is
// used, and an empty result becomes "/". The string is allocated with allocateUTF8 and must be
// freed by the caller.
EM_JS(char*, readRoutePath, (), {
  const hash = location.hash;
  const path = hash.startsWith("#/") ? hash.slice(1).split("?")[0] : location.pathname;
  return allocateUTF8(path || "/");
});

// Builds one screen from a static description; the texts are fixed, so the
// markup carries no outside input.
EM_JS(void, renderScreen, (int screen), {
  const root = document.getElementById("root");
  if (!root) return;
  const el = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text) node.textContent = text;
    return node;
  };
  const main = el("main", "qm-placeholder");
  const card = el("section", "qm-card qm-placeholder__card");
  main.appendChild(card);
  const logo = el("img", "qm-placeholder__logo");
  logo.src = "/branding/qm-mark-blue.svg";
  logo.alt = "";
  card.appendChild(logo);
  const link = (href, text, className) => {
    const a = el("a", className, text);
    a.href = href;
    return a;
  };
  if (screen == 0) {
    card.appendChild(el("h1", "qm-placeholder__title", "Quillmart"));
    card.appendChild(el("p", "qm-placeholder__text",
                        "The merchant application is being built. Its screens will appear here."));
    card.appendChild(link("/dev/gallery", "Open the component gallery", "qm-button qm-button--primary"));
    main.dataset.screen = "start";
  } else if (screen == 1) {
    card.appendChild(el("h1", "qm-placeholder__title", "Component gallery"));
    card.appendChild(el("p", "qm-placeholder__text",
                        "The view library's widgets will be shown here."));
    card.appendChild(link("/", "Back to the start", "qm-button qm-button--secondary"));
    main.dataset.screen = "gallery";
  } else {
    // Any number other than 0 or 1 draws the not-found screen, restyling the same main and card
    // elements.
    main.className = "qm-not-found";
    card.className = "qm-not-found__card";
    card.appendChild(el("p", "qm-not-found__code", "404"));
    card.appendChild(el("h1", "qm-not-found__title", "Page not found"));
    card.appendChild(el("p", "qm-not-found__text",
                        "The page you are looking for does not exist or has moved."));
    card.appendChild(link("/", "Go to the start", "qm-button qm-button--primary"));
    main.dataset.screen = "not-found";
  }
  root.replaceChildren(main);
});

}  // namespace

PlaceholderScreen placeholderScreenFor(const std::string& routePath) {
  if (routePath.empty() || routePath == "/") return PlaceholderScreen::kStart;
  // Only these exact paths match; "/dev/gallery/x" or "/Dev/gallery" fall to not found.
  if (routePath == "/dev/gallery" || routePath == "/dev/gallery/") return PlaceholderScreen::kGallery;
  return PlaceholderScreen::kNotFound;
}

std::string currentRoutePath() {
  // The unique_ptr with std::free releases the allocateUTF8 buffer; a null answer falls back to
  // "/".
  std::unique_ptr<char, decltype(&std::free)> path(readRoutePath(), &std::free);
  return path ? std::string(path.get()) : std::string("/");
}

void renderPlaceholderApp() {
  renderScreen(static_cast<int>(placeholderScreenFor(currentRoutePath())));
}

}  // namespace qm
