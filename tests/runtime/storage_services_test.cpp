/*
 * Tests the native services: in-memory key/value storage, installing and removing the global
 * accessors, version-4 UUIDs, the settable clock, absolute URL parsing and case-insensitive
 * response header lookup. Constructing a NativeRuntime makes localStorage(), sessionStorage(),
 * eventLoop(), epochMs() and the others resolve to its members. Once it is destroyed, those
 * accessors throw std::logic_error. Each test that uses them builds its own runtime for that
 * reason.
 */
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "runtime/native/memory_storage.h"
#include "runtime/native/native_runtime.h"
#include "runtime/native/system_services.h"
#include "runtime/native/url.h"

namespace qm {
namespace {

TEST(MemoryStorage, StoresReadsRemovesAndListsKeysInOrder) {
  MemoryStorage storage;
  // A missing key gives nullopt, while a key set to "" reads back as "", so empty values are
  // stored rather than treated as absent.
  EXPECT_EQ(storage.getItem("missing"), std::nullopt);
  EXPECT_TRUE(storage.setItem("b", "2"));
  EXPECT_TRUE(storage.setItem("a", ""));
  EXPECT_TRUE(storage.setItem("b", "two"));
  EXPECT_EQ(storage.getItem("a"), "");
  EXPECT_EQ(storage.getItem("b"), "two");
  // Keys come out in key order ("a" before "b") although "b" was set first, and overwriting "b"
  // did not add a second entry.
  EXPECT_EQ(storage.keys(), (std::vector<std::string>{"a", "b"}));
  storage.removeItem("a");
  // Removing a key that was never set is a no-op.
  storage.removeItem("never there");
  EXPECT_EQ(storage.keys(), (std::vector<std::string>{"b"}));
}

TEST(MemoryStorage, DisabledStorageReadsEmptyAndRefusesWrites) {
  MemoryStorage storage;
  storage.setItem("kept", "1");
  // Disabling hides stored items rather than deleting them: "kept" reads back once storage is
  // re-enabled. The refused "new" write was never stored.
  storage.setDisabled(true);
  EXPECT_FALSE(storage.setItem("new", "1"));
  EXPECT_EQ(storage.getItem("kept"), std::nullopt);
  EXPECT_TRUE(storage.keys().empty());
  storage.setDisabled(false);
  EXPECT_EQ(storage.getItem("kept"), "1");
  EXPECT_EQ(storage.getItem("new"), std::nullopt);
}

TEST(NativeRuntime, InstallsLocalAndSessionStorageSeparately) {
  NativeRuntime runtime;
  localStorage().setItem("k", "local");
  sessionStorage().setItem("k", "session");
  EXPECT_EQ(runtime.local.getItem("k"), "local");
  EXPECT_EQ(runtime.session.getItem("k"), "session");
}

TEST(NativeRuntime, UninstallsEverythingWhenDestroyed) {
  { NativeRuntime runtime; }
  // Each global accessor throws std::logic_error once the runtime that installed it is gone.
  EXPECT_THROW(eventLoop(), std::logic_error);
  EXPECT_THROW(httpClient(), std::logic_error);
  EXPECT_THROW(webSocketFactory(), std::logic_error);
  EXPECT_THROW(localStorage(), std::logic_error);
  EXPECT_THROW(systemServices(), std::logic_error);
}

TEST(NativeSystemServices, UuidsAreVersion4LowerCaseAndUnique) {
  NativeSystemServices services;
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  // Every one of 2000 UUIDs must match the version-4 form, and the set size proves that no two
  // repeat.
  for (int i = 0; i < 2000; ++i) {
    std::string uuid = services.randomUuid();
    ASSERT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(NativeSystemServices, TheClockIsSettableAndMovesWithVirtualTime) {
  NativeRuntime runtime;
  const double start = epochMs();
  EXPECT_GT(start, 1.6e12);  // real time at construction: after 2020
  // setEpochMs replaces real time. Advancing the virtual loop by 1500 ms then moves epochMs by
  // exactly 1500.
  runtime.services.setEpochMs(1700000000000);
  EXPECT_EQ(epochMs(), 1700000000000);
  runtime.loop.advanceBy(1500);
  EXPECT_EQ(epochMs(), 1700000001500);
}

TEST(ParseUrl, SplitsAbsoluteUrlsAndRejectsTheRest) {
  struct Case {
    const char* url;
    bool valid;
    const char* host;
    const char* port;
    const char* target;
    const char* hostHeader;
  };
  // Valid cases show the scheme matched without regard to case, a default port taken from the
  // scheme, "/" as the target when the path is empty, the fragment dropped, and an IPv6 host
  // stored without brackets. The Host header omits a port equal to the scheme default but keeps
  // any other. Rejected cases: other schemes, relative paths, an empty host, user info, ports
  // above 65535 or not numeric, and an unclosed bracket.
  const Case cases[] = {
      {"http://127.0.0.1:8080/rest/v1/x?a=1#frag", true, "127.0.0.1", "8080", "/rest/v1/x?a=1",
       "127.0.0.1:8080"},
      {"HTTPS://Example.com", true, "Example.com", "443", "/", "Example.com"},
      {"wss://h.test:443/socket", true, "h.test", "443", "/socket", "h.test"},
      {"ws://[::1]:9000?x", true, "::1", "9000", "/?x", "[::1]:9000"},
      {"http://host:80/", true, "host", "80", "/", "host"},
      {"ftp://host/", false},
      {"/relative/path", false},
      {"http://", false},
      {"http://user:pw@host/", false},
      {"http://host:99999/", false},
      {"http://host:12ab/", false},
      {"http://[::1/", false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.url);
    auto parsed = parseUrl(testCase.url);
    // ASSERT ends the whole test on a validity mismatch, since the fields of an absent result
    // cannot be read.
    ASSERT_EQ(parsed.has_value(), testCase.valid);
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, testCase.host);
    EXPECT_EQ(parsed->port, testCase.port);
    EXPECT_EQ(parsed->target, testCase.target);
    EXPECT_EQ(parsed->hostHeader(), testCase.hostHeader);
  }
}

TEST(HttpResponse, FindsTheFirstHeaderIgnoringCase) {
  HttpResponse response;
  // The duplicate "x-a" shows that header() returns the first match, and the lookups show names
  // are compared without regard to case.
  response.headers = {{"content-range", "0-9/10"}, {"x-a", "1"}, {"x-a", "2"}};
  EXPECT_EQ(response.header("Content-Range"), "0-9/10");
  EXPECT_EQ(response.header("X-A"), "1");
  EXPECT_EQ(response.header("missing"), std::nullopt);
}

}  // namespace
}  // namespace qm
