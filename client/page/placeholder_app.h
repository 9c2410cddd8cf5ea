#pragma once

#include <string>

namespace qm {

// The screens the page shows until the merchant application's own screens
// are mounted.
enum class PlaceholderScreen { kStart, kGallery, kNotFound };

// The screen for a client route path ("/", "/dev/gallery", anything else).
PlaceholderScreen placeholderScreenFor(const std::string& routePath);

// The current client route: the fragment's path ("#/sales" -> "/sales") when
// the address carries one, as on the desktop host, else the address's path.
std::string currentRoutePath();

// Renders the screen for the current route into the element "#root",
// replacing its content.
void renderPlaceholderApp();

}  // namespace qm
