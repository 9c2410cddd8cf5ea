#pragma once

#include "core/bridge.h"
#include "core/config.h"
#include "core/kv_store.h"

namespace qm {

// The key-value store commands over `stores` (store.load, get, set, has, delete, clear, keys,
// entries, length, reload, save). Every change is on disk when the call answers.
void registerStoreCommands(BridgeDispatcher& dispatcher, StoreRegistry& stores);

// Read-only application facts (app.version, name, identifier, bundleType, hostVersion,
// supportsMultipleWindows).
void registerAppCommands(BridgeDispatcher& dispatcher, const HostConfig& config);

// Lexical path helpers (path.join, normalize, resolve, basename, dirname, extname, isAbsolute);
// none of them touches the file system.
void registerPathCommands(BridgeDispatcher& dispatcher);

}  // namespace qm
