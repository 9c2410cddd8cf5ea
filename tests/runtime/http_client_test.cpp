/*
 * Exercises the native HTTP client end to end against a local test server. Each test builds an
 * HttpRequest, runs `fetch` to completion on the fixture's NativeRuntime, and compares the
 * HttpResponse with the reply, or the server's record with what was sent. Any status, 4xx and 5xx
 * included, comes back as a response. Failures that produce no response surface as NetworkError,
 * whose message names the cause. The runtime's trusted certificates and its in-flight request
 * count are queried or changed directly by the tests.
 */
#include "runtime/native/http_client.h"

#include <string>

#include <gtest/gtest.h>

#include "runtime/native/native_runtime.h"
#include "test_servers.h"

namespace qm {
namespace {

using testing::ReceivedRequest;
using testing::TestHttpServer;
using testing::TestReply;

// A body that shows truncation, reordering and bytes lost at chunk edges.
std::string patternedBody(std::size_t size) {
  std::string body(size, '\0');
  // Byte i is (i*31 + i/256) mod 256, so the pattern does not repeat every 256 bytes. For example,
  // byte 0 is 0, byte 1 is 31 and byte 256 is 1, so a block shifted by 256 bytes shows up.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + i / 256) % 256);
  return body;
}

struct ResponseCase {
  const char* name;
  TestReply reply;
};

class HttpClientTest : public ::testing::Test {
 protected:
  NativeRuntime runtime;
};

TEST_F(HttpClientTest, DeliversStatusHeadersAndBodiesAsTheServerSentThem) {
  const std::string large = patternedBody(3 * 1024 * 1024 + 17);
  const std::vector<ResponseCase> cases = {
      {"ok", {200, {{"X-Trace", "abc"}}, "hello"}},
      {"created, empty body", {201, {}, ""}},
      {"not found is a response", {404, {{"Content-Type", "application/json"}}, R"({"e":1})"}},
      {"server error is a response", {503, {{"Retry-After", "3"}}, "busy"}},
      {"large body", {200, {}, large}},
      {"chunked, small chunks", {200, {}, patternedBody(10000), 7}},
      {"chunked, large", {200, {}, large, 65536}},
      {"binary bytes", {200, {}, std::string("\0\x01\xff\r\n", 5)}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A new server is started for each case; its handler returns that case's reply to any request.
    TestHttpServer server([&](const ReceivedRequest&) { return testCase.reply; });
    HttpResponse response = runtime.run(fetch({"GET", server.url("/items?id=eq.3")}));
    EXPECT_EQ(response.status, testCase.reply.status);
    // ok() is true only for 2xx statuses. 404 and 503 still return a response rather than
    // throwing.
    EXPECT_EQ(response.ok(), testCase.reply.status / 100 == 2);
    EXPECT_EQ(response.body.size(), testCase.reply.body.size());
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both multi-megabyte
    // bodies.
    EXPECT_TRUE(response.body == testCase.reply.body);
    for (const auto& [name, value] : testCase.reply.headers) {
      // Each header must be found by the spelling the server sent, even though stored names are
      // lowercase, as the next loop checks.
      EXPECT_EQ(response.header(name), value) << name;
    }
    for (const auto& [name, value] : response.headers) {
      EXPECT_EQ(name, ([&] {
                  std::string lower = name;
                  for (auto& c : lower) c = static_cast<char>(std::tolower(c));
                  return lower;
                }()));
    }
  }
}

TEST_F(HttpClientTest, SendsMethodTargetHeadersAndBody) {
  TestHttpServer server([](const ReceivedRequest&) { return TestReply{204}; });
  HttpRequest request;
  request.method = "PATCH";
  // The fragment must not be sent: the server sees the target without "#ignored".
  request.url = server.url("/rest/v1/products?id=eq.7#ignored");
  request.headers = {{"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"}};
  request.body = R"({"name":"Pen"})";
  HttpResponse response = runtime.run(fetch(request));
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.statusText, "No Content");

  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "PATCH");
  EXPECT_EQ(received[0].target, "/rest/v1/products?id=eq.7");
  EXPECT_EQ(received[0].header("authorization"), "Bearer t0k");
  EXPECT_EQ(received[0].header("host"), server.url("").substr(7));
  EXPECT_EQ(received[0].body, request.body);
}

TEST_F(HttpClientTest, FailuresWithoutAResponseAreNetworkErrors) {
  TestHttpServer server([](const ReceivedRequest& request) {
    TestReply reply;
    reply.hangUp = request.target == "/hang-up";
    reply.delayMs = request.target == "/slow" ? 10000 : 0;
    return reply;
  });
  struct FailureCase {
    const char* name;
    HttpRequest request;
    const char* messagePart;
  };
  // A port nothing listens on, so the connection is refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/";
  // The fifth request field is the timeout. It is 100 against the server's 10000 ms delay in the
  // timeout case, and 3000 for the unresolvable host.
  const std::vector<FailureCase> cases = {
      {"refused", {"GET", refused}, "Could not connect to 127.0.0.1"},
      {"timeout", {"GET", server.url("/slow"), {}, "", 100}, "timed out after 100 ms"},
      {"hang-up", {"GET", server.url("/hang-up")}, "Reading the response failed"},
      {"unresolvable host", {"GET", "http://no-such-host.invalid/", {}, "", 3000}, "no-such-host"},
      {"not a URL", {"GET", "localhost/items"}, "Invalid URL"},
      {"websocket URL", {"GET", "ws://127.0.0.1/"}, "Invalid URL"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    try {
      runtime.run(fetch(testCase.request));
      // Reached only when fetch returned. An exception of any other type escapes the catch and
      // fails the test.
      ADD_FAILURE() << "no error";
    } catch (const NetworkError& error) {
      EXPECT_NE(std::string(error.what()).find(testCase.messagePart), std::string::npos)
          << error.what();
    }
  }
}

TEST_F(HttpClientTest, HttpsVerifiesTheServerCertificate) {
  TestHttpServer server(
      [](const ReceivedRequest&) {
        return TestReply{200, {}, "secret"};
      },
      /*https=*/true);
  // The server's certificate is not yet trusted, so the handshake must fail.
  try {
    runtime.run(fetch(HttpRequest("GET", server.url())));
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const NetworkError& error) {
    EXPECT_NE(std::string(error.what()).find("TLS handshake"), std::string::npos) << error.what();
  }
  // Trust added to the runtime's client applies to the next request to the same URL.
  ASSERT_TRUE(runtime.http.addTrustedCertificate(server.certificatePem()));
  HttpResponse response = runtime.run(fetch(HttpRequest("GET", server.url())));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "secret");
}

TEST_F(HttpClientTest, AResponseArrivingAfterItsChainWasCancelledIsDropped) {
  TestHttpServer server([](const ReceivedRequest&) { return TestReply{200, {}, "late", 0, 50}; });
  bool finished = false;
  {
    TaskScope scope;
    // The URL and the flag are passed as coroutine parameters, which live in the coroutine frame.
    // Lambda captures would end with the temporary lambda object before the task runs.
    scope.spawn([](std::string url, bool* done) -> Task<void> {
      co_await fetch({"GET", url});
      *done = true;
    }(server.url(), &finished));
    // Runs until the request is sent and the loop has nothing ready. Leaving the block then
    // destroys the scope while the reply is still pending.
    runtime.loop.runUntilIdle();
  }
  // Waits until the late reply has been handled and the request has left the in-flight count.
  runtime.loop.runUntil([&] { return runtime.http.inFlight() == 0; }, 5000);
  // The cancelled task never resumes, even though its reply arrived.
  EXPECT_FALSE(finished);
  // The request reached the server exactly once; cancelling dropped only the response.
  EXPECT_EQ(server.received().size(), 1u);
}

}  // namespace
}  // namespace qm
