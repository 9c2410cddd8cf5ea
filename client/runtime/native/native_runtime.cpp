/*
 * Installs this runtime's loop, transports, the local and session storages and system services,
 * and installs null for each on destruction.
 */
#include "runtime/native/native_runtime.h"

namespace qm {

NativeRuntime::NativeRuntime() {
  installEventLoop(&loop);
  installHttpClient(&http);
  installWebSocketFactory(&webSockets);
  installStorage(&local, &session);
  installSystemServices(&services);
}

NativeRuntime::~NativeRuntime() {
  installEventLoop(nullptr);
  installHttpClient(nullptr);
  installWebSocketFactory(nullptr);
  installStorage(nullptr, nullptr);
  installSystemServices(nullptr);
}

}  // namespace qm
