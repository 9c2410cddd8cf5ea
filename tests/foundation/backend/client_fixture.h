#pragma once

// A backend client on a native runtime with virtual time, its console lines and toasts
// captured, and every request it sends recorded on the way to the real transport.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/backend/backend_client.h"
#include "foundation/backend/store_context.h"
#include "foundation/console.h"
#include "foundation/notify.h"
#include "runtime/native/native_runtime.h"
#include "shell/toast_notifier.h"
#include "ui/renderer.h"
#include "ui/widgets/toast.h"

namespace qm::testing {

// Passes every request to the real client and keeps a copy.
class RecordingHttpClient : public HttpClient {
 public:
  explicit RecordingHttpClient(HttpClient& inner) : inner_(inner) { installHttpClient(this); }
  ~RecordingHttpClient() override { installHttpClient(&inner_); }

  Task<HttpResponse> send(HttpRequest request) override {
    sent.push_back(request);
    return inner_.send(std::move(request));
  }

  // How many recorded requests went to an address containing `part`.
  std::size_t countTo(const std::string& part) const {
    std::size_t count = 0;
    for (const HttpRequest& request : sent) count += request.url.find(part) != std::string::npos;
    return count;
  }

  std::vector<HttpRequest> sent;

 private:
  HttpClient& inner_;
};

// The value of header `name` (case-insensitive) of `request`, or "".
inline std::string headerOf(const HttpRequest& request, const std::string& name) {
  HttpResponse asResponse;
  asResponse.headers = request.headers;
  return asResponse.header(name).value_or("");
}

class ClientFixture {
 public:
  explicit ClientFixture(BuildSettings settings) {
    previousSink_ = installConsoleSink(
        [this](ConsoleLevel, const std::string& text) { console.push_back(text); });
    installNotifier(shell::toasterNotifier(toaster));
    toastListening_ = toaster.listen([this] {
      if (toaster.current() && toaster.current()->id != lastToastId_) {
        lastToastId_ = toaster.current()->id;
        toasts.push_back(*toaster.current());
      }
    });
    resetBackendPageState();
    clearSuperAdminContext();
    setGlobalStoreContext(std::nullopt);
    client = std::make_unique<BackendClient>(std::move(settings), nullptr);
    installBackendClient(client.get());
  }
  ClientFixture(const ClientFixture&) = delete;
  ClientFixture& operator=(const ClientFixture&) = delete;
  ~ClientFixture() {
    installBackendClient(nullptr);
    client.reset();
    installNotifier({});
    installConsoleSink(previousSink_);
    clearSuperAdminContext();
    setGlobalStoreContext(std::nullopt);
  }

  template <class T>
  T run(Task<T> task) {
    return runtime.run(std::move(task), 20000);
  }

  // Runs the loop until `done` holds, drawing `renderer`'s pending changes before each look;
  // when it does not hold within 20 s of virtual time, reports the toasts and console lines
  // seen so far as failures and rethrows.
  void settleUntil(ui::Renderer& renderer, const std::function<bool()>& done) {
    try {
      runtime.loop.runUntil(
          [&] {
            renderer.flush();
            return done();
          },
          20000);
    } catch (const std::exception&) {
      for (const ui::Toast& toast : toasts) ADD_FAILURE() << toast.title << " " << toast.message;
      for (const std::string& line : console) ADD_FAILURE() << line;
      throw;
    }
  }

  // Whether a toast has said `words` (as its title or its message).
  bool toastShown(const std::string& words) const {
    for (const ui::Toast& toast : toasts) {
      if (toast.title == words || toast.message == words) return true;
    }
    return false;
  }

  // Console lines that start with `prefix`.
  std::vector<std::string> consoleLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : console) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  NativeRuntime runtime;
  RecordingHttpClient http{runtime.http};
  ui::Toaster toaster{runtime.loop};
  std::vector<std::string> console;
  std::vector<ui::Toast> toasts;  // every toast that appeared, in order
  std::unique_ptr<BackendClient> client;

 private:
  ConsoleSink previousSink_;
  std::uint64_t lastToastId_ = 0;
  Subscription toastListening_;
};

}  // namespace qm::testing
