// How the client treats HTTP 429: the waits are driven by a loopback server that answers the
// exact "retry-after" values the rules turn on; virtual time shows when the retry goes out.

#include <atomic>

#include <gtest/gtest.h>

#include "foundation/backend/client_fixture.h"
#include "foundation/backend/query.h"
#include "runtime/test_servers.h"

namespace qm {
namespace {

using testing::ClientFixture;
using testing::TestHttpServer;
using testing::TestReply;

// The console line expected for a reported 429; the single %s takes the request address.
constexpr const char* kRateLimitLine =
    "[rate-limit] 429 on %s — a request ceiling was hit. Reads are limited at the edge per IP; "
    "writes are limited per store. See Security_SECDEF_RPC_Exposure.md §22.";

// Replaces only the first %s, and the constant holds exactly one.
std::string rateLimitLine(const std::string& address) {
  std::string line = kRateLimitLine;
  return line.replace(line.find("%s"), 2, address);
}

// The server URL ends in a slash that is dropped so the backend base has none; the anon key is a
// placeholder with three dot-separated parts.
BuildSettings settingsFor(const TestHttpServer& server) {
  std::string base = server.url("/");
  base.pop_back();
  return parseBuildSettings(nlohmann::json{{"backendUrl", base}, {"anonKey", "a.b.c"}}.dump());
}

// Answers 429 with `retryAfter` (none when empty) to the first `limited` requests, then [].
TestHttpServer::Handler limitFirst(int limited, std::string retryAfter) {
  // The counter is shared by every copy of the handler. fetch_add returns the count before this
  // request, so with limited = 1 the first request sees 0 and gets 429 and the second sees 1 and
  // gets [].
  auto seen = std::make_shared<std::atomic<int>>(0);
  return [seen, limited, retryAfter](const testing::ReceivedRequest&) {
    TestReply reply;
    if (seen->fetch_add(1) < limited) {
      reply.status = 429;
      if (!retryAfter.empty()) reply.headers.emplace_back("retry-after", retryAfter);
      reply.body = R"({"message":"Too many requests"})";
    } else {
      reply.body = "[]";
    }
    return reply;
  };
}

// response stays empty until send finishes, which the tests poll for.
struct Outcome {
  std::optional<HttpResponse> response;
};

// Uses the client installed for the running fixture, not a handle passed in.
Task<void> sendRead(Outcome* outcome) {
  BackendRequest request(HttpRequest("GET", backendClient().restUrl("products?select=id")),
                         BodyKind::kNone);
  outcome->response = co_await backendClient().send(std::move(request));
}

struct RetryCase {
  const char* name;
  const char* retryAfter;
  std::optional<double> retryAfterMs;  // nothing: handed back at once, reported
};

// The announced wait is honoured up to 12 s (12 gives 12000 ms, 1.5 gives 1500 ms); 13 s is handed
// back at once and reported; a missing, non-numeric or zero value falls back to 1200 ms.
TEST(RateLimit, OneRetryAfterTheAnnouncedWaitOfAtMostTwelveSeconds) {
  const RetryCase cases[] = {
      {"twelve seconds", "12", 12000},
      {"thirteen seconds", "13", std::nullopt},
      {"no header", "", 1200},
      {"not a number", "soon", 1200},
      {"zero", "0", 1200},
      {"fraction", "1.5", 1500},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server(limitFirst(1, c.retryAfter));
    ClientFixture fixture(settingsFor(server));
    VirtualLoop& loop = fixture.runtime.loop;
    Outcome outcome;
    TaskScope scope;
    scope.spawn(sendRead(&outcome));
    // Stops as soon as either the answer arrived or a retry timer is waiting, with 10000 as its
    // bound.
    loop.runUntil([&] { return outcome.response || loop.pendingTimers() > 0; }, 10000);
    if (c.retryAfterMs) {
      ASSERT_FALSE(outcome.response);
      // One millisecond before the wait ends, only the first request has reached the server; the
      // last millisecond sends the retry.
      loop.advanceBy(*c.retryAfterMs - 1);
      EXPECT_EQ(server.received().size(), 1u) << "retried early";
      loop.advanceBy(1);
      loop.runUntil([&] { return outcome.response.has_value(); }, 10000);
      EXPECT_EQ(server.received().size(), 2u);
      EXPECT_EQ(outcome.response->status, 200);
      // A retry that succeeds is neither logged nor toasted.
      EXPECT_TRUE(fixture.consoleLines("[rate-limit]").empty());
      EXPECT_TRUE(fixture.toasts.empty());
    } else {
      ASSERT_TRUE(outcome.response);
      EXPECT_EQ(outcome.response->status, 429);
      EXPECT_EQ(server.received().size(), 1u);
      EXPECT_EQ(fixture.consoleLines("[rate-limit]"),
                std::vector<std::string>{rateLimitLine(fixture.client->restUrl("products"))});
      ASSERT_EQ(fixture.toasts.size(), 1u);
      EXPECT_EQ(fixture.toasts[0].kind, ui::ToastKind::kError);
      EXPECT_EQ(fixture.toasts[0].title, "Too many requests");
      EXPECT_EQ(fixture.toasts[0].message,
                "Your store sent more requests than the limit allows, so some were declined. "
                "Wait a few seconds and try again. If this keeps happening, contact support — it "
                "usually means something is retrying in the background.");
    }
  }
}

// The retry after 2000 ms also gets 429; it is returned, not retried again, and reported once.
TEST(RateLimit, ASecond429AfterTheRetryIsHandedBack) {
  TestHttpServer server(limitFirst(2, "2"));
  ClientFixture fixture(settingsFor(server));
  Outcome outcome;
  TaskScope scope;
  scope.spawn(sendRead(&outcome));
  VirtualLoop& loop = fixture.runtime.loop;
  loop.runUntil([&] { return loop.pendingTimers() > 0; }, 10000);
  loop.advanceBy(2000);
  loop.runUntil([&] { return outcome.response.has_value(); }, 10000);
  EXPECT_EQ(outcome.response->status, 429);
  EXPECT_EQ(server.received().size(), 2u);
  EXPECT_EQ(fixture.consoleLines("[rate-limit]").size(), 1u);
  EXPECT_EQ(fixture.toasts.size(), 1u);
}

// A 60 s wait exceeds the 12 s ceiling, so every request returns at once. Each report is logged,
// but a toast shown 10 s earlier suppresses the next one; 15 s after it, another toast appears.
TEST(RateLimit, ReportsTenSecondsApartLogTwiceAndToastOnce) {
  TestHttpServer server(limitFirst(100, "60"));
  ClientFixture fixture(settingsFor(server));
  Outcome first;
  fixture.run(sendRead(&first));
  fixture.runtime.loop.advanceBy(10000);
  Outcome second;
  fixture.run(sendRead(&second));
  EXPECT_EQ(fixture.consoleLines("[rate-limit]").size(), 2u);
  EXPECT_EQ(fixture.toasts.size(), 1u);

  // 15 s after the first toast the next report toasts again.
  fixture.runtime.loop.advanceBy(5000);
  Outcome third;
  fixture.run(sendRead(&third));
  EXPECT_EQ(fixture.consoleLines("[rate-limit]").size(), 3u);
  EXPECT_EQ(fixture.toasts.size(), 2u);
}

// Even with a 1 s announced wait, a form-data body is not resent: the 429 comes back after one
// request.
TEST(RateLimit, FormDataIsNotSentTwice) {
  TestHttpServer server(limitFirst(1, "1"));
  ClientFixture fixture(settingsFor(server));
  BackendRequest upload(
      HttpRequest("POST", fixture.client->restUrl("rpc/import"),
                  {{"Content-Type", "multipart/form-data; boundary=x"}},
                  "--x\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n1\r\n--x--\r\n"),
      BodyKind::kFormData);
  HttpResponse response = fixture.run(fixture.client->send(std::move(upload)));
  EXPECT_EQ(response.status, 429);
  EXPECT_EQ(server.received().size(), 1u);
}

}  // namespace
}  // namespace qm
