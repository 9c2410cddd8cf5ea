#pragma once

// The client's icons: outline icons of @tabler/icons, drawn as inline SVG in the text's colour.
// Only the icons named in client/ui/icon_names.txt are in the client (icon_data.h is generated
// from that list); add a name there to use another.
//
//   button({ariaLabel("Notifications")}, {icon("bell")})

#include <string_view>

#include "ui/vnode.h"

namespace qm::ui {

// True when `name` is one of the client's icons.
bool hasIcon(std::string_view name);

// The icon `name` as a decorative <svg> (aria-hidden: the control around it carries the
// name) with class "qm-icon" and `props`; an empty node for a name that is not in the set.
VNode icon(std::string_view name, Props props);
VNode icon(std::string_view name);

}  // namespace qm::ui
