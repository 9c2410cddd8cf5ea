#include <utility>

#include "auth/auth_layout.h"
#include "auth/auth_screens.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten/val.h>
#endif

namespace qm {
namespace auth_screens {

namespace {
std::function<PageAddress()>& installedReader() {
  static std::function<PageAddress()> reader;
  return reader;
}
}  // namespace

void installPageAddressReader(std::function<PageAddress()> reader) {
  installedReader() = std::move(reader);
}

#if defined(__EMSCRIPTEN__)
PageAddress readPageAddress() {
  if (installedReader()) return installedReader()();
  const emscripten::val location = emscripten::val::global("location");
  std::string fragment = location["hash"].as<std::string>();
  if (!fragment.empty() && fragment.front() == '#') fragment.erase(0, 1);
  return {location["origin"].as<std::string>(), fragment};
}

void loadAfresh(ui::Router& router, const std::string& path) {
  emscripten::val::global("location").call<void>("assign", router.href(path));
}
#else
void loadAfresh(ui::Router& router, const std::string& path) { router.replace(path); }

// Native programs have no page: tests drive the screens through the router alone.
PageAddress readPageAddress() {
  if (installedReader()) return installedReader()();
  return {"http://localhost", ""};
}
#endif

}  // namespace auth_screens

std::string pageOrigin() { return auth_screens::readPageAddress().origin; }

}  // namespace qm
