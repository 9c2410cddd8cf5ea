#pragma once

#include "runtime/native/http_client.h"
#include "runtime/native/io_thread.h"
#include "runtime/native/memory_storage.h"
#include "runtime/native/system_services.h"
#include "runtime/native/virtual_loop.h"
#include "runtime/native/websocket.h"

namespace qm {

// Everything a native test needs to run client code: a virtual-time loop,
// real HTTP and WebSocket transports, in-memory storage and system services.
// Installs them on construction and uninstalls them (nothing is installed
// afterwards) on destruction. One at a time, on the test's thread.
//
//   NativeRuntime runtime;
//   HttpResponse response = runTask(runtime.loop, fetch({...}));
class NativeRuntime {
 public:
  NativeRuntime();
  NativeRuntime(const NativeRuntime&) = delete;
  NativeRuntime& operator=(const NativeRuntime&) = delete;
  ~NativeRuntime();

  // Declaration order is destruction order reversed: the transports stop
  // before the loop they post to goes away.
  VirtualLoop loop;
  IoThread io;
  BeastHttpClient http{loop, io};
  BeastWebSocketFactory webSockets{loop, io};
  MemoryStorage local;
  MemoryStorage session;
  NativeSystemServices services{&loop};

  // Shorthand for qm::runTask on this runtime's loop.
  template <class T>
  T run(Task<T> task, double realTimeoutMs = 5000) {
    return runTask(loop, std::move(task), realTimeoutMs);
  }
};

}  // namespace qm
