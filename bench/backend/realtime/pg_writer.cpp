// The database side of the realtime benchmark (bench/backend/realtime/run.sh).
//
//   qm-realtime-bench FOLDER baseline COUNT
//     LISTEN/NOTIFY through libpq alone: one connection listens, another sends COUNT
//     notifications one at a time; prints the round trips in microseconds, one a line.
//   qm-realtime-bench FOLDER insert COUNT PAUSE_MS STORE_ID
//     Inserts COUNT inbox threads of the store, one transaction each, PAUSE_MS apart. Each
//     row's subject is the wall clock (microseconds since the epoch) just before its insert
//     was sent, so that subscribers can measure commit-to-delivery.
//
// FOLDER is a cluster of backend/scripts/pg-cluster; both connect as its superuser.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

namespace {

using Connection = std::unique_ptr<PGconn, void (*)(PGconn*)>;

Connection connect(const std::string& folder) {
  Connection connection(
      PQconnectdb(("host=" + folder + "/run dbname=quillmart user=postgres").c_str()), &PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    std::cerr << "qm-realtime-bench: " << PQerrorMessage(connection.get());
    std::exit(1);
  }
  return connection;
}

// Runs one statement with its text parameters; exits on failure.
void run(PGconn* connection, const std::string& sql, const std::vector<std::string>& params = {}) {
  std::vector<const char*> values;
  for (const std::string& param : params) values.push_back(param.c_str());
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(
      PQexecParams(connection, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                   nullptr, nullptr, 0),
      &PQclear);
  ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    std::cerr << "qm-realtime-bench: " << PQerrorMessage(connection);
    std::exit(1);
  }
}

long long wallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Waits at most five seconds for one notification.
bool awaitNotification(PGconn* connection) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (PGnotify* notification = PQnotifies(connection)) {
      PQfreemem(notification);
      return true;
    }
    pollfd watched{PQsocket(connection), POLLIN, 0};
    poll(&watched, 1, 100);
    PQconsumeInput(connection);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: qm-realtime-bench FOLDER baseline COUNT | "
                 "FOLDER insert COUNT PAUSE_MS STORE_ID\n";
    return 2;
  }
  std::string folder = argv[1], mode = argv[2];
  int count = std::atoi(argv[3]);
  if (mode == "baseline") {
    Connection listener = connect(folder), sender = connect(folder);
    run(listener.get(), "LISTEN qm_bench");
    for (int i = 0; i < count; ++i) {
      auto started = std::chrono::steady_clock::now();
      run(sender.get(), "SELECT pg_notify('qm_bench', 'x')");
      if (!awaitNotification(listener.get())) {
        std::cerr << "qm-realtime-bench: a notification did not arrive\n";
        return 1;
      }
      std::cout << std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count()
                << "\n";
    }
    return 0;
  }
  if (mode == "insert" && argc == 6) {
    Connection writer = connect(folder);
    int pauseMs = std::atoi(argv[4]);
    std::string store = argv[5];
    for (int i = 0; i < count; ++i) {
      run(writer.get(),
          "INSERT INTO public.ecommerce_message_threads (store_id, subject) VALUES ($1, $2)",
          {store, std::to_string(wallMicros())});
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return 0;
  }
  std::cerr << "qm-realtime-bench: unknown mode " << mode << "\n";
  return 2;
}
