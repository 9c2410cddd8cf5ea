/*
 * Copies bytes that JavaScript parked into a string that C++ allocated, and clears the parked slot
 * on both paths.
 */
#include "runtime/page/js_bytes.h"

namespace qm::page {
namespace {

// clang-format off
EM_JS(void, qm_js_copy_parked, (char* destination), {
  var bytes = Module.qmBytes;
  Module.qmBytes = null;
  if (bytes) HEAPU8.set(bytes, destination);
});
// clang-format on

}  // namespace

std::string takeParkedBytes(int length) {
  if (length <= 0) {
    // A non-positive length still clears the slot, so a stale value cannot reach the next caller.
    qm_js_copy_parked(nullptr);
    return {};
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  qm_js_copy_parked(bytes.data());
  return bytes;
}

}  // namespace qm::page
