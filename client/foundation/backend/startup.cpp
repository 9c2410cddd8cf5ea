#include "foundation/backend/startup.h"

#include <memory>

#include "foundation/backend/backend_client.h"
#include "foundation/backend/query_cache.h"
#include "foundation/backend/server_functions.h"
#include "foundation/backend/uncaught_errors.h"
#include "foundation/build_settings.h"
#include "foundation/console.h"
#include "foundation/push.h"
#include "foundation/session_storage.h"

namespace qm {

// Builds the backend client from the build settings and session storage, then installs it, a
// static query cache, the uncaught-error listeners and the push call, in that order.
BackendClient* startBackendClient() {
  // The static owner keeps the client alive after return, so the raw pointer installed below stays
  // valid.
  static std::unique_ptr<BackendClient> client;
  try {
    client = std::make_unique<BackendClient>(loadBuildSettings(), createSessionStorageAdapter());
  } catch (const BuildSettingsError& error) {
    consoleError(std::string("The backend client cannot start: ") + error.what());
    // Only BuildSettingsError is caught; on it nothing is installed.
    return nullptr;
  }
  installBackendClient(client.get());
  static QueryCache cache;
  installQueryCache(&cache);
  installUncaughtErrorListeners();
  installPushFunctionCall([](nlohmann::json body) {
    return invokeServerFunction("push-notifications", std::move(body));
  });
  return client.get();
}

}  // namespace qm
