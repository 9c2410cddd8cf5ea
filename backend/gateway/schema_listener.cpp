/*
 * Keeps a background thread LISTENing on "pgrst" over a libpq connection and calls the reload
 * callback when a matching notice arrives. run opens connections and reopens them after a failure
 * or a break, pausing about a second between attempts, and hands each ready one to listen. listen
 * polls the socket and drains the queued notices, and reloadLogged wraps every reload so that a
 * failure is only logged. The atomic stopping_ flag set by the destructor ends every wait.
 */
#include "gateway/schema_listener.h"

#include <cerrno>
#include <chrono>
#include <iostream>
#include <poll.h>

namespace qm::backend {
namespace {

// How often a quiet wait looks at the stop flag.
constexpr int kPollMilliseconds = 200;
// Pause between attempts to reach a database that is away.
constexpr int kReconnectPauses = 5;  // times kPollMilliseconds

}  // namespace

SchemaListener::SchemaListener(std::string connectionInfo, std::function<void()> reload)
    : connectionInfo_(std::move(connectionInfo)), reload_(std::move(reload)) {
  // The thread starts only after connectionInfo_ and reload_ are set, because run reads both.
  thread_ = std::thread([this] { run(); });
}

SchemaListener::~SchemaListener() {
  // Every wait in run and listen lasts at most 200 ms, so the join returns soon after the flag is
  // set.
  stopping_ = true;
  thread_.join();
}

void SchemaListener::reloadLogged(const char* reason) {
  try {
    reload_();
    std::cerr << "qm-backend: schema reloaded (" << reason << ")\n";
  } catch (const std::exception& failure) {
    std::cerr << "qm-backend: schema reload failed: " << failure.what() << "\n";
  }
}

void SchemaListener::run() {
  // This is false only for the first connection, so the first successful connect does not reload,
  // but any later one does, including one after an initial failure.
  bool reconnecting = false;
  while (!stopping_) {
    PGconn* connection = PQconnectdb(connectionInfo_.c_str());
    PGresult* listening =
        PQstatus(connection) == CONNECTION_OK ? PQexec(connection, "LISTEN pgrst") : nullptr;
    // A failed connect or a failed LISTEN is handled like a broken connection: it is finished and
    // retried after the pause.
    bool ready = listening != nullptr && PQresultStatus(listening) == PGRES_COMMAND_OK;
    PQclear(listening);
    if (ready) {
      // The schema may have changed while no one listened.
      if (reconnecting) reloadLogged("reconnected");
      listen(connection);
    }
    PQfinish(connection);
    reconnecting = true;
    // Five 200 ms sleeps with a flag check between them make a one-second pause that still stops
    // promptly.
    for (int i = 0; i < kReconnectPauses && !stopping_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
    }
  }
}

void SchemaListener::listen(PGconn* connection) {
  pollfd socket{PQsocket(connection), POLLIN, 0};
  while (!stopping_) {
    int ready = poll(&socket, 1, kPollMilliseconds);
    // EINTR and timeouts loop back to the stop check, while any other poll error drops the
    // connection.
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if (PQconsumeInput(connection) != 1) return;  // the connection broke
    bool reload = false;
    while (PGnotify* notice = PQnotifies(connection)) {
      std::string payload = notice->extra ? notice->extra : "";
      // Every queued notice is freed, several matching notices in one read cause a single reload,
      // and other payloads are ignored.
      reload = reload || payload.empty() || payload == "reload schema";
      PQfreemem(notice);
    }
    if (reload) reloadLogged("NOTIFY pgrst");
  }
}

}  // namespace qm::backend
