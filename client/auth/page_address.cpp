#include <utility>

#include "auth/auth_layout.h"
#include "auth/auth_screens.h"
#include "foundation/page_facilities.h"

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

PageAddress readPageAddress() {
  if (installedReader()) return installedReader()();
  const PageFacilities& page = pageFacilities();
  return {page.origin(), page.fragment()};
}

// Without a page (native programs, tests) the router alone stands for the address.
void loadAfresh(ui::Router& router, const std::string& path) {
  if (!pageFacilities().loadAddress(router.href(path))) router.replace(path);
}

}  // namespace auth_screens

std::string pageOrigin() { return auth_screens::readPageAddress().origin; }

}  // namespace qm
