// The page runtime under node: real timers, fetch against a local server,
// promises, and the fallbacks node exercises (no document, no WebSocket, no
// localStorage). Run by page_test_server.cjs; the exit code is the verdict.

#include "runtime/page/page_runtime.h"

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include "runtime/clock.h"
#include "runtime/event_loop.h"
#include "runtime/http.h"
#include "runtime/page/js_bytes.h"
#include "runtime/storage.h"
#include "runtime/websocket.h"

namespace qm {
namespace {

// Count of failed checks, turned into the exit code at the end of runAll, so a miss is recorded
// and the remaining checks still run.
int failures = 0;

// The "ok  " label is padded to the width of "FAIL" so verdict lines line up.
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// clang-format off
EM_JS(int, qm_test_server_url, (), {
  Module.qmBytes = new TextEncoder().encode(process.env.QM_TEST_HTTP || "");
  return Module.qmBytes.length;
});
// clang-format on

std::string serverUrl(const std::string& target) {
  // qm_test_server_url encodes the QM_TEST_HTTP environment variable into Module.qmBytes and
  // returns its byte length, and page::takeParkedBytes is given that length to produce the base
  // URL. An unset variable encodes to nothing, so only the target is returned.
  return page::takeParkedBytes(qm_test_server_url()) + target;
}

Task<void> timersFireInOrderAndClearedOnesDoNot() {
  std::vector<std::string> fired;
  EventLoop& loop = eventLoop();
  loop.setTimeout(20, [&fired] { fired.push_back("late"); });
  loop.setTimeout(5, [&fired] { fired.push_back("early"); });
  // Only the returned id can clear a timer. Left in place, this 10 ms timer would have fired
  // between "early" and "late".
  TimerId cleared = loop.setTimeout(10, [&fired] { fired.push_back("cleared"); });
  loop.clearTimeout(cleared);
  // 40 ms is past the latest timer (20 ms), so every timer that is going to fire has fired before
  // the check.
  co_await sleepFor(40);
  check(fired == std::vector<std::string>{"early", "late"},
        "timers fire in order; cleared ones do not");
}

Task<void> framesComeFromATimerWithoutADocument() {
  int frames = 0;
  // Node has no document and so no animation frames. Both requested callbacks must still run
  // within the 60 ms wait.
  eventLoop().requestFrame([&frames] { ++frames; });
  eventLoop().requestFrame([&frames] { ++frames; });
  co_await sleepFor(60);
  check(frames == 2, "frames run while no animation frames come");
}

Task<void> cancellingASleepDropsItsTimer() {
  bool woke = false;
  {
    // Leaving this block destroys the scope while the 10 ms sleep is still suspended, which
    // cancels the spawned task before it can set the flag.
    TaskScope scope;
    // The flag is passed as a parameter, so it is copied into the coroutine frame. A capture would
    // live in the temporary closure, which dies at the end of this statement while the frame lives
    // on.
    scope.spawn([](bool* flag) -> Task<void> {
      co_await sleepFor(10);
      *flag = true;
    }(&woke));
  }
  // 30 ms is longer than the 10 ms the cancelled sleep asked for, so a timer left behind would
  // already have set woke.
  co_await sleepFor(30);
  check(!woke, "a cancelled sleep never wakes");
}

Task<void> promisesBridgeIntoTasks() {
  emscripten::val promiseClass = emscripten::val::global("Promise");
  emscripten::val value = co_await awaitPromise(promiseClass.call<emscripten::val>("resolve", 42));
  check(value.as<int>() == 42, "a resolved promise gives its value");
  emscripten::val plain = co_await awaitPromise(emscripten::val("not a promise"));
  check(plain.as<std::string>() == "not a promise", "a plain value passes through");
  emscripten::val error = emscripten::val::global("Error").new_(std::string("card declined"));
  // check(false) is reached only if the await returns normally. A rejection instead lands in the
  // catch, where what() must equal the JS Error's message.
  try {
    co_await awaitPromise(promiseClass.call<emscripten::val>("reject", error));
    check(false, "a rejected promise throws");
  } catch (const JsError& thrown) {
    check(std::string(thrown.what()) == "card declined", "a rejection carries the JS message");
  }
}

Task<void> fetchTalksToARealServer() {
  // The body has an embedded NUL ("a", 0, "b"), so it is built with an explicit length of 3. The
  // C-string constructor would stop after "a".
  HttpRequest post("POST", serverUrl("/echo"), {{"X-Custom", "yes"}}, std::string("a\0b", 3));
  HttpResponse echoed = co_await fetch(post);
  check(echoed.status == 201 && echoed.statusText == "Created", "status and status text");
  check(echoed.body == std::string("a\0b", 3), "request and response bodies are bytes");
  check(echoed.header("x-method") == "POST" && echoed.header("X-Seen-Header") == "yes",
        "headers go out and come back");
  // Scans every byte of every response header name. A single ASCII capital makes lowerCase false.
  bool lowerCase = true;
  for (const auto& [name, value] : echoed.headers) {
    for (char c : name) lowerCase = lowerCase && !(c >= 'A' && c <= 'Z');
  }
  check(lowerCase, "header names are lower case");

  HttpResponse binary = co_await fetch(HttpRequest("GET", serverUrl("/binary")));
  // The six bytes include NUL, 0xff and CR LF, so any text decoding or line-ending conversion
  // would change the body.
  check(binary.body == std::string("\0\x01\x02\xff\r\n", 6), "binary bodies survive");

  HttpResponse missing = co_await fetch(HttpRequest("GET", serverUrl("/missing")));
  // A 404 comes back as a normal response with ok() false; it is not thrown.
  check(missing.status == 404 && !missing.ok(), "an error status is a response");

  HttpRequest slow("GET", serverUrl("/slow"));
  // A 50 ms limit on the /slow target must fail with a NetworkError whose message names that
  // limit.
  slow.timeoutMs = 50;
  try {
    co_await fetch(slow);
    check(false, "a timed-out fetch throws");
  } catch (const NetworkError& error) {
    check(std::string(error.what()).find("timed out after 50 ms") != std::string::npos,
          std::string("a timed-out fetch is a NetworkError: ") + error.what());
  }

  try {
    // Nothing listens on port 1 of the loopback address, so the connection is refused and must
    // surface as a NetworkError rather than a response.
    co_await fetch(HttpRequest("GET", "http://127.0.0.1:1/"));
    check(false, "a refused fetch throws");
  } catch (const NetworkError& error) {
    check(true, std::string("a refused fetch is a NetworkError: ") + error.what());
  }
}

Task<void> webSocketsFailCleanlyWhereThereAreNone() {
  std::vector<std::string> events;
  WebSocketHandlers handlers;
  handlers.onError = [&events](const std::string&) { events.push_back("error"); };
  handlers.onClose = [&events](int code, const std::string&) {
    events.push_back("close " + std::to_string(code));
  };
  // The handlers are moved into the socket, so events changes only through their callbacks.
  auto socket = webSocketFactory().connect("ws://127.0.0.1:1/", {}, std::move(handlers));
  check(!socket->send("x"), "nothing is sent before the socket opens");
  co_await sleepFor(20);
  // After 20 ms the error callback must have run before the close callback, and the close code
  // must be 1006.
  check(events == std::vector<std::string>{"error", "close 1006"}, "error, then close 1006");
  check(socket->state() == SocketState::Closed, "the socket ends closed");
}

void storageWithoutABrowserIsEmptyAndRefusesWrites() {
  // Without browser storage, writes return false, reads give nullopt, and sessionStorage lists no
  // keys.
  check(!localStorage().setItem("k", "v"), "writes are refused");
  check(!localStorage().getItem("k").has_value(), "reads are empty");
  check(sessionStorage().keys().empty(), "no keys");
}

void systemServicesGiveTimeAndUuids() {
  check(epochMs() > 1.6e12, "Date.now is in epoch milliseconds");
  // Lower-case version 4 form: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string first = randomUuid();
  // A second call must differ from the first. The first is appended to the label so a failure
  // shows the bad value.
  check(std::regex_match(first, form) && first != randomUuid(), "random v4 UUIDs: " + first);
}

Task<void> runAll() {
  // The synchronous checks run first. Each coroutine is then awaited in turn, so timers from one
  // test never overlap the next.
  storageWithoutABrowserIsEmptyAndRefusesWrites();
  systemServicesGiveTimeAndUuids();
  co_await timersFireInOrderAndClearedOnesDoNot();
  co_await framesComeFromATimerWithoutADocument();
  co_await cancellingASleepDropsItsTimer();
  co_await promisesBridgeIntoTasks();
  co_await fetchTalksToARealServer();
  co_await webSocketsFailCleanlyWhereThereAreNone();
  std::printf("%d failure(s)\n", failures);
  // Ends the process even though main left the runtime alive; the exit code is 0 only when no
  // check failed.
  emscripten_force_exit(failures == 0 ? 0 : 1);
}

}  // namespace
}  // namespace qm

int main() {
  // Must run before eventLoop() or any other service is used below.
  qm::installPageRuntime();
  // Any exception that escapes a task ends the run with code 1.
  qm::setUnhandledTaskErrorHandler([](std::exception_ptr) {
    std::printf("FAIL an error escaped the test\n");
    emscripten_force_exit(1);
  });
  // Bounds the whole run: a callback that never comes fails instead of hanging.
  qm::eventLoop().setTimeout(20000, [] {
    std::printf("FAIL the run did not finish within 20 s\n");
    // Code 2 tells a timeout apart from failed checks, which exit with 1.
    emscripten_force_exit(2);
  });
  // runAll runs detached. main then returns through emscripten_exit_with_live_runtime, so timers
  // and promises keep being dispatched until runAll forces the exit.
  qm::spawnDetached(qm::runAll());
  emscripten_exit_with_live_runtime();
}
