/*
 * Tests the native WebSocket client against a local echo server. RecordingSocket connects through
 * webSocketFactory() and turns each handler call into a string event. waitForEvents then drives
 * the NativeRuntime's loop until enough events have arrived. The tests cover opening, ordered
 * echo, closing with the client's or the server's code, a server that vanishes, connections that
 * never open, and a socket destroyed from outside or from inside its own handler.
 */
#include "runtime/native/websocket.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/native/native_runtime.h"
#include "test_servers.h"

namespace qm {
namespace {

using testing::TestWebSocketServer;

// Connects and records every handler call in order.
class RecordingSocket {
 public:
  // Every handler captures this, so the events land in this object. A close becomes "close
  // <code>", with " <reason>" added only when the reason is not empty, for example "close 1006" or
  // "close 4403 token expired".
  RecordingSocket(NativeRuntime& runtime, const std::string& url,
                  std::vector<std::string> protocols = {})
      : runtime_(runtime) {
    WebSocketHandlers handlers;
    handlers.onOpen = [this] { events.push_back("open"); };
    handlers.onMessage = [this](const std::string& text) { events.push_back("message " + text); };
    handlers.onError = [this](const std::string& reason) {
      events.push_back("error");
      lastError = reason;
    };
    handlers.onClose = [this](int code, const std::string& reason) {
      events.push_back("close " + std::to_string(code) + (reason.empty() ? "" : " " + reason));
    };
    // connect returns at once; nothing is reported until the loop runs, so the state starts as
    // Connecting.
    socket = webSocketFactory().connect(url, protocols, std::move(handlers));
  }

  // Runs the loop until `count` events have arrived.
  void waitForEvents(std::size_t count) {
    // The condition is checked as the loop runs work, with 5000 ms of real time allowed.
    runtime_.loop.runUntil([&] { return events.size() >= count; }, 5000);
  }

  // Public so that tests can reset or replace the socket while the recorder, and its events, live
  // on.
  std::unique_ptr<WebSocket> socket;
  std::vector<std::string> events;
  std::string lastError;

 private:
  NativeRuntime& runtime_;
};

class WebSocketTest : public ::testing::Test {
 protected:
  // Declared before the server, so the server is destroyed first and the runtime outlives it.
  NativeRuntime runtime;
  TestWebSocketServer server;
};

TEST_F(WebSocketTest, OpensEchoesInOrderAndClosesWithTheCodeGiven) {
  // The two subprotocols reach the server as one header joined with ", ".
  RecordingSocket client(runtime, server.url("/realtime/v1/websocket?apikey=k"), {"v1", "v2"});
  EXPECT_EQ(client.socket->state(), SocketState::Connecting);
  // A send before the open event is refused and returns false.
  EXPECT_FALSE(client.socket->send("too early"));
  client.waitForEvents(1);
  EXPECT_EQ(client.socket->state(), SocketState::Open);
  EXPECT_EQ(server.lastProtocolHeader(), "v1, v2");

  EXPECT_TRUE(client.socket->send("one"));
  // A 100000-character message checks that a large payload comes back whole and between its
  // neighbours in order.
  EXPECT_TRUE(client.socket->send(std::string(100000, 'x')));
  EXPECT_TRUE(client.socket->send("three"));
  client.waitForEvents(4);
  EXPECT_EQ(client.events[1], "message one");
  EXPECT_EQ(client.events[2], "message " + std::string(100000, 'x'));
  EXPECT_EQ(client.events[3], "message three");

  // After close, the socket is Closing and refuses sends until the server's close frame arrives
  // and it becomes Closed.
  client.socket->close(4001, "signed out");
  EXPECT_EQ(client.socket->state(), SocketState::Closing);
  EXPECT_FALSE(client.socket->send("after close"));
  client.waitForEvents(5);
  // The code and reason are the server's answer; this server echoes the code only.
  EXPECT_EQ(client.events[4], "close 4001");
  EXPECT_EQ(client.socket->state(), SocketState::Closed);
}

TEST_F(WebSocketTest, ReportsTheServersCloseCodeAndReason) {
  RecordingSocket client(runtime, server.url());
  client.waitForEvents(1);
  // The server treats this text as a command and closes with code 4403 and the reason, so no echo
  // event appears.
  client.socket->send("close 4403 token expired");
  client.waitForEvents(2);
  EXPECT_EQ(client.events, (std::vector<std::string>{"open", "close 4403 token expired"}));
  EXPECT_EQ(client.socket->state(), SocketState::Closed);
}

TEST_F(WebSocketTest, AServerThatVanishesGivesAnErrorThenAnAbnormalClose) {
  RecordingSocket client(runtime, server.url());
  client.waitForEvents(1);
  // drop cuts the TCP connection without a close frame, which the client reports as an error
  // followed by close code 1006.
  client.socket->send("drop");
  client.waitForEvents(3);
  EXPECT_EQ(client.events, (std::vector<std::string>{"open", "error", "close 1006"}));
  EXPECT_EQ(client.socket->state(), SocketState::Closed);
}

// An unused port fails at connect time, while an http scheme or a non-URL fails at parsing. Each
// case still reports through the handlers, not by throwing, as error then close 1006, and each
// client is destroyed at the end of its loop pass.
TEST_F(WebSocketTest, ConnectionsThatNeverOpenGiveAnErrorThenAnAbnormalClose) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/", "Could not connect"},
      {"http://127.0.0.1/", "Invalid WebSocket URL"},
      {"not a url", "Invalid WebSocket URL"},
  };
  for (const auto& [url, messagePart] : cases) {
    SCOPED_TRACE(url);
    RecordingSocket client(runtime, url);
    client.waitForEvents(2);
    EXPECT_EQ(client.events, (std::vector<std::string>{"error", "close 1006"}));
    EXPECT_NE(client.lastError.find(messagePart), std::string::npos) << client.lastError;
    EXPECT_EQ(client.socket->state(), SocketState::Closed);
  }
}

TEST_F(WebSocketTest, ADestroyedSocketReportsNothingMore) {
  RecordingSocket client(runtime, server.url());
  client.waitForEvents(1);
  client.socket->send("late echo");
  // The echo of "late echo" may still be in flight when the socket is destroyed, but the recorder
  // lives on, so a stray handler call would show up in events.
  client.socket.reset();
  // Something posted after the socket died must find nobody: run a round trip
  // on a second socket to let the first one's traffic drain.
  RecordingSocket probe(runtime, server.url());
  probe.waitForEvents(1);
  probe.socket->send("ping");
  probe.waitForEvents(2);
  EXPECT_EQ(client.events, (std::vector<std::string>{"open"}));
}

// The assignment at the connect call replaces, and so destroys, the first socket. The new socket's
// onOpen asks the server to close, and onClose resets the very unique_ptr that owns the socket
// while that socket is calling the handler.
TEST_F(WebSocketTest, HandlersMayDestroyTheSocketFromOnClose) {
  RecordingSocket client(runtime, server.url());
  client.waitForEvents(1);
  bool closed = false;
  WebSocketHandlers handlers;
  auto* holder = &client.socket;
  handlers.onOpen = [holder] { (*holder)->send("close 1000 bye"); };
  handlers.onClose = [holder, &closed](int, const std::string&) {
    holder->reset();
    closed = true;
  };
  client.socket = webSocketFactory().connect(server.url(), {}, std::move(handlers));
  runtime.loop.runUntil([&] { return closed; }, 5000);
  EXPECT_EQ(client.socket, nullptr);
}

}  // namespace
}  // namespace qm
