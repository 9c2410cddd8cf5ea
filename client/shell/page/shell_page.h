#pragma once

// The frame's seams in the page: the window title is the document's title, the storefront opens
// in a new browser window, the records are searched through the backend client, and the top bar
// holds the store switcher. The mobile shell gets the bottom-navigation layout.

#include "shell/frame.h"

namespace qm::shell {

// The seams of the page's frame.
ShellSeams pageShellSeams();

}  // namespace qm::shell
