// localStorage / sessionStorage, Date.now and crypto for the page.

#include <emscripten/emscripten.h>
#include <nlohmann/json.hpp>

#include "runtime/page/js_bytes.h"
#include "runtime/page/page_services.h"

namespace qm::page {
namespace {

// Every access is wrapped: reading window.localStorage itself throws where
// storage is disabled.
// clang-format off
EM_JS(int, qm_js_storage_get, (int session, const char* key), {
  try {
    // Uses globalThis rather than window, so the lookup also works where there is no window. A
    // missing storage then reads as absent.
    var storage = session ? globalThis.sessionStorage : globalThis.localStorage;
    var value = storage ? storage.getItem(UTF8ToString(key)) : null;
    // -1 means absent. An empty stored string returns 0 and becomes an empty value, not nullopt.
    if (value === null) return -1;
    Module.qmBytes = new TextEncoder().encode(value);
    return Module.qmBytes.length;
  } catch (error) {
    return -1;
  }
});

EM_JS(int, qm_js_storage_set, (int session, const char* key, const char* value), {
  try {
    var storage = session ? globalThis.sessionStorage : globalThis.localStorage;
    if (!storage) return 0;
    // Writes that throw, such as when storage is full or disabled, are reported as 0.
    storage.setItem(UTF8ToString(key), UTF8ToString(value));
    return 1;
  } catch (error) {
    return 0;
  }
});

EM_JS(void, qm_js_storage_remove, (int session, const char* key), {
  try {
    var storage = session ? globalThis.sessionStorage : globalThis.localStorage;
    if (storage) storage.removeItem(UTF8ToString(key));
  } catch (error) {
  }
});

EM_JS(int, qm_js_storage_keys, (int session), {
  var keys = [];
  try {
    var storage = session ? globalThis.sessionStorage : globalThis.localStorage;
    for (var i = 0; storage && i < storage.length; ++i) keys.push(storage.key(i));
  } catch (error) {
    // Any failure yields an empty list rather than a partial one.
    keys = [];
  }
  Module.qmBytes = new TextEncoder().encode(JSON.stringify(keys));
  return Module.qmBytes.length;
});

EM_JS(double, qm_js_date_now, (), { return Date.now(); });

EM_JS(int, qm_js_random_uuid, (), {
  var uuid;
  var cryptoObject = globalThis.crypto;
  if (cryptoObject && typeof cryptoObject.randomUUID === 'function') {
    uuid = cryptoObject.randomUUID();
  } else {
    // The fallback builds a version 4 UUID from 16 random bytes. It sets the version nibble to 4
    // and the variant bits to binary 10.
    var bytes = new Uint8Array(16);
    cryptoObject.getRandomValues(bytes);
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    // Adding 0x100 and dropping the first digit pads each byte to two hex digits. For example,
    // 0x0a gives '10a', then '0a'.
    var hex = Array.prototype.map.call(bytes, function(b) { return (b + 0x100).toString(16).slice(1); }).join("");
    // Splits the 32 hex digits into groups of 8, 4, 4, 4 and 12.
    uuid = hex.slice(0, 8) + '-' + hex.slice(8, 12) + '-' + hex.slice(12, 16) + '-' +
           hex.slice(16, 20) + '-' + hex.slice(20);
  }
  Module.qmBytes = new TextEncoder().encode(uuid);
  return Module.qmBytes.length;
});
// clang-format on

}  // namespace

std::optional<std::string> BrowserStorage::getItem(const std::string& key) const {
  const int length = qm_js_storage_get(session_ ? 1 : 0, key.c_str());
  // Only -1 means absent. A length of 0 is a stored empty string.
  if (length < 0) return std::nullopt;
  return takeParkedBytes(length);
}

bool BrowserStorage::setItem(const std::string& key, const std::string& value) {
  // The key and value pass through UTF8ToString, so a string containing a NUL is cut off at that
  // NUL.
  return qm_js_storage_set(session_ ? 1 : 0, key.c_str(), value.c_str()) != 0;
}

void BrowserStorage::removeItem(const std::string& key) {
  qm_js_storage_remove(session_ ? 1 : 0, key.c_str());
}

std::vector<std::string> BrowserStorage::keys() const {
  auto parsed =
      nlohmann::json::parse(takeParkedBytes(qm_js_storage_keys(session_ ? 1 : 0)), nullptr, false);
  std::vector<std::string> names;
  if (!parsed.is_array()) return names;
  for (const auto& name : parsed) {
    // Non-string entries, such as a null returned by key(), are skipped.
    if (name.is_string()) names.push_back(name.get<std::string>());
  }
  return names;
}

double BrowserSystemServices::epochMs() const { return qm_js_date_now(); }

std::string BrowserSystemServices::randomUuid() { return takeParkedBytes(qm_js_random_uuid()); }

}  // namespace qm::page
