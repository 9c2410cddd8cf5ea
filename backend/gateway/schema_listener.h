#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <libpq-fe.h>

namespace qm::backend {

// Reads the schema again when the database says so: listens on a connection of its own for
// NOTIFY on the channel "pgrst" and calls `reload` for the payload "reload schema" (or an
// empty one), as the hosted platform does. A lost connection is opened again, and the schema
// is then read again too (a notice may have been missed meanwhile). `reload` runs on the
// listener's thread; what it throws is logged and the listener keeps listening.
class SchemaListener {
 public:
  SchemaListener(std::string connectionInfo, std::function<void()> reload);
  SchemaListener(const SchemaListener&) = delete;
  SchemaListener& operator=(const SchemaListener&) = delete;
  // Stops listening (within a fraction of a second) and joins the thread.
  ~SchemaListener();

 private:
  void run();
  // Waits for notices on one connection until it breaks or the listener stops.
  void listen(PGconn* connection);
  void reloadLogged(const char* reason);

  std::string connectionInfo_;
  std::function<void()> reload_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qm::backend
