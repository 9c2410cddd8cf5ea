#pragma once

// Moving bytes from JavaScript into C++ without exporting malloc: the JS side
// parks a Uint8Array in Module.qmBytes and reports its length; C++ then
// allocates and asks for the copy.

#include <string>

#include <emscripten/emscripten.h>

namespace qm::page {

// Copies Module.qmBytes (`length` bytes, as reported by the JS call that
// parked them) into a string and clears the slot. -1: no value, empty string.
std::string takeParkedBytes(int length);

}  // namespace qm::page
