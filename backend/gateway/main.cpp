// qm-backend: the stand-in platform's gateway.
//
//   qm-backend --cluster FOLDER [--port N] [--bind ADDRESS] [--threads N] [--db-workers N]
//              [--port-file FILE]
//              [--public-url URL] [--realtime-events-per-second N]
//              [--storage-dir FOLDER] [--rate-reads-per-minute N]
//              [--rate-writes-per-minute N] [--rate-sign-ins-per-minute N]
//              [--rate-anonymous-reports-per-minute N] [--test-controls]
//   qm-backend --settings FILE --print-anon-key
//   qm-backend --settings FILE --print-client-settings [--public-url URL]
//
// SIGHUP, or NOTIFY pgrst with "reload schema", reads the schema again (after migrations
// applied while it runs).
// FOLDER is the one backend/scripts/pg-cluster manages: settings.env and the database's
// unix socket in run/. Port 0 picks a free port; --port-file receives the port once the
// server listens. --threads io threads (4 by default) serve the sockets; --db-workers
// threads (16 by default), each with a database connection of the pool, run the requests. The
// realtime socket closes a client sending more than N messages per second (100 by default). Stops
// on SIGINT or SIGTERM.

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "gateway/gateway.h"
#include "gateway/http_server.h"
#include "gateway/realtime.h"
#include "gateway/schema_listener.h"

namespace {

struct Options {
  std::string cluster;
  std::string settingsPath;
  std::string bind = "127.0.0.1";
  unsigned short port = 54321;
  unsigned threads = 4;
  unsigned databaseWorkers = 16;
  std::string portFile;
  std::string publicUrl;
  double realtimeEventsPerSecond = 100;
  bool printAnonKey = false;
  bool printClientSettings = false;
  std::string storageDir;
  // The request ceilings given on the command line, by option name.
  std::map<std::string, long> ceilings;
  bool testControls = false;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "qm-backend: " << problem << "\n"
            << "usage: qm-backend --cluster FOLDER [--port N] [--bind ADDRESS] [--threads N]"
               " [--db-workers N]\n"
               "                  [--port-file FILE] [--public-url URL]"
               " [--realtime-events-per-second N]\n"
               "                  [--storage-dir FOLDER] [--rate-reads-per-minute N]"
               " [--rate-writes-per-minute N]\n"
               "                  [--rate-sign-ins-per-minute N]"
               " [--rate-anonymous-reports-per-minute N] [--test-controls]\n"
               "       qm-backend --settings FILE --print-anon-key\n"
               "       qm-backend --settings FILE --print-client-settings [--public-url URL]\n";
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(argument + " needs a value");
      return argv[++i];
    };
    try {
      if (argument == "--cluster") {
        options.cluster = value();
      } else if (argument == "--settings") {
        options.settingsPath = value();
      } else if (argument == "--bind") {
        options.bind = value();
      } else if (argument == "--port") {
        int port = std::stoi(value());
        if (port < 0 || port > 65535) usage("the port must be 0 to 65535");
        options.port = static_cast<unsigned short>(port);
      } else if (argument == "--threads" || argument == "--db-workers") {
        int threads = std::stoi(value());
        if (threads < 1 || threads > 256) usage(argument + " must be 1 to 256");
        (argument == "--threads" ? options.threads : options.databaseWorkers) =
            static_cast<unsigned>(threads);
      } else if (argument == "--port-file") {
        options.portFile = value();
      } else if (argument == "--public-url") {
        options.publicUrl = value();
      } else if (argument == "--realtime-events-per-second") {
        double rate = std::stod(value());
        if (!(rate >= 1 && rate <= 100000)) usage("realtime events per second must be 1 to 100000");
        options.realtimeEventsPerSecond = rate;
      } else if (argument == "--print-anon-key") {
        options.printAnonKey = true;
      } else if (argument == "--print-client-settings") {
        options.printClientSettings = true;
      } else if (argument == "--storage-dir") {
        options.storageDir = value();
      } else if (argument == "--rate-reads-per-minute" || argument == "--rate-writes-per-minute" ||
                 argument == "--rate-sign-ins-per-minute" ||
                 argument == "--rate-anonymous-reports-per-minute") {
        long perMinute = std::stol(value());
        if (perMinute < 0) usage(argument + " must be at least 0");
        options.ceilings[argument] = perMinute;
      } else if (argument == "--test-controls") {
        options.testControls = true;
      } else {
        usage("unknown option " + argument);
      }
    } catch (const std::logic_error&) {
      usage("bad value for " + argument);
    }
  }
  if (options.settingsPath.empty() && !options.cluster.empty()) {
    options.settingsPath = options.cluster + "/settings.env";
  }
  if (options.settingsPath.empty()) usage("give --cluster or --settings");
  return options;
}

// The client's build settings for a backend reached at `publicUrl`: the side services hang
// below it under "/svc/…". Holds public values only (the anonymous key is public).
nlohmann::json clientSettings(const qm::backend::Settings& settings, std::string publicUrl) {
  while (!publicUrl.empty() && publicUrl.back() == '/') publicUrl.pop_back();
  return {{"backendUrl", publicUrl},
          {"anonKey", qm::backend::JwtSigner(settings.jwtSecret).anonKey()},
          {"catalogCacheUrl", publicUrl + "/svc/catalog-cache"},
          {"storeInfoCacheUrl", publicUrl + "/svc/store-info"},
          {"platformApiUrl", publicUrl + "/svc/platform"},
          {"exchangeRateUrl", publicUrl + "/svc/rates"},
          {"pushPublicKey", settings.pushPublicKey},
          {"updateEndpoint", settings.updateEndpoint},
          {"updatePublicKey", settings.updatePublicKey},
          {"appIdentifier", settings.appIdentifier}};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qm::backend;
  Options options = parseOptions(argc, argv);
  try {
    Settings settings = Settings::load(options.settingsPath);
    if (options.printAnonKey) {
      std::cout << JwtSigner(settings.jwtSecret).anonKey() << "\n";
      return 0;
    }
    if (options.printClientSettings) {
      std::cout << clientSettings(settings, options.publicUrl.empty() ? "http://127.0.0.1:54321"
                                                                      : options.publicUrl)
                       .dump(2)
                << "\n";
      return 0;
    }
    if (options.cluster.empty()) usage("give --cluster to serve");
    settings.storageDir = !options.storageDir.empty()    ? options.storageDir
                          : !settings.storageDir.empty() ? settings.storageDir
                                                         : options.cluster + "/storage";
    for (auto [option, target] :
         {std::pair{"--rate-reads-per-minute", &settings.readsPerMinute},
          std::pair{"--rate-writes-per-minute", &settings.writesPerMinute},
          std::pair{"--rate-sign-ins-per-minute", &settings.signInsPerMinute},
          std::pair{"--rate-anonymous-reports-per-minute", &settings.anonymousReportsPerMinute}}) {
      if (auto given = options.ceilings.find(option); given != options.ceilings.end()) {
        *target = given->second;
      }
    }
    if (options.testControls) settings.testControls = true;

    boost::asio::io_context io(static_cast<int>(options.threads));
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(options.bind),
                                            options.port);
    std::string connectionInfo = "host=" + options.cluster +
                                 "/run dbname=quillmart user=authenticator "
                                 "application_name=qm-backend";
    // Every database worker may hold one connection, and the realtime delivery one more, so
    // that a change's access check never waits behind requests; the io threads hold none.
    PgPool pool(connectionInfo, options.databaseWorkers + 1);
    boost::asio::thread_pool databaseWorkers(options.databaseWorkers);
    std::unique_ptr<Gateway> gateway;
    HttpServer server(io, databaseWorkers, endpoint,
                      [&gateway](const HttpRequest& request) { return gateway->handle(request); });
    std::string publicUrl = options.publicUrl.empty()
                                ? "http://" + options.bind + ":" + std::to_string(server.port())
                                : options.publicUrl;
    gateway = std::make_unique<Gateway>(settings, pool, publicUrl);
    RealtimeService realtime(gateway->signer(), pool, connectionInfo,
                             {.eventsPerSecond = options.realtimeEventsPerSecond});
    realtime.start();
    server.onUpgrade(
        [&realtime](boost::beast::tcp_stream stream,
                    boost::beast::http::request<boost::beast::http::string_body> request) {
          realtime.accept(std::move(stream), std::move(request));
        });
    server.start();

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
    boost::asio::signal_set reload(io, SIGHUP);
    // NOTIFY pgrst, 'reload schema' (sent by pg-cluster after migrations) reads it again.
    SchemaListener schemaListener(connectionInfo, [&gateway] { gateway->reloadCatalog(); });
    std::function<void()> awaitReload = [&] {
      reload.async_wait([&](const boost::system::error_code& error, int) {
        if (error) return;
        try {
          gateway->reloadCatalog();
          std::cerr << "qm-backend: schema reloaded\n";
        } catch (const std::exception& failure) {
          std::cerr << "qm-backend: schema reload failed: " << failure.what() << "\n";
        }
        awaitReload();
      });
    };
    awaitReload();

    if (!options.portFile.empty()) {
      std::ofstream(options.portFile + ".new") << server.port() << "\n";
      std::rename((options.portFile + ".new").c_str(), options.portFile.c_str());
    }
    std::cerr << "qm-backend: serving " << publicUrl << "\n";

    std::vector<std::thread> workers;
    for (unsigned i = 1; i < options.threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    for (std::thread& worker : workers) worker.join();
    databaseWorkers.join();
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "qm-backend: " << failure.what() << "\n";
    return 1;
  }
}
