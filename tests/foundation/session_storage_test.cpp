/*
 * Checks the session storage adapter chosen by platform: none with no double present, a host store
 * file on desktop through HostDouble, and the shell's preferences on mobile through ShellDouble.
 * Each test installs the virtual loop and starts with an empty adapter cache, so the host command
 * logs show exactly which operations reach the host. The cases pin that each desktop host
 * operation loads the store first, that a write is cached before the host answers, and that host
 * failures are rethrown to the caller.
 */
#include "foundation/session_storage.h"

#include <gtest/gtest.h>

#include "foundation/bridge_doubles.h"
#include "foundation/platform.h"
#include "runtime/native/virtual_loop.h"

namespace qm {
namespace {

using testing::HostDouble;
using testing::ShellDouble;

class SessionStorageTest : public ::testing::Test {
 protected:
  SessionStorageTest() { installEventLoop(&loop); }
  ~SessionStorageTest() override { installEventLoop(nullptr); }
  // Clearing the adapter cache here keeps values cached in an earlier test from answering this
  // test's reads.
  void SetUp() override {
    installPlatformEnvironmentReader(nullptr);
    clearSessionAdapterCache();
  }
  void TearDown() override { installPlatformEnvironmentReader(nullptr); }

  template <class T>
  T run(Task<T> task) {
    return runTask(loop, std::move(task));
  }

  VirtualLoop loop;
};

TEST_F(SessionStorageTest, BrowserHasNoAdapter) {
  // With neither a host nor a shell double present nothing backs the session, so the factory
  // returns null.
  EXPECT_EQ(createSessionStorageAdapter(), nullptr);
}

TEST_F(SessionStorageTest, DesktopAdapterKeepsTheSessionInTheHostsStoreFile) {
  HostDouble host;
  installPlatformEnvironmentReader(nullptr);
  auto storage = createSessionStorageAdapter();
  ASSERT_NE(storage, nullptr);

  run(storage->setItem("qm-auth", R"({"access_token":"a"})"));
  EXPECT_EQ(host.stores["qm-session.json"]["qm-auth"], R"({"access_token":"a"})");
  // A write loads the named store file, then sets the key.
  EXPECT_EQ(host.commands(), (std::vector<std::string>{"store.load", "store.set"}));
  EXPECT_EQ(host.calls[0].arguments["name"], "qm-session.json");

  // Written values are answered from the cache without asking the host.
  EXPECT_EQ(run(storage->getItem("qm-auth")), R"({"access_token":"a"})");
  // Still two calls: the read after the write was served from the cache.
  EXPECT_EQ(host.calls.size(), 2u);

  // A removed key reads as absent: no stale cached copy survives.
  run(storage->removeItem("qm-auth"));
  EXPECT_EQ(host.stores["qm-session.json"].count("qm-auth"), 0u);
  EXPECT_EQ(run(storage->getItem("qm-auth")), std::nullopt);
  // Removal loads and deletes, and the next read goes to the host again, load then get, and finds
  // nothing.
  EXPECT_EQ(host.commands(), (std::vector<std::string>{"store.load", "store.set", "store.load",
                                                       "store.delete", "store.load", "store.get"}));
}

TEST_F(SessionStorageTest, DesktopReadsFromTheFileOnceThenFromTheCache) {
  HostDouble host;
  host.stores["qm-session.json"]["qm-auth"] = "saved before the restart";
  host.stores["qm-session.json"]["damaged"] = 42;  // not something the adapter wrote
  installPlatformEnvironmentReader(nullptr);
  auto storage = createSessionStorageAdapter();

  EXPECT_EQ(run(storage->getItem("qm-auth")), "saved before the restart");
  EXPECT_EQ(run(storage->getItem("qm-auth")), "saved before the restart");
  // One load and one get for two reads; the second read came from the cache the first one filled.
  EXPECT_EQ(host.commands(), (std::vector<std::string>{"store.load", "store.get"}));
  // A non-string value reads as absent, like a missing key.
  EXPECT_EQ(run(storage->getItem("damaged")), std::nullopt);
  EXPECT_EQ(run(storage->getItem("missing")), std::nullopt);
}

// Plain functions, so they fit the function-pointer member of Case below.
Task<void> readKey(SessionStorageAdapter* storage) { co_await storage->getItem("k"); }
Task<void> writeKey(SessionStorageAdapter* storage) { co_await storage->setItem("k", "v"); }
Task<void> removeKey(SessionStorageAdapter* storage) { co_await storage->removeItem("k"); }

TEST_F(SessionStorageTest, HostFailuresReachTheCaller) {
  struct Case {
    const char* failingCommand;
    Task<void> (*operation)(SessionStorageAdapter*);
  };
  const Case cases[] = {{"store.get", readKey},
                        {"store.set", writeKey},
                        {"store.delete", removeKey},
                        {"store.load", readKey}};
  for (const auto& [failingCommand, operation] : cases) {
    // Without this, the store.set case would leave "v" cached for key k, because the cache takes a
    // value before the host fails, and the later store.load read would be answered from the cache
    // without raising.
    clearSessionAdapterCache();
    HostDouble host;
    host.failing = {failingCommand};
    installPlatformEnvironmentReader(nullptr);
    auto storage = createSessionStorageAdapter();
    EXPECT_THROW(run(operation(storage.get())), HostCommandError) << failingCommand;
  }
}

TEST_F(SessionStorageTest, WriteIsVisibleBeforeTheHostAnswers) {
  HostDouble host;
  installPlatformEnvironmentReader(nullptr);
  auto storage = createSessionStorageAdapter();
  host.failing = {"store.set"};
  EXPECT_THROW(run(storage->setItem("qm-auth", "new")), HostCommandError);
  // The cache took the value first, as a read racing the write would see it.
  EXPECT_EQ(run(storage->getItem("qm-auth")), "new");
}

TEST_F(SessionStorageTest, MobileShellAdapterUsesThePreferences) {
  ShellDouble shell;
  installPlatformEnvironmentReader(nullptr);
  auto storage = createSessionStorageAdapter();
  ASSERT_NE(storage, nullptr);

  run(storage->setItem("qm-auth", "session"));
  EXPECT_EQ(shell.preferences["qm-auth"], "session");
  // The cache is emptied but the adapter kept, so this read has to reach the preferences.
  clearSessionAdapterCache();
  EXPECT_EQ(run(storage->getItem("qm-auth")), "session");
  run(storage->removeItem("qm-auth"));
  EXPECT_EQ(run(storage->getItem("qm-auth")), std::nullopt);
  EXPECT_EQ(shell.preferences.count("qm-auth"), 0u);

  // A failing shell command surfaces here as std::runtime_error, not the HostCommandError of the
  // desktop adapter.
  shell.failing = {"preferences.get"};
  EXPECT_THROW(run(storage->getItem("other")), std::runtime_error);
}

}  // namespace
}  // namespace qm
