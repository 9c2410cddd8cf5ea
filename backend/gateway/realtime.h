#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "gateway/jwt.h"
#include "gateway/pg.h"

namespace qm::backend {

struct RealtimeOptions {
  // Messages one socket may send per second (a burst of this many is allowed); a socket
  // going faster gets an error and is closed.
  double eventsPerSecond = 100;
};

class RealtimeHub;

// The realtime socket ("/realtime/v1/websocket"): channels with broadcast, presence and
// row-change events. Row changes arrive by LISTEN on "qm_realtime" (see the migration that
// publishes tables) on a connection of its own, and each is delivered only to subscribers
// whose token may read the row, as one statement per batch of changes
// (qm_realtime.change_readers) on a connection of the pool decides: the members of the row's store
// where the store rule alone guards the table, else a SELECT of its primary key as each subscriber
// (row-level security). A store's "messaging:STORE" topic and a conversation's "thread:ID" topic
// are joined only by those who may read the store or the conversation (checked on a connection of
// its own, so that a join never waits for the pool). A schema reload notice ("pgrst") reads the
// published tables again.
class RealtimeService {
 public:
  // `connectionInfo` is the libpq connection string of the gateway's database login; `pool`
  // (of the same login) must outlive the service, and the delivery holds one of its connections
  // at a time.
  RealtimeService(const JwtSigner& signer, PgPool& pool, std::string connectionInfo,
                  RealtimeOptions options);
  // Stops the change listener and the sockets' threads (waits for them).
  ~RealtimeService();
  RealtimeService(const RealtimeService&) = delete;
  RealtimeService& operator=(const RealtimeService&) = delete;

  // Reads the published tables and starts listening for changes and serving sockets; throws
  // PgError when the database cannot be reached.
  void start();

  // Takes over a connection whose request asks for a WebSocket upgrade (any thread): the
  // realtime path with a valid `apikey` becomes a socket, served on the service's own threads;
  // anything else is answered over HTTP and closed.
  void accept(boost::beast::tcp_stream stream,
              boost::beast::http::request<boost::beast::http::string_body> request);

 private:
  void listen();

  // The sockets run on a context and threads of their own, so that a change's frames are
  // never written behind the work of REST connections on the gateway's io threads. Two, so
  // that a join waiting for its database check does not hold up every socket's frames.
  static constexpr int kSocketThreads = 2;
  boost::asio::io_context sockets_{kSocketThreads};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      keepServing_;
  std::vector<std::thread> socketThreads_;
  std::string connectionInfo_;
  std::shared_ptr<RealtimeHub> hub_;
  std::atomic<bool> running_{false};
  std::thread listener_;
};

}  // namespace qm::backend
