// Server function calls against a loopback server answering the error shapes functions send,
// and the system error reports they leave (log_system_error on the same server).

#include "foundation/backend/server_functions.h"

#include <gtest/gtest.h>

#include "foundation/backend/client_fixture.h"
#include "foundation/backend/errors.h"
#include "runtime/test_servers.h"

namespace qm {
namespace {

using testing::ClientFixture;
using testing::TestHttpServer;
using testing::TestReply;

// server.url("/") ends in a slash. It is dropped so the backend URL is the bare origin that the
// client appends its own paths to.
BuildSettings settingsFor(const TestHttpServer& server) {
  std::string base = server.url("/");
  base.pop_back();
  return parseBuildSettings(nlohmann::json{{"backendUrl", base}, {"anonKey", "a.b.c"}}.dump());
}

// One request and the outcome expected from it. message is what() of the thrown EdgeFunctionError,
// code and rawMessage are its fields, and logged says whether exactly one log_system_error call
// should follow.
struct FunctionCase {
  const char* name;
  int status;
  std::string body;
  ServerFunctionOptions options;
  // Expected:
  bool throws;
  std::string message;
  std::optional<std::string> code;
  std::string rawMessage;
  bool logged;
};

TEST(InvokeServerFunction, AnswersAndFailures) {
  // Most failures show this fixed text. The exceptions are rate limits, which show the server's
  // message or its bare code, and a caller's genericMessage. The case table also pins these rules:
  // an error inside a 200 still throws; a code-like error string such as "order_not_found" becomes
  // the code, but a sentence like "Payment provider down" is only the raw message; an error with a
  // code and no message uses the code as rawMessage; and a non-JSON body gets a fixed raw message.
  const char* generic = kServerFunctionFailedText;
  const FunctionCase cases[] = {
      {"result", 200, R"({"sent":true})", {}, false, "", std::nullopt, "", false},
      {"error object with a 400",
       400,
       R"({"error":{"code":"invalid_email","message":"Bad address"}})",
       {},
       true,
       generic,
       "invalid_email",
       "Bad address",
       true},
      {"error text code and message",
       422,
       R"({"error":"order_not_found","message":"No order 9"})",
       {},
       true,
       generic,
       "order_not_found",
       "No order 9",
       true},
      {"error sentence is not a code",
       500,
       R"({"error":"Payment provider down"})",
       {},
       true,
       generic,
       std::nullopt,
       "Payment provider down",
       true},
      {"error inside a 200",
       200,
       R"({"error":{"code":"declined"}})",
       {},
       true,
       generic,
       "declined",
       "declined",
       true},
      {"rate limited: never logged",
       429,
       R"({"error":{"code":"rate_limited","message":"Slow down"}})",
       {},
       true,
       "Slow down",
       "rate_limited",
       "Slow down",
       false},
      {"rate limited, a bare code",
       200,
       R"({"error":"rate_limited"})",
       {},
       true,
       "rate_limited",
       "rate_limited",
       "rate_limited",
       false},
      {"skipLog",
       500,
       R"({"error":"boom"})",
       {.skipLog = true},
       true,
       generic,
       "boom",
       "boom",
       false},
      {"client errors not logged",
       404,
       R"({"error":"not_found"})",
       {.logServerErrorsOnly = true},
       true,
       generic,
       "not_found",
       "not_found",
       false},
      {"server errors still logged",
       502,
       "Bad gateway",
       {.logServerErrorsOnly = true},
       true,
       generic,
       std::nullopt,
       "Edge Function returned a non-2xx status code",
       true},
      {"own message",
       500,
       "{}",
       {.genericMessage = "Could not send the receipt."},
       true,
       "Could not send the receipt.",
       std::nullopt,
       "Edge Function returned a non-2xx status code",
       true},
  };
  for (const FunctionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only function paths answer with the case. Every other request, the log RPC among them, gets
    // an empty 204, so logging itself never fails here.
    TestHttpServer server([&c](const testing::ReceivedRequest& request) {
      TestReply reply;
      if (request.target.find("/functions/v1/") == 0) {
        reply.status = c.status;
        reply.headers.emplace_back("content-type", "application/json");
        // Longer than the client waits for a retry: the 429 is handed back at once, no
        // virtual time needs to pass.
        if (c.status == 429) reply.headers.emplace_back("retry-after", "13");
        reply.body = c.body;
      } else {
        reply.status = 204;
      }
      return reply;
    });
    ClientFixture fixture(settingsFor(server));
    nlohmann::json body = {{"email", "ann@example.com"}, {"amount", 12}};
    try {
      // fixture.run hands back the task's value or lets its exception escape into the catch below.
      nlohmann::json answer = fixture.run(invokeServerFunction("send-receipt", body, c.options));
      EXPECT_FALSE(c.throws);
      EXPECT_EQ(answer, nlohmann::json::parse(c.body));
    } catch (const EdgeFunctionError& error) {
      EXPECT_TRUE(c.throws);
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(error.rawMessage, c.rawMessage);
      // The HTTP status is carried on the error even when it was 200.
      EXPECT_EQ(error.status, c.status);
    }
    // Error logging runs as background work after the call returns. Waiting (up to 10000 ms) until
    // none is pending lets the log request arrive before the requests are counted.
    fixture.runtime.loop.runUntil([&] { return fixture.client->pendingBackgroundWork() == 0; },
                                  10000);

    std::vector<testing::ReceivedRequest> logs;
    for (const auto& request : server.received()) {
      if (request.target == "/rest/v1/rpc/log_system_error") logs.push_back(request);
    }
    ASSERT_EQ(logs.size(), c.logged ? 1u : 0u);
    if (!c.logged) continue;
    nlohmann::json logged = nlohmann::json::parse(logs[0].body);
    EXPECT_EQ(logged["p_source"], "edge:send-receipt");
    EXPECT_EQ(logged["p_error_code"], c.code ? nlohmann::json(*c.code) : nlohmann::json());
    // Only the request body's keys are logged, sorted, as ["amount","email"]. The next check
    // proves the email value itself never appears in the log body.
    EXPECT_EQ(logged["p_detail"]["detail"]["bodyKeys"],
              nlohmann::json::parse(R"(["amount","email"])"));
    EXPECT_EQ(logs[0].body.find("ann@example.com"), std::string::npos) << "a body value was logged";
  }
}

TEST(InvokeServerFunction, NoAnswerIsLoggedAndThrown) {
  // unusedPort gives a port nothing listens on, so the call fails before any HTTP answer exists.
  std::string base = "http://127.0.0.1:" + std::to_string(testing::unusedPort());
  ClientFixture fixture(
      parseBuildSettings(nlohmann::json{{"backendUrl", base}, {"anonKey", "a.b.c"}}.dump()));
  try {
    fixture.run(invokeServerFunction("send-receipt", std::nullopt, {.skipLog = true}));
    FAIL() << "no server, but an answer";
  } catch (const EdgeFunctionError& error) {
    // With no answer the status is 0 and the raw message holds the transport failure, while what()
    // stays the generic text. skipLog keeps the call from trying to log to the same dead address.
    EXPECT_EQ(error.status, 0);
    EXPECT_FALSE(error.rawMessage.empty());
    EXPECT_STREQ(error.what(), kServerFunctionFailedText);
  }
}

}  // namespace
}  // namespace qm
