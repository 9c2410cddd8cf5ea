/*
 * Serves row changes, broadcast and presence over WebSockets. accept checks the upgrade's path,
 * vsn and apikey token, moves the socket to the service's own io context and starts a Session. The
 * Session reads frames on its strand, limits their rate and hands them to RealtimeHub::handle;
 * replies go out through a bounded queue written by one coroutine. The hub keeps topics_ and
 * sessions_ under mutex_. A listener thread LISTENs for change and reload notices, then matches
 * each batch against bindings, checks readers in one statement, sends the allowed changes and ends
 * expired channels.
 */
#include "gateway/realtime.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "gateway/crypto.h"
#include "gateway/query.h"
#include "gateway/realtime_protocol.h"

namespace qm::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// The only path accept upgrades; any other path is answered 404.
constexpr const char* kSocketPath = "/realtime/v1/websocket";
// A topic must start with this prefix and name something after it; channelName strips it.
constexpr const char* kTopicPrefix = "realtime:";
// The largest incoming message the socket accepts; a larger one fails the read and ends the read
// loop.
constexpr std::size_t kMessageLimit = 1024 * 1024;
// A client that does not read its frames is dropped rather than buffered without end.
constexpr std::size_t kQueuedFrameLimit = 10000;
// Together with kQueuedFrameLimit: whichever is passed first turns the next frame into a policy
// close.
constexpr std::size_t kQueuedByteLimit = 16 * 1024 * 1024;
// At most this many notifications go into one deliverChanges call; the rest stay queued in the
// connection for a later pass.
constexpr std::size_t kNotificationBatch = 1000;
constexpr std::size_t kCloseReasonLimit = 120;  // the protocol allows 123 bytes

// Who a channel acts as: the role and claims of its token.
struct Identity {
  // Defaults to "anon" when the token names no role; verify accepts only anon, authenticated and
  // service_role.
  std::string role;
  nlohmann::json claims;
  std::int64_t expiresAt = 0;  // 0: the token does not expire

  // Role and serialized claims joined by a newline. deliverChanges uses this key to group
  // subscriptions with the same identity, so each identity is checked once per change.
  std::string key() const { return role + '\n' + claims.dump(); }
};

// One row-change subscription of a channel, as the client asked for it.
struct Binding {
  // Handed back in the join reply and listed in the "ids" of every change this binding matches.
  long long id = 0;
  std::string event;  // INSERT, UPDATE, DELETE or *
  std::string schema;
  std::string table;
  std::optional<std::string> filterText;
  // The parsed form of filterText, which rowMatches tests against each changed row.
  std::vector<ChangeFilter> filters;
};

// A table whose row changes are published.
struct PublishedTable {
  nlohmann::json columns;  // [{name, type}]
  std::vector<std::string> primaryKey;
  bool fullOldRecord = false;  // REPLICA IDENTITY FULL: old records carry every column
  bool hasStoreId = false;
  // Filled from has_table_privilege for the three accepted roles; a change goes only to identities
  // whose role is listed.
  std::set<std::string> readers;  // roles granted SELECT
  // Named by its number: the gateway's login may not look names up in the schemas it serves.
  std::string oid;
};

class Session;

// One socket's membership of one topic.
struct Subscription {
  // Weak, so the hub never keeps a closed socket alive; deliveries lock it and skip it once
  // expired.
  std::weak_ptr<Session> session;
  // The key of sessions_ and the pointer broadcast compares the sender with; it is used only as an
  // address, never dereferenced here.
  Session* owner = nullptr;
  std::string topic;
  // Echoed on this membership's presence, system and close messages.
  std::optional<std::string> joinRef;
  bool broadcastSelf = false;
  bool broadcastAck = false;
  bool presenceEnabled = true;
  // The client's presence key, or a random UUID set at join; metas are grouped under it in
  // presence_state and presence_diff.
  std::string presenceKey;
  // Set by track and cleared by untrack; a removal sends a presence leave only while it is set.
  std::optional<nlohmann::json> presenceMeta;
  std::vector<Binding> bindings;
  Identity identity;
};

// Copies joinRef, ref and topic from the push so the client can pair the phx_reply with it.
RealtimeMessage replyTo(const RealtimeMessage& push, const std::string& status,
                        nlohmann::json response = nlohmann::json::object()) {
  RealtimeMessage reply;
  reply.joinRef = push.joinRef;
  reply.ref = push.ref;
  reply.topic = push.topic;
  reply.event = "phx_reply";
  reply.payload = {{"status", status}, {"response", std::move(response)}};
  return reply;
}

RealtimeMessage errorReply(const RealtimeMessage& push, const std::string& reason) {
  return replyTo(push, "error", {{"reason", reason}});
}

// Expects a topic with kTopicPrefix; join turns away any other topic before it is stored.
std::string channelName(const std::string& topic) {
  return topic.substr(std::strlen(kTopicPrefix));
}

// A JSON value as the text a query parameter takes.
std::string parameterText(const nlohmann::json& value) {
  // Strings go in unquoted and anything else as its JSON text: the number 42 becomes "42", the
  // string "abc" becomes abc.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// The shared state of every socket: topics and their subscriptions and the published tables.
// Row checks and catalogue reads take a connection of the gateway's pool.
class RealtimeHub {
 public:
  // connectionInfo opens joinChecker_, which is kept apart from the pool.
  RealtimeHub(const JwtSigner& signer, PgPool& pool, std::string connectionInfo,
              RealtimeOptions options)
      : signer_(signer),
        pool_(pool),
        connectionInfo_(std::move(connectionInfo)),
        options_(options) {}

  const RealtimeOptions& options() const { return options_; }

  // The identity of a token, or the reason it is refused.
  std::optional<Identity> verify(const std::string& token, std::string& reason) const;

  // Reads the published tables again (as the gateway's login, which sees the catalogue).
  void loadTables();

  void handle(const std::shared_ptr<Session>& session, const RealtimeMessage& message);
  // Ends every subscription of a socket that is gone.
  void dropSession(Session& session);
  // Delivers the changes of one batch of notifications (the listener thread's work).
  void deliverChanges(const std::vector<std::string>& notifications);
  // Ends every channel whose token has expired (row changes, broadcast and presence alike):
  // a "Token has expired" system message, phx_close and the presence leave.
  void expireTokens();

 private:
  void join(const std::shared_ptr<Session>& session, const RealtimeMessage& message);
  void broadcast(Session& sender, const Subscription& from, const RealtimeMessage& message);
  void changePresence(const Subscription& from, const std::string& event,
                      const nlohmann::json& payload);
  // Removes a subscription (under the lock); answers the presence leave it causes.
  std::optional<nlohmann::json> removeLocked(Session& session, const std::string& topic);
  void sendPresenceDiff(const std::string& topic, const nlohmann::json& diff);
  std::optional<PublishedTable> table(const std::string& schema, const std::string& name,
                                      bool reloadWhenUnknown);
  // Why the identity may not join the topic, or nothing when it may: a store's messaging
  // topic is for the store's members, a conversation's topic for those who may read it.
  std::optional<std::string> topicRefusal(const std::string& topic, const Identity& identity);

  const JwtSigner& signer_;
  PgPool& pool_;
  std::string connectionInfo_;
  RealtimeOptions options_;
  // Each binding of any join takes the next value, so ids never repeat within the hub.
  std::atomic<long long> nextBindingId_{1000};

  std::mutex mutex_;  // topics_ and sessions_
  // Members of each topic in join order; the topic's entry is removed with its last member.
  std::map<std::string, std::vector<std::shared_ptr<Subscription>>> topics_;
  // The reverse index of topics_: each session's memberships by topic. join and removeLocked
  // change both maps together under mutex_.
  std::map<Session*, std::map<std::string, std::shared_ptr<Subscription>>> sessions_;

  std::mutex tablesMutex_;
  // Replaced as a whole by loadTables; table() hands out copies, so a caller never holds a
  // reference into it.
  std::map<std::string, PublishedTable> tables_;  // by "schema.table"

  // Joins check private topics on a connection of their own, so that joining never waits
  // for a delivery's checks.
  std::mutex joinDatabaseMutex_;
  // Opened on the first private-topic check; it is used only under joinDatabaseMutex_.
  std::unique_ptr<PgConnection> joinChecker_;
};

namespace {

// One WebSocket: a read loop and a write queue, both on the socket's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The message bucket starts full at eventsPerSecond tokens.
  Session(beast::tcp_stream stream, RealtimeVersion version, std::shared_ptr<RealtimeHub> hub,
          Identity socketIdentity)
      : socket_(std::move(stream)),
        strand_(asio::make_strand(socket_.get_executor())),
        version_(version),
        hub_(std::move(hub)),
        socketIdentity_(std::move(socketIdentity)),
        tokens_(hub_->options().eventsPerSecond),
        refilledAt_(std::chrono::steady_clock::now()) {}

  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }
  RealtimeVersion version() const { return version_; }
  const Identity& socketIdentity() const { return socketIdentity_; }

  // Accepts the upgrade, then reads until the socket ends. `self` keeps the session alive
  // while the coroutine runs.
  asio::awaitable<void> run(std::shared_ptr<Session> self, http::request<http::string_body> request,
                            bool offeredPhoenix) {
    // TCP-level expiry is turned off so that the WebSocket timeouts govern: 30 seconds for the
    // handshake, 60 seconds idle, and no server pings.
    socket_.next_layer().expires_never();
    socket_.set_option(
        websocket::stream_base::timeout{std::chrono::seconds(30), std::chrono::seconds(60), false});
    socket_.read_message_max(kMessageLimit);
    // The "phoenix" subprotocol is echoed only when the client offered it.
    socket_.set_option(websocket::stream_base::decorator([offeredPhoenix](auto& response) {
      if (offeredPhoenix) response.set(http::field::sec_websocket_protocol, "phoenix");
    }));
    beast::error_code error;
    co_await socket_.async_accept(request, asio::redirect_error(asio::use_awaitable, error));
    // A failed handshake returns before any subscription exists, so there is nothing for
    // dropSession to clear.
    if (error) co_return;
    beast::flat_buffer buffer;
    // closing_ is set by writeLoop when it starts a close; the loop then stops after its current
    // read.
    while (!closing_) {
      buffer.clear();
      co_await socket_.async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      // A view into buffer, valid until the next clear at the top of the loop.
      std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
      RealtimeMessage message;
      try {
        // Text frames decode for either version, and binary frames only under 2.0.0; for 1.0.0 the
        // throw goes to the catch below, which closes with bad_payload.
        message = socket_.got_text() ? decodeTextFrame(data, version_)
                  : version_ == RealtimeVersion::kV2
                      ? decodeBinaryFrame(data)
                      : throw RealtimeFrameError("binary frames need vsn 2.0.0");
      } catch (const RealtimeFrameError& problem) {
        close(websocket::close_code::bad_payload,
              std::string("malformed message: ") + problem.what());
        break;
      }
      // Checked after decoding, so a refused message that carries a ref still gets an error reply
      // before the close.
      if (!takeToken()) {
        if (message.ref) send(errorReply(message, "Too many messages per second"));
        close(websocket::close_code::policy_error, "too many messages per second");
        break;
      }
      // A failing handler costs only that message: the loop goes on, and only a message with a ref
      // hears of it.
      try {
        hub_->handle(self, message);
      } catch (const std::exception& failure) {
        std::cerr << "qm-backend: realtime message failed: " << failure.what() << "\n";
        if (message.ref) send(errorReply(message, "internal error"));
      }
    }
    // Runs on every way out of the loop, ending each membership and sending its presence leave.
    hub_->dropSession(*this);
  }

  // Queues a message (any thread).
  void send(const RealtimeMessage& message) {
    // Encoded now with this socket's version; the queue holds finished frames.
    queue({encodeTextFrame(message, version_), false, false});
  }
  // Queues a text frame already written for this socket's version (any thread).
  void sendText(std::string frame) { queue({std::move(frame), false, false}); }
  // Queues a binary frame (any thread).
  void sendBinary(std::string frame) { queue({std::move(frame), true, false}); }
  // Closes the socket after the frames queued before (any thread).
  void close(websocket::close_code code, std::string reason) {
    // Cut so that the reason fits a close frame.
    if (reason.size() > kCloseReasonLimit) reason.resize(kCloseReasonLimit);
    queue({std::move(reason), false, true, code});
  }

 private:
  struct Outgoing {
    std::string data;  // the frame, or the close reason
    bool binary = false;
    bool close = false;
    websocket::close_code code = websocket::close_code::normal;
  };

  void queue(Outgoing outgoing) {
    // All queue state is touched only on the strand, so send and close may be called from any
    // thread; the captured shared_ptr keeps the session alive until the post runs.
    asio::post(strand_, [self = shared_from_this(), outgoing = std::move(outgoing)]() mutable {
      // After a close is queued, every later frame is dropped.
      if (self->closeQueued_) return;
      // Overflow replaces this frame with a policy close; a close frame itself is never turned
      // away.
      if (!outgoing.close && (self->queue_.size() >= kQueuedFrameLimit ||
                              self->queuedBytes_ + outgoing.data.size() > kQueuedByteLimit)) {
        outgoing = {"the client reads too slowly", false, true,
                    websocket::close_code::policy_error};
      }
      self->closeQueued_ = outgoing.close;
      self->queuedBytes_ += outgoing.data.size();
      self->queue_.push_back(std::move(outgoing));
      // writing_ keeps a single writeLoop running; once it empties the queue and clears the flag,
      // the next queued frame spawns a new one.
      if (!self->writing_) {
        self->writing_ = true;
        asio::co_spawn(self->strand_, self->writeLoop(self), asio::detached);
      }
    });
  }

  // `self` keeps the session alive while the coroutine runs.
  asio::awaitable<void> writeLoop([[maybe_unused]] std::shared_ptr<Session> self) {
    beast::error_code error;
    // The queue is checked again after every write, so frames added meanwhile go out in the same
    // loop.
    while (!queue_.empty()) {
      Outgoing next = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= next.data.size();
      if (next.close) {
        // closing_ stops the read loop; nothing after the close is written.
        closing_ = true;
        co_await socket_.async_close(websocket::close_reason(next.code, next.data),
                                     asio::redirect_error(asio::use_awaitable, error));
        break;
      }
      // The frame type is set before each write, since text and binary frames share the stream.
      socket_.binary(next.binary);
      co_await socket_.async_write(asio::buffer(next.data),
                                   asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
    }
    // After a failed write the queue is emptied and closeQueued_ set, so later sends are dropped
    // on arrival.
    if (error) {
      // The peer is gone: nothing queued can reach it.
      queue_.clear();
      queuedBytes_ = 0;
      closeQueued_ = true;
    }
    writing_ = false;
  }

  // A token bucket holding at most one second's worth of messages.
  bool takeToken() {
    // Refills by elapsed time, capped at one second's worth. Example: rate 10 with 0 tokens and
    // 0.25 s elapsed gives 2.5; the message spends one and leaves 1.5.
    double rate = hub_->options().eventsPerSecond;
    auto now = std::chrono::steady_clock::now();
    tokens_ =
        std::min(rate, tokens_ + rate * std::chrono::duration<double>(now - refilledAt_).count());
    refilledAt_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

  websocket::stream<beast::tcp_stream> socket_;
  asio::strand<asio::any_io_executor> strand_;
  RealtimeVersion version_;
  std::shared_ptr<RealtimeHub> hub_;
  Identity socketIdentity_;
  double tokens_;
  std::chrono::steady_clock::time_point refilledAt_;
  // On the strand:
  std::deque<Outgoing> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool closeQueued_ = false;
  bool closing_ = false;
};

}  // namespace

// Maps each verdict to a refusal reason, then derives the role and expiry from the claims.
std::optional<Identity> RealtimeHub::verify(const std::string& token, std::string& reason) const {
  JwtSigner::Verification verified = signer_.verify(token, unixSecondsNow());
  switch (verified.verdict) {
    case JwtSigner::Verdict::kExpired: {
      auto expiry = verified.claims.find("exp");
      // The seconds since exp, or 0 when the claims hold no integer exp.
      std::int64_t ago = expiry != verified.claims.end() && expiry->is_number_integer()
                             ? unixSecondsNow() - expiry->get<std::int64_t>()
                             : 0;
      reason = "InvalidJWTExpiration: Token has expired " + std::to_string(ago) + " seconds ago";
      return std::nullopt;
    }
    case JwtSigner::Verdict::kMalformed:
    case JwtSigner::Verdict::kBadSignature:
      reason = "Invalid JWT: the token is malformed or its signature does not match";
      return std::nullopt;
    case JwtSigner::Verdict::kValid:
      break;
  }
  Identity identity;
  identity.claims = std::move(verified.claims);
  auto role = identity.claims.find("role");
  identity.role =
      role != identity.claims.end() && role->is_string() ? role->get<std::string>() : "anon";
  // Any other role is refused, even with a valid signature.
  if (identity.role != "anon" && identity.role != "authenticated" &&
      identity.role != "service_role") {
    reason = "Invalid JWT: the token names an unknown role";
    return std::nullopt;
  }
  // Without an integer exp, expiresAt stays 0 and the channel never expires.
  auto expiry = identity.claims.find("exp");
  if (expiry != identity.claims.end() && expiry->is_number_integer()) {
    identity.expiresAt = expiry->get<std::int64_t>();
  }
  return identity;
}

// Reads every table carrying a non-internal trigger named realtime_capture. The new map is built
// with the pooled connection and swapped in under tablesMutex_ after the lease ends, so a lookup
// sees either the old map or the new one whole.
void RealtimeHub::loadTables() {
  std::map<std::string, PublishedTable> loaded;
  {
    PgPool::Lease connection = pool_.acquire();
    PgResult result = connection->exec(R"sql(
select n.nspname, c.relname, c.relreplident = 'f',
  (select coalesce(json_agg(json_build_object('name', a.attname, 'type', t.typname)
                            order by a.attnum), '[]')
   from pg_attribute a join pg_type t on t.oid = a.atttypid
   where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped),
  (select coalesce(json_agg(a.attname order by array_position(i.indkey::int2[], a.attnum)), '[]')
   from pg_index i join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)
   where i.indrelid = c.oid and i.indisprimary),
  (select coalesce(json_agg(r), '[]') from unnest(array['anon', 'authenticated', 'service_role']) r
   where has_table_privilege(r, c.oid, 'select')),
  c.oid
from pg_trigger g
join pg_class c on c.oid = g.tgrelid
join pg_namespace n on n.oid = c.relnamespace
where g.tgname = 'realtime_capture' and not g.tgisinternal)sql");
    for (int row = 0; row < result.rows(); ++row) {
      PublishedTable table;
      // Column 2 is relreplident = 'f' as the database's boolean text, "t" or "f".
      table.fullOldRecord = result.text(row, 2) == "t";
      table.columns = nlohmann::json::parse(result.text(row, 3));
      for (const auto& column : table.columns) {
        if (column["name"] == "store_id") table.hasStoreId = true;
      }
      // Primary-key columns in the order of the index key.
      table.primaryKey = nlohmann::json::parse(result.text(row, 4)).get<std::vector<std::string>>();
      for (const auto& role : nlohmann::json::parse(result.text(row, 5))) {
        table.readers.insert(role.get<std::string>());
      }
      table.oid = result.text(row, 6);
      // Without a primary key no row can be checked: such a table publishes nothing.
      if (table.primaryKey.empty()) continue;
      // Keyed "schema.table", as table() looks it up.
      loaded[result.text(row, 0) + "." + result.text(row, 1)] = std::move(table);
    }
  }
  std::lock_guard lock(tablesMutex_);
  tables_ = std::move(loaded);
}

// Returns a copy. Only when reloadWhenUnknown is set does a miss reload the tables once; a second
// miss answers nothing.
std::optional<PublishedTable> RealtimeHub::table(const std::string& schema, const std::string& name,
                                                 bool reloadWhenUnknown) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard lock(tablesMutex_);
      auto found = tables_.find(schema + "." + name);
      if (found != tables_.end()) return found->second;
    }
    if (!reloadWhenUnknown || attempt > 0) break;
    loadTables();
  }
  return std::nullopt;
}

std::optional<std::string> RealtimeHub::topicRefusal(const std::string& topic,
                                                     const Identity& identity) {
  // The private topics: a store's messaging channel and a staff conversation's channel.
  static const std::vector<std::pair<std::string, std::string>> kPrivate = {
      {"messaging:", "SELECT app.can_access_store($1::uuid)"},
      {"thread:",
       "SELECT EXISTS (SELECT 1 FROM public.ecommerce_message_threads WHERE id = $1::uuid)"}};
  // Built once on first use; ids must be UUIDs before any database work.
  static const std::regex kUuid(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-"
      "[0-9a-fA-F]{12}");
  std::string name = channelName(topic);
  for (const auto& [prefix, check] : kPrivate) {
    if (name.rfind(prefix, 0) != 0) continue;
    std::string refusal =
        "Unauthorized: You do not have permissions to read from this Channel topic: " + name;
    // The id runs to the next ":" (a client may name several channels of one store).
    std::string id = name.substr(prefix.size());
    // Example: "messaging:<uuid>:orders" checks only the UUID part; "messaging:abc" fails the
    // pattern and is refused with no query.
    id = id.substr(0, id.find(':'));
    if (!std::regex_match(id, kUuid)) return refusal;
    // Held through the whole database round trip, so private-topic checks run one at a time.
    std::lock_guard lock(joinDatabaseMutex_);
    try {
      if (!joinChecker_) joinChecker_ = std::make_unique<PgConnection>(connectionInfo_);
      // An unhealthy connection is reset once; if that fails the topic is refused.
      if (!joinChecker_->healthy() && !joinChecker_->reset()) return refusal;
      // As the joining identity, with row-level security; rolled back in every case.
      std::vector<PgResult> results = joinChecker_->pipeline(
          {{"BEGIN READ ONLY", {}},
           {"SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
            "set_config('request.headers', '{}', true), set_config('statement_timeout', '5s', "
            "true)",
            {identity.role, identity.claims.dump()}},
           {check, {id}},
           {"ROLLBACK", {}}});
      // Results follow the pipeline's order, so index 2 is the check; it must give exactly one row
      // reading "t". set_config with true is local to the transaction, so the role and claims end
      // with the ROLLBACK.
      bool allowed = results[2].rows() == 1 && results[2].text(0, 0) == "t";
      return allowed ? std::nullopt : std::optional<std::string>(refusal);
    } catch (const PgError&) {
      // Refused by the database (no right to the table): not a member either way.
      try {
        joinChecker_->exec("ROLLBACK");
      } catch (const PgError&) {
        // A broken connection is reset on its next use.
      }
      return refusal;
    }
  }
  return std::nullopt;
}

// Order: the "phoenix" topic (only heartbeat is answered ok), then joins, then every other event,
// which needs an existing membership of the topic.
void RealtimeHub::handle(const std::shared_ptr<Session>& session, const RealtimeMessage& message) {
  if (message.topic == "phoenix") {
    session->send(message.event == "heartbeat" ? replyTo(message, "ok")
                                               : errorReply(message, "unmatched topic"));
    return;
  }
  if (message.event == "phx_join") {
    join(session, message);
    return;
  }
  std::unique_lock lock(mutex_);
  // operator[] adds an empty entry for a session with no topics yet; dropSession erases it.
  auto& joined = sessions_[session.get()];
  auto found = joined.find(message.topic);
  if (found == joined.end()) {
    lock.unlock();
    session->send(errorReply(message, "unmatched topic"));
    return;
  }
  // The shared_ptr keeps the subscription alive after the lock is released, even if it is removed
  // meanwhile.
  std::shared_ptr<Subscription> subscription = found->second;
  // The leaving session is already out of the topic, so the presence leave goes only to those who
  // stay; the phx_close carries the join's ref.
  if (message.event == "phx_leave") {
    std::optional<nlohmann::json> leave = removeLocked(*session, message.topic);
    lock.unlock();
    session->send(replyTo(message, "ok"));
    RealtimeMessage closed;
    closed.joinRef = subscription->joinRef;
    closed.ref = subscription->joinRef;
    closed.topic = message.topic;
    closed.event = "phx_close";
    session->send(closed);
    if (leave) sendPresenceDiff(message.topic, *leave);
    return;
  }
  if (message.event == "access_token") {
    auto token = message.payload.find("access_token");
    std::string reason = "access_token must be a string";
    std::optional<Identity> identity;
    if (token != message.payload.end() && token->is_string()) {
      identity = verify(token->get<std::string>(), reason);
    }
    lock.unlock();
    // A new token may name someone else: a private topic is checked again.
    if (identity) {
      // Checked without mutex_, since topicRefusal waits on the database.
      if (std::optional<std::string> refusal = topicRefusal(message.topic, *identity)) {
        identity.reset();
        reason = *refusal;
      }
    }
    if (identity) {
      // Written under mutex_ because deliverChanges and expireTokens read identities under that
      // lock.
      std::lock_guard relock(mutex_);
      subscription->identity = std::move(*identity);
    }
    session->send(identity ? replyTo(message, "ok") : errorReply(message, reason));
    return;
  }
  // An expired channel is ended by expireTokens, which sends its system message and phx_close
  // instead of a reply.
  bool expired =
      subscription->identity.expiresAt != 0 && subscription->identity.expiresAt <= unixSecondsNow();
  lock.unlock();
  if (expired) {
    // An expired token neither broadcasts nor tracks presence: its channel ends here.
    expireTokens();
    return;
  }
  if (message.event == "broadcast") {
    broadcast(*session, *subscription, message);
  } else if (message.event == "presence") {
    // Only track and untrack are accepted; anything else is answered with an error and changes
    // nothing.
    auto event = message.payload.find("event");
    if (event == message.payload.end() || !event->is_string() ||
        (*event != "track" && *event != "untrack")) {
      session->send(errorReply(message, "presence events are track and untrack"));
      return;
    }
    changePresence(*subscription, event->get<std::string>(),
                   message.payload.value("payload", nlohmann::json::object()));
    session->send(replyTo(message, "ok"));
  } else {
    session->send(errorReply(message, "unknown event \"" + message.event + "\""));
  }
}

// Steps: check the topic, take the identity, read the config into a new subscription, check
// private topics, then register it and send the reply, presence state and system message.
void RealtimeHub::join(const std::shared_ptr<Session>& session, const RealtimeMessage& message) {
  if (message.topic.rfind(kTopicPrefix, 0) != 0 ||
      message.topic.size() == std::strlen(kTopicPrefix)) {
    session->send(errorReply(message, "unmatched topic"));
    return;
  }
  const nlohmann::json& payload = message.payload;
  std::string reason;
  std::optional<Identity> identity = session->socketIdentity();
  auto token = payload.find("access_token");
  // A non-null access_token replaces the socket's identity; a null one keeps it, and a non-string
  // one refuses the join.
  if (token != payload.end() && !token->is_null()) {
    identity = token->is_string() ? verify(token->get<std::string>(), reason) : std::nullopt;
    if (!token->is_string()) reason = "access_token must be a string";
  }
  if (!identity) {
    session->send(errorReply(message, reason));
    return;
  }
  nlohmann::json config = payload.value("config", nlohmann::json::object());
  // A config that is not an object counts as empty.
  if (!config.is_object()) config = nlohmann::json::object();
  auto subscription = std::make_shared<Subscription>();
  subscription->session = session;
  subscription->owner = session.get();
  subscription->topic = message.topic;
  subscription->joinRef = message.joinRef;
  subscription->identity = std::move(*identity);
  nlohmann::json response = nlohmann::json::object();
  try {
    if (config.value("private", false) == true) {
      throw RealtimeFrameError("private channels are not offered by this server");
    }
    nlohmann::json broadcastConfig = config.value("broadcast", nlohmann::json::object());
    if (broadcastConfig.is_object()) {
      subscription->broadcastSelf = broadcastConfig.value("self", false) == true;
      subscription->broadcastAck = broadcastConfig.value("ack", false) == true;
    }
    nlohmann::json presenceConfig = config.value("presence", nlohmann::json::object());
    if (presenceConfig.is_object()) {
      // Only an explicit false turns presence off; a missing key or any other value leaves it on.
      subscription->presenceEnabled = presenceConfig.value("enabled", true) != false;
      auto key = presenceConfig.find("key");
      if (key != presenceConfig.end() && key->is_string()) subscription->presenceKey = *key;
    }
    // A random key keeps memberships without a key from sharing one presence entry.
    if (subscription->presenceKey.empty()) subscription->presenceKey = randomUuid();
    nlohmann::json changes = config.value("postgres_changes", nlohmann::json::array());
    if (!changes.is_array()) throw RealtimeFrameError("postgres_changes must be a list");
    nlohmann::json answered = nlohmann::json::array();
    // Any bad entry throws and ends the join; no binding of it is kept.
    for (const nlohmann::json& requested : changes) {
      if (!requested.is_object())
        throw RealtimeFrameError("a postgres_changes entry must be an object");
      Binding binding;
      binding.event = requested.value("event", "");
      // The schema defaults to public; a missing table leaves "", which no published table
      // matches, so the entry is refused.
      binding.schema = requested.value("schema", "public");
      binding.table = requested.value("table", "");
      if (binding.event != "INSERT" && binding.event != "UPDATE" && binding.event != "DELETE" &&
          binding.event != "*") {
        throw RealtimeFrameError("event must be INSERT, UPDATE, DELETE or *");
      }
      // The published tables are read again on a schema reload notice, never for a join: a
      // caller naming unknown tables must not make every delivery wait for the catalogue.
      if (!table(binding.schema, binding.table, false)) {
        throw RealtimeFrameError("the table " + binding.schema + "." + binding.table +
                                 " does not publish its changes");
      }
      auto filter = requested.find("filter");
      if (filter != requested.end() && !filter->is_null()) {
        if (!filter->is_string()) throw RealtimeFrameError("filter must be a string");
        binding.filterText = filter->get<std::string>();
        binding.filters = parseChangeFilter(*binding.filterText);
      }
      binding.id = nextBindingId_++;
      // The client matches the answer to its request by position and by these fields.
      nlohmann::json entry = requested;
      // The answer is the client's own entry plus the id.
      entry["id"] = binding.id;
      answered.push_back(std::move(entry));
      subscription->bindings.push_back(std::move(binding));
    }
    // postgres_changes appears in the reply only when bindings were asked for.
    if (!answered.empty()) response["postgres_changes"] = std::move(answered);
  } catch (const RealtimeFrameError& problem) {
    session->send(errorReply(
        message,
        std::string("Unable to subscribe to changes with given parameters: ") + problem.what()));
    return;
  }
  // Checked after the config, so a malformed request is turned down without a database round trip.
  if (std::optional<std::string> refusal = topicRefusal(message.topic, subscription->identity)) {
    session->send(errorReply(message, *refusal));
    return;
  }

  nlohmann::json state = nlohmann::json::object();
  std::optional<nlohmann::json> leave;
  {
    std::lock_guard lock(mutex_);
    // Joining a topic again replaces the earlier membership.
    leave = removeLocked(*session, message.topic);
    // Registered in both maps under one lock, so no delivery sees one without the other.
    topics_[message.topic].push_back(subscription);
    sessions_[session.get()][message.topic] = subscription;
    // The state is read under the same lock as the insert; the new member has no meta yet, so it
    // lists only the others.
    for (const auto& member : topics_[message.topic]) {
      if (member->presenceMeta)
        state[member->presenceKey]["metas"].push_back(*member->presenceMeta);
    }
  }
  // The leave of a replaced membership also reaches the new one, which is already a member.
  if (leave) sendPresenceDiff(message.topic, *leave);
  session->send(replyTo(message, "ok", std::move(response)));
  // Sent only when presence is enabled for this membership.
  if (subscription->presenceEnabled) {
    RealtimeMessage presence;
    presence.joinRef = message.joinRef;
    presence.topic = message.topic;
    presence.event = "presence_state";
    presence.payload = std::move(state);
    session->send(presence);
  }
  // The system message comes only when there are bindings.
  if (!subscription->bindings.empty()) {
    RealtimeMessage system;
    system.joinRef = message.joinRef;
    system.topic = message.topic;
    system.event = "system";
    system.payload = {{"message", "Subscribed to PostgreSQL"},
                      {"status", "ok"},
                      {"extension", "postgres_changes"},
                      {"channel", channelName(message.topic)}};
    session->send(system);
  }
}

// The payload's event must be a string. Receivers are gathered under the lock and sent to after
// it; the sender hears its own message only with broadcastSelf, and an ack only when it asked and
// the push has a ref.
void RealtimeHub::broadcast(Session& sender, const Subscription& from,
                            const RealtimeMessage& message) {
  auto event = message.payload.find("event");
  if (event == message.payload.end() || !event->is_string()) {
    if (message.ref) sender.send(errorReply(message, "a broadcast needs an event"));
    return;
  }
  RealtimeMessage delivery;
  delivery.topic = message.topic;
  delivery.event = "broadcast";
  delivery.payload = {{"type", "broadcast"},
                      {"event", *event},
                      {"payload", message.payload.value("payload", nlohmann::json::object())},
                      {"meta", {{"id", randomUuid()}}}};
  std::vector<std::shared_ptr<Session>> receivers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& member : topics_[message.topic]) {
      // The sender's memberships are found by pointer.
      if (member->owner == &sender && !from.broadcastSelf) continue;
      if (auto receiver = member->session.lock()) receivers.push_back(std::move(receiver));
    }
  }
  for (const auto& receiver : receivers) {
    // A binary payload reaches only 2.0.0 sockets; 1.0.0 receivers get nothing for it.
    if (!message.binaryPayload) {
      receiver->send(delivery);
    } else if (receiver->version() == RealtimeVersion::kV2) {
      // Raw bytes have no JSON form: only 2.0.0 sockets can receive them.
      receiver->sendBinary(
          encodeBinaryBroadcast(message.topic, event->get<std::string>(), *message.binaryPayload));
    }
  }
  if (from.broadcastAck && message.ref) sender.send(replyTo(message, "ok"));
}

// A track replaces any earlier meta, giving both a leave and a join in one diff; an untrack with
// no meta gives an empty diff, and nothing is sent.
void RealtimeHub::changePresence(const Subscription& from, const std::string& event,
                                 const nlohmann::json& payload) {
  nlohmann::json diff = {{"joins", nlohmann::json::object()}, {"leaves", nlohmann::json::object()}};
  {
    std::lock_guard lock(mutex_);
    auto joined = sessions_[from.owner].find(from.topic);
    // The membership may have ended after handle released the lock; then nothing changes.
    if (joined == sessions_[from.owner].end()) return;
    Subscription& subscription = *joined->second;
    if (subscription.presenceMeta) {
      diff["leaves"][subscription.presenceKey]["metas"].push_back(*subscription.presenceMeta);
    }
    subscription.presenceMeta.reset();
    if (event == "track") {
      nlohmann::json meta = payload.is_object() ? payload : nlohmann::json::object();
      // A fresh phx_ref from randomHex marks each track, so a re-track under one key differs from
      // the meta it replaces.
      meta["phx_ref"] = randomHex(8);
      diff["joins"][subscription.presenceKey]["metas"].push_back(meta);
      subscription.presenceMeta = std::move(meta);
    }
  }
  if (!diff["joins"].empty() || !diff["leaves"].empty()) sendPresenceDiff(from.topic, diff);
}

// Needs mutex_ held. Erases the membership from both maps and drops an emptied topic; answers a
// leave diff only when a presence meta was tracked.
std::optional<nlohmann::json> RealtimeHub::removeLocked(Session& session,
                                                        const std::string& topic) {
  // operator[] may add an empty entry for the session; dropSession erases it.
  auto& joined = sessions_[&session];
  auto found = joined.find(topic);
  if (found == joined.end()) return std::nullopt;
  std::shared_ptr<Subscription> subscription = found->second;
  joined.erase(found);
  auto& members = topics_[topic];
  std::erase(members, subscription);
  if (members.empty()) topics_.erase(topic);
  if (!subscription->presenceMeta) return std::nullopt;
  nlohmann::json leave = {{"joins", nlohmann::json::object()},
                          {"leaves", nlohmann::json::object()}};
  leave["leaves"][subscription->presenceKey]["metas"].push_back(*subscription->presenceMeta);
  return leave;
}

// Receivers are gathered under the lock and sent to after it; each gets its own joinRef, and
// members with presence disabled are skipped.
void RealtimeHub::sendPresenceDiff(const std::string& topic, const nlohmann::json& diff) {
  std::vector<std::pair<std::shared_ptr<Session>, std::optional<std::string>>> receivers;
  {
    std::lock_guard lock(mutex_);
    auto members = topics_.find(topic);
    if (members == topics_.end()) return;
    for (const auto& member : members->second) {
      if (!member->presenceEnabled) continue;
      if (auto receiver = member->session.lock()) receivers.emplace_back(receiver, member->joinRef);
    }
  }
  for (const auto& [receiver, joinRef] : receivers) {
    RealtimeMessage message;
    message.joinRef = joinRef;
    message.topic = topic;
    message.event = "presence_diff";
    message.payload = diff;
    receiver->send(message);
  }
}

// Gathers the topics first, since removeLocked erases from the map being walked; the leave diffs
// go out after the lock is released.
void RealtimeHub::dropSession(Session& session) {
  std::vector<std::pair<std::string, nlohmann::json>> leaves;
  {
    std::lock_guard lock(mutex_);
    auto joined = sessions_.find(&session);
    if (joined == sessions_.end()) return;
    std::vector<std::string> topics;
    for (const auto& [topic, subscription] : joined->second) topics.push_back(topic);
    for (const std::string& topic : topics) {
      if (auto leave = removeLocked(session, topic)) leaves.emplace_back(topic, std::move(*leave));
    }
    sessions_.erase(&session);
  }
  for (const auto& [topic, diff] : leaves) sendPresenceDiff(topic, diff);
}

namespace {

// One row change read from a notification.
struct Change {
  std::string schema;
  std::string table;
  std::string type;
  nlohmann::json data;  // the notification as sent
  PublishedTable published;
};

// A subscription a change goes to, before its access check.
struct Delivery {
  std::shared_ptr<Session> session;
  std::string topic;
  std::string identityKey;
  std::size_t change = 0;
  nlohmann::json ids;
};

// A change as the access check reads it ({table, key, store, asked}), or nothing when nobody
// may see it: a removed row is decided by its store, any other by its primary key (and its
// store, where the store rule alone guards it). `asked` holds the positions of its
// subscribers in the batch's list.
std::optional<nlohmann::json> readersQuestion(const Change& change, nlohmann::json asked) {
  // Example: a DELETE whose old row has no store_id, or a null one, gives no question, so nobody
  // gets it. An insert missing any primary-key value gives none either.
  nlohmann::json question = {{"table", change.published.oid},
                             {"key", nullptr},
                             {"store", nullptr},
                             {"asked", std::move(asked)}};
  const nlohmann::json& row =
      change.type == "DELETE" ? change.data["old_record"] : change.data["record"];
  // Only tables with a store_id column send a store, and only a non-null value.
  if (change.published.hasStoreId && row.contains("store_id") && !row["store_id"].is_null()) {
    question["store"] = parameterText(row["store_id"]);
  }
  if (change.type == "DELETE") {
    if (question["store"].is_null()) return std::nullopt;
  } else {
    nlohmann::json keyValues = nlohmann::json::object();
    for (const std::string& column : change.published.primaryKey) {
      if (!row.contains(column) || row[column].is_null()) return std::nullopt;
      keyValues[column] = row[column];
    }
    question["key"] = std::move(keyValues);
  }
  return question;
}

}  // namespace

// Reads each notification, including stored large changes, into a Change. Matches changes to
// bindings under mutex_, then asks the database once which identities may read which changes.
// Sends each allowed delivery and ends expired channels.
void RealtimeHub::deliverChanges(const std::vector<std::string>& notifications) {
  std::vector<Change> changes;
  for (const std::string& text : notifications) {
    nlohmann::json data = nlohmann::json::parse(text, nullptr, false);
    // A large change waits in a table; deleting it with RETURNING reads it once. A missing row
    // leaves null, which is logged as unreadable.
    if (data.is_object() && data.contains("large_change")) {
      PgPool::Lease connection = pool_.acquire();
      PgResult kept =
          connection->exec("DELETE FROM qm_realtime.large_changes WHERE id = $1 RETURNING change",
                           {parameterText(data["large_change"])});
      data = kept.rows() == 1 ? nlohmann::json::parse(kept.text(0, 0), nullptr, false)
                              : nlohmann::json();
    }
    if (!data.is_object() || !data["schema"].is_string() || !data["table"].is_string() ||
        !data["type"].is_string()) {
      std::cerr << "qm-backend: realtime: unreadable change notification\n";
      continue;
    }
    Change change;
    change.schema = data["schema"];
    change.table = data["table"];
    change.type = data["type"];
    // Unlike a join, an unknown table here triggers a reload, so a newly published table's changes
    // are not lost.
    std::optional<PublishedTable> published = table(change.schema, change.table, true);
    if (!published) continue;
    change.published = std::move(*published);
    change.data = std::move(data);
    changes.push_back(std::move(change));
  }
  if (changes.empty()) return;

  // Who each change goes to, by the subscriptions' bindings and filters.
  std::vector<Delivery> deliveries;
  std::map<std::string, Identity> identities;
  std::int64_t now = unixSecondsNow();
  {
    // Matching runs under mutex_; the database checks below run with no hub lock.
    std::lock_guard lock(mutex_);
    for (const auto& [topic, members] : topics_) {
      for (const auto& member : members) {
        auto session = member->session.lock();
        if (!session || member->bindings.empty()) continue;
        // An expired token gets nothing more; expireTokens() below ends its channel.
        if (member->identity.expiresAt != 0 && member->identity.expiresAt <= now) continue;
        // Each membership gets at most one Delivery per change, holding the ids of all its
        // bindings that match.
        for (std::size_t index = 0; index < changes.size(); ++index) {
          const Change& change = changes[index];
          const nlohmann::json& row =
              change.type == "DELETE" ? change.data["old_record"] : change.data["record"];
          nlohmann::json ids = nlohmann::json::array();
          for (const Binding& binding : member->bindings) {
            if (binding.schema == change.schema && binding.table == change.table &&
                (binding.event == "*" || binding.event == change.type) &&
                rowMatches(binding.filters, row)) {
              ids.push_back(binding.id);
            }
          }
          if (ids.empty()) continue;
          std::string key = member->identity.key();
          // The first identity stored under a key is kept; later equal ones add nothing.
          identities.emplace(key, member->identity);
          deliveries.push_back({session, topic, key, index, std::move(ids)});
        }
      }
    }
  }

  // The identities each change is asked for (roles without the right to read the table are
  // refused here), as positions in one list of the batch's identities.
  std::map<std::pair<std::string, std::size_t>, bool> allowed;
  std::vector<std::string> subscriberKeys;
  std::map<std::string, std::size_t> subscriberPositions;
  std::vector<nlohmann::json> askedFor(changes.size(), nlohmann::json::array());
  for (const Delivery& delivery : deliveries) {
    // allowed starts false for each identity and change pair; a repeated pair adds nothing more to
    // the check.
    if (!allowed.emplace(std::make_pair(delivery.identityKey, delivery.change), false).second) {
      continue;
    }
    // A role without SELECT on the table stays false and is never asked about.
    if (!changes[delivery.change].published.readers.count(identities[delivery.identityKey].role)) {
      continue;
    }
    // Positions index subscriberKeys: with identities A then B, a change both subscribe to asks
    // for [0, 1].
    auto [slot, added] = subscriberPositions.emplace(delivery.identityKey, subscriberKeys.size());
    if (added) subscriberKeys.push_back(delivery.identityKey);
    askedFor[delivery.change].push_back(slot->second);
  }
  std::vector<std::pair<std::size_t, nlohmann::json>> questions;
  for (std::size_t index = 0; index < changes.size(); ++index) {
    if (askedFor[index].empty()) continue;
    // A change no one may see, per readersQuestion, sends no question and stays refused for
    // everyone.
    if (auto question = readersQuestion(changes[index], std::move(askedFor[index]))) {
      questions.emplace_back(index, std::move(*question));
    }
  }
  nlohmann::json subscribers = nlohmann::json::array();
  for (const std::string& key : subscriberKeys) {
    const Identity& identity = identities[key];
    subscribers.push_back({{"role", identity.role}, {"claims", identity.claims}});
  }
  std::string subscribersText = subscribers.dump();
  // Every subscriber of every change of the batch in one statement, in a read-only transaction
  // on a pooled connection; no lock of the hub is held meanwhile.
  auto runChecks = [&](PgConnection& connection,
                       const std::vector<std::pair<std::size_t, nlohmann::json>>& some) {
    // Answers pairs of change_position, an index into `some`, and reader_position, an index into
    // subscriberKeys; pairs out of range are ignored.
    nlohmann::json asked = nlohmann::json::array();
    for (const auto& [change, question] : some) asked.push_back(question);
    std::vector<PgResult> results =
        connection.pipeline({{"BEGIN READ ONLY", {}},
                             {"SELECT set_config('request.headers', '{}', true), "
                              "set_config('statement_timeout', '5s', true)",
                              {}},
                             {"SELECT change_position, reader_position "
                              "FROM qm_realtime.change_readers($1::jsonb, $2::jsonb)",
                              {subscribersText, asked.dump()}},
                             {"ROLLBACK", {}}});
    const PgResult& readers = results[2];
    for (int row = 0; row < readers.rows(); ++row) {
      std::size_t change = std::stoul(readers.text(row, 0));
      std::size_t reader = std::stoul(readers.text(row, 1));
      // Only pairs the database names become true; everything else stays refused.
      if (change < some.size() && reader < subscriberKeys.size()) {
        allowed[{subscriberKeys[reader], some[change].first}] = true;
      }
    }
  };
  auto rollBack = [](PgConnection& connection) {
    try {
      connection.exec("ROLLBACK");
    } catch (const PgError&) {
      // A broken connection is reset by the pool on its next use.
    }
  };
  // The whole batch is asked first; on failure each question is retried alone, so a failing change
  // costs only its own delivery.
  if (!questions.empty()) {
    PgPool::Lease connection = pool_.acquire();
    try {
      runChecks(*connection, questions);
    } catch (const PgError&) {
      // One change's failure (its table dropped meanwhile) costs only its own delivery.
      rollBack(*connection);
      for (const auto& question : questions) {
        try {
          runChecks(*connection, {question});
        } catch (const PgError& single) {
          std::cerr << "qm-backend: realtime: access check failed: " << single.what() << "\n";
          rollBack(*connection);
        }
      }
    }
  }

  // Each change's data is written as JSON once; a delivery adds only its binding ids.
  std::vector<std::string> dataTexts(changes.size());
  for (const Delivery& delivery : deliveries) {
    // Every delivery's pair was put into allowed above, so this lookup adds no entries.
    if (!allowed[{delivery.identityKey, delivery.change}]) continue;
    std::string& dataText = dataTexts[delivery.change];
    // An empty text means not built yet; a JSON dump is never empty.
    if (dataText.empty()) {
      const Change& change = changes[delivery.change];
      nlohmann::json oldRecord = nlohmann::json::object();
      const nlohmann::json& old = change.data["old_record"];
      // Old records carry the primary key only, unless the table keeps full old rows.
      if (change.published.fullOldRecord) {
        oldRecord = old;
      } else {
        for (const std::string& column : change.published.primaryKey) {
          if (old.contains(column)) oldRecord[column] = old[column];
        }
      }
      // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing.
      dataText = nlohmann::json{
          {"schema", change.schema},
          {"table", change.table},
          {"commit_timestamp", change.data["commit_timestamp"]},
          {"type", change.type},
          {"columns", change.published.columns},
          {"record", change.data["record"]},
          {"old_record", std::move(oldRecord)},
          {"errors",
           nullptr}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // Built by string joining so the shared data text is reused; only ids differ between
    // deliveries.
    std::string payload = "{\"data\":" + dataText + ",\"ids\":" + delivery.ids.dump() + "}";
    delivery.session->sendText(
        encodeTextFrame(delivery.topic, "postgres_changes", payload, delivery.session->version()));
  }
  // Channels skipped above for an expired token are ended here.
  expireTokens();
}

// Gathers expired memberships under the lock, then removes each under a fresh lock and sends with
// no lock held.
void RealtimeHub::expireTokens() {
  std::vector<std::pair<std::shared_ptr<Session>, std::shared_ptr<Subscription>>> expired;
  std::int64_t now = unixSecondsNow();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [topic, members] : topics_) {
      for (const auto& member : members) {
        auto session = member->session.lock();
        if (session && member->identity.expiresAt != 0 && member->identity.expiresAt <= now) {
          expired.emplace_back(std::move(session), member);
        }
      }
    }
  }
  // A channel whose token expired is told so and closed; it may join again with a new one.
  for (const auto& [session, subscription] : expired) {
    std::optional<nlohmann::json> leave;
    {
      std::lock_guard lock(mutex_);
      leave = removeLocked(*session, subscription->topic);
    }
    RealtimeMessage system;
    system.joinRef = subscription->joinRef;
    system.topic = subscription->topic;
    system.event = "system";
    system.payload = {{"message", "Token has expired"},
                      {"status", "error"},
                      {"extension", "system"},
                      {"channel", channelName(subscription->topic)}};
    session->send(system);
    RealtimeMessage closed;
    closed.joinRef = subscription->joinRef;
    closed.ref = subscription->joinRef;
    closed.topic = subscription->topic;
    closed.event = "phx_close";
    session->send(closed);
    if (leave) sendPresenceDiff(subscription->topic, *leave);
  }
}

// The listener keeps its own copy of connectionInfo; the hub gets the moved one.
RealtimeService::RealtimeService(const JwtSigner& signer, PgPool& pool, std::string connectionInfo,
                                 RealtimeOptions options)
    : connectionInfo_(connectionInfo),
      hub_(std::make_shared<RealtimeHub>(signer, pool, std::move(connectionInfo), options)) {}

// The listener is stopped first, since it calls the hub; then the work guard is released, the
// context stopped and its threads joined.
RealtimeService::~RealtimeService() {
  running_ = false;
  if (listener_.joinable()) listener_.join();
  keepServing_.reset();
  sockets_.stop();
  for (std::thread& thread : socketThreads_) thread.join();
}

// Tables are loaded before the listener starts. keepServing_ keeps run() from returning while no
// socket is open.
void RealtimeService::start() {
  hub_->loadTables();
  running_ = true;
  listener_ = std::thread([this] { listen(); });
  keepServing_.emplace(sockets_.get_executor());
  for (int i = 0; i < kSocketThreads; ++i) socketThreads_.emplace_back([this] { sockets_.run(); });
}

// Reconnects after any failure, waiting a second between tries, and stops when running_ is
// cleared.
void RealtimeService::listen() {
  using Connection = std::unique_ptr<PGconn, void (*)(PGconn*)>;
  auto pause = [this] {
    // Waits a second before connecting again, watching for the stop.
    for (int step = 0; step < 10 && running_; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  auto lastSweep = std::chrono::steady_clock::now();
  while (running_) {
    // The connection is closed by PQfinish when this loop pass ends.
    Connection connection(PQconnectdb(connectionInfo_.c_str()), &PQfinish);
    // Row changes, and schema reload notices (a newly published table).
    PGresult* listening = PQexec(connection.get(), "LISTEN qm_realtime; LISTEN pgrst");
    // Both channels must be listened to before anything is read; otherwise the loop waits and
    // reconnects.
    bool ready = PQresultStatus(listening) == PGRES_COMMAND_OK;
    PQclear(listening);
    if (!ready) {
      std::cerr << "qm-backend: realtime: cannot listen for changes: "
                << PQerrorMessage(connection.get());
      pause();
      continue;
    }
    while (running_) {
      // Polls at most 200 ms, so the stop and the expiry sweep are checked even when nothing
      // arrives.
      pollfd watched{PQsocket(connection.get()), POLLIN, 0};
      // A short wait keeps the stop prompt.
      if (poll(&watched, 1, 200) < 0 && errno != EINTR) break;
      // A failed read means the connection is lost; the outer loop reconnects.
      if (PQconsumeInput(connection.get()) != 1) break;
      std::vector<std::string> batch;
      bool reload = false;
      while (batch.size() < kNotificationBatch) {
        PGnotify* notification = PQnotifies(connection.get());
        if (!notification) break;
        // Reload notices are not part of the batch; any number of them gives one reload.
        if (std::strcmp(notification->relname, "pgrst") == 0) {
          reload = true;
        } else {
          batch.emplace_back(notification->extra);
        }
        PQfreemem(notification);
      }
      try {
        // The reload runs before delivery, so the batch's changes find a newly published table.
        if (reload) hub_->loadTables();
        if (!batch.empty()) hub_->deliverChanges(batch);
        // Channels without row changes (broadcast, presence) end on time too.
        auto now = std::chrono::steady_clock::now();
        // The sweep runs at most once a second, however often notifications arrive.
        if (now - lastSweep >= std::chrono::seconds(1)) {
          lastSweep = now;
          hub_->expireTokens();
        }
      } catch (const std::exception& failure) {
        std::cerr << "qm-backend: realtime: delivery failed: " << failure.what() << "\n";
      }
    }
    if (running_) {
      std::cerr << "qm-backend: realtime: the change listener lost its connection; changes "
                   "until it is back are not delivered\n";
      pause();
    }
  }
}

// Decodes the query by hand: pairs whose decoding fails are dropped, a name without "=" gets an
// empty value, and a later duplicate wins.
void RealtimeService::accept(beast::tcp_stream stream, http::request<http::string_body> request) {
  std::string_view target(request.target().data(), request.target().size());
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::map<std::string, std::string> parameters;
  if (question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
      std::size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      std::size_t equals = pair.find('=');
      std::string name, value;
      if (percentDecode(pair.substr(0, equals), name, true) &&
          (equals == std::string_view::npos ||
           percentDecode(pair.substr(equals + 1), value, true))) {
        parameters[name] = value;
      }
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
  }

  std::optional<RealtimeVersion> version;
  // Without vsn the socket speaks 1.0.0; any other value is refused.
  std::string vsn = parameters.count("vsn") ? parameters["vsn"] : "1.0.0";
  if (vsn == "1.0.0") version = RealtimeVersion::kV1;
  if (vsn == "2.0.0") version = RealtimeVersion::kV2;
  // The apikey query parameter wins over the apikey header.
  std::string token = parameters["apikey"];
  if (token.empty()) token = std::string(request["apikey"]);
  std::string reason;
  std::optional<Identity> identity;
  int status = 0;
  // Checks in order of path, vsn, token and its verification. Example: the right path and vsn with
  // no apikey gives 401.
  if (path != kSocketPath) {
    status = 404;
    reason = "no socket at " + std::string(path);
  } else if (!version) {
    status = 400;
    reason = "unsupported vsn \"" + vsn + "\" (1.0.0 or 2.0.0)";
  } else if (token.empty()) {
    status = 401;
    reason = "No API key found in request";
  } else if (!(identity = hub_->verify(token, reason))) {
    status = 403;
  }
  if (status != 0) {
    // Writes the JSON refusal within 10 seconds, then shuts down the sending side; the request is
    // never upgraded.
    auto refuse = [](beast::tcp_stream stream, int status, std::string reason,
                     unsigned version) -> asio::awaitable<void> {
      http::response<http::string_body> response{static_cast<http::status>(status), version};
      response.set(http::field::content_type, "application/json");
      response.body() = nlohmann::json{{"message", reason}}.dump();
      response.keep_alive(false);
      response.prepare_payload();
      beast::error_code error;
      stream.expires_after(std::chrono::seconds(10));
      co_await http::async_write(stream, response,
                                 asio::redirect_error(asio::use_awaitable, error));
      stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, error);
    };
    auto executor = stream.get_executor();
    asio::co_spawn(executor, refuse(std::move(stream), status, reason, request.version()),
                   asio::detached);
    return;
  }
  // A plain substring search of the offered subprotocols.
  bool offeredPhoenix =
      request[http::field::sec_websocket_protocol].find("phoenix") != beast::string_view::npos;
  // The connection moves to the sockets' own context (nothing is pending on it: the upgrade
  // request has been read, and a client sends no frame before the answer).
  beast::error_code error;
  // The native handle is released from the accepting context and wrapped again on sockets_, with
  // the protocol that the new socket's constructor needs.
  asio::ip::tcp protocol = stream.socket().local_endpoint(error).protocol();
  if (error) return;
  asio::ip::tcp::socket::native_handle_type handle = stream.socket().release(error);
  if (error) return;
  beast::tcp_stream moved(asio::ip::tcp::socket(sockets_, protocol, handle));
  // The socket's identity serves any join that names no access_token.
  auto session = std::make_shared<Session>(std::move(moved), *version, hub_, std::move(*identity));
  asio::co_spawn(
      session->strand(),
      [session, request = std::move(request), offeredPhoenix]() mutable {
        return session->run(session, std::move(request), offeredPhoenix);
      },
      asio::detached);
}

}  // namespace qm::backend
