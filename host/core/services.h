#pragma once

#include <functional>
#include <string>

#include "core/bridge.h"
#include "core/config.h"
#include "core/event_loop.h"
#include "core/kv_store.h"

namespace qm {

// The key-value store commands over `stores` (store.load, get, set, has, delete, clear, keys,
// entries, length, reload, save). Every change is on disk when the call answers.
void registerStoreCommands(BridgeDispatcher& dispatcher, StoreRegistry& stores);

// event.emit and event.emitTo {event, payload?} hand the event to the page's own listeners
// through `emit` (the host has no other window to reach); event.listen {event} and
// event.unlisten are accepted, the page keeps its listeners itself.
void registerEventCommands(BridgeDispatcher& dispatcher, EmitEvent emit);

// Read-only application facts (app.version, name, identifier, bundleType, hostVersion,
// supportsMultipleWindows).
void registerAppCommands(BridgeDispatcher& dispatcher, const HostConfig& config);

// Lexical path helpers (path.join, normalize, resolve, basename, dirname, extname, isAbsolute);
// none of them touches the file system.
void registerPathCommands(BridgeDispatcher& dispatcher);

// Whether `shell.open` may hand `address` to the system: only web addresses ("http://",
// "https://"), mail ("mailto:") and phone ("tel:") links, scheme in any case, with no spaces or
// control characters. Local files and "file://" addresses are never opened.
bool isOpenableAddress(std::string_view address);

// shell.open {path}: hands an openable address (see isOpenableAddress) to `openAddress`, which
// opens it with the system's default handler and throws CommandError when it cannot; anything
// else is refused before `openAddress` is called.
void registerShellCommands(BridgeDispatcher& dispatcher,
                           std::function<void(const std::string&)> openAddress);

}  // namespace qm
