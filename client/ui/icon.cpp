/*
 * Turns a named entry of the generated icon table into an <svg> node. findIcon binary-searches the
 * table by name. icon() expands each shape's attribute pairs into a child element and wraps the
 * shapes in a fixed set of SVG presentation attributes.
 */
#include "ui/icon.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "ui/a11y.h"
#include "ui/icon_data.h"

namespace qm::ui {

namespace {

const icon_data::Icon* findIcon(std::string_view name) {
  const auto* begin = std::begin(icon_data::kIcons);
  const auto* end = std::end(icon_data::kIcons);
  // The generated list is in name order.
  const auto* found =
      std::lower_bound(begin, end, name, [](const icon_data::Icon& icon, std::string_view wanted) {
        return std::string_view(icon.name) < wanted;
      });
  return found != end && std::string_view(found->name) == name ? found : nullptr;
}

}  // namespace

bool hasIcon(std::string_view name) { return findIcon(name) != nullptr; }

VNode icon(std::string_view name, Props props) {
  const icon_data::Icon* found = findIcon(name);
  if (found == nullptr) return VNode();
  Children shapes;
  for (std::size_t i = 0; i < found->count; ++i) {
    const icon_data::Shape& shape = found->shapes[i];
    Props attributes;
    // The attributes form a flat name, value, name, value array, ended by a null pointer in a name
    // position.
    for (const char* const* pair = shape.attributes; *pair != nullptr; pair += 2)
      attributes.push_back(attr(pair[0], pair[1]));
    shapes.push_back(el(shape.tag, std::move(attributes)));
  }
  Props base = {cls("qm-icon"),
                attr("viewBox", "0 0 24 24"),
                attr("width", "24"),
                attr("height", "24"),
                attr("fill", "none"),
                attr("stroke", "currentColor"),
                attr("stroke-width", "2"),
                attr("stroke-linecap", "round"),
                attr("stroke-linejoin", "round"),
                attr("focusable", "false"),
                ariaHidden(true)};
  // Caller props are appended after the defaults rather than replacing them.
  for (Prop& prop : props) base.push_back(std::move(prop));
  return svg(std::move(base), std::move(shapes));
}

VNode icon(std::string_view name) { return icon(name, {}); }

}  // namespace qm::ui
