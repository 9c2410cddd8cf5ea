// Icons: a name of the set draws its outline shapes as a decorative SVG in the text's colour;
// a name outside the set draws nothing rather than a broken glyph.

#include "ui/icon.h"

#include <gtest/gtest.h>

#include "manual_loop.h"
#include "ui/a11y.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace qm::ui {
namespace {

TEST(Icon, DrawsTheShapesOfItsNameAndNothingForAnUnknownOne) {
  MemoryDom dom;
  testing::ManualLoop loop;
  Renderer renderer(dom, loop);
  renderer.render(div({}, {button({ariaLabel("Notifications")}, {icon("bell", {cls("x")})}),
                           span({attr("data-unknown", "")}, {icon("no-such-icon")})}));
  const DomNode svg = dom.query("svg");
  ASSERT_NE(svg, 0u);
  EXPECT_EQ(dom.attribute(svg, "class"), "qm-icon x");
  EXPECT_EQ(dom.attribute(svg, "aria-hidden"), "true");
  EXPECT_EQ(dom.attribute(svg, "stroke"), "currentColor");
  EXPECT_EQ(dom.queryAll("path").size(), 2u);
  EXPECT_EQ(dom.accessibleName(dom.byRole("button", "Notifications")), "Notifications");
  EXPECT_EQ(dom.outerHtml(dom.query("[data-unknown]")), "<span data-unknown=\"\"></span>");

  EXPECT_TRUE(hasIcon("bell"));
  EXPECT_TRUE(hasIcon("layout-dashboard"));
  EXPECT_FALSE(hasIcon("no-such-icon"));
  EXPECT_FALSE(hasIcon(""));
}

}  // namespace
}  // namespace qm::ui
