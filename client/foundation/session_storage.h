#pragma once

// Where the backend client keeps the signed-in session on this platform.
//
//   std::unique_ptr<SessionStorageAdapter> storage = createSessionStorageAdapter();
//   if (storage) {                                  // desktop host or mobile shell
//     co_await storage->setItem(key, sessionJson);
//     std::optional<std::string> saved = co_await storage->getItem(key);
//     co_await storage->removeItem(key);
//   } else {
//     ... keep the session in localStorage() ...   // browser
//   }

#include <memory>
#include <optional>
#include <string>

#include "runtime/task.h"

namespace qm {

// The file of the desktop host's key-value store that holds the session.
inline constexpr const char* kSessionStoreFile = "qm-session.json";

// Asynchronous string storage for the session, backed by the host's key-value store file
// kSessionStoreFile on the desktop host and by the shell's preferences in the mobile shell.
//
// Both adapters share one in-memory cache for the page's life: a read answers from it when it
// holds the key, a write updates it before the native call, a removal drops the key first.
// So a read right after a write sees the new value even while the host is still storing it.
//
// Errors are not caught: when the host or the shell refuses or fails, the operation throws
// (HostCommandError from the host, std::runtime_error from the shell) to its caller.
class SessionStorageAdapter {
 public:
  virtual ~SessionStorageAdapter() = default;

  // The value stored under `key`, or nothing when there is none.
  virtual Task<std::optional<std::string>> getItem(std::string key) = 0;

  // Stores `value` under `key`; the host saves the file to disk by itself.
  virtual Task<void> setItem(std::string key, std::string value) = 0;

  // Deletes `key`; a later getItem answers nothing.
  virtual Task<void> removeItem(std::string key) = 0;
};

// The adapter for the platform the page runs on (see detectPlatform()): the host's key-value
// store on the desktop host, the shell's preferences in the mobile shell, and nullptr in a
// browser, where the session belongs in localStorage(). Call once, when the backend client is
// created; the adapter must not outlive the installed host bridge or mobile shell.
std::unique_ptr<SessionStorageAdapter> createSessionStorageAdapter();

// Forgets every cached value, as a new page load would. For tests.
void clearSessionAdapterCache();

}  // namespace qm
