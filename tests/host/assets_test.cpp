/*
 * Checks the bundled asset table against the client fixture tree under QM_HOST_FIXTURES. Every
 * regular file there must be stored under its relative path with a leading '/', and must
 * decompress byte for byte to that file. Entries must be strictly sorted, and resolve must map
 * each request to the stored entry that answers it. A parameterized suite pairs requests with the
 * paths expected to answer them, covering exact files, the .html and index.html fallbacks, query
 * stripping, percent-decoding and fallback to /index.html. respond, contentTypeForPath and a
 * hand-built table whose bytes cannot be decompressed are tested on their own.
 */
#include "core/assets.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Reads the fixture in binary mode so the bytes compare exactly with decompressed output.
std::string readFixture(const fs::path& relative) {
  std::ifstream in(fs::path(QM_HOST_FIXTURES) / "client" / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, HoldsEveryFixtureFileCompressedAndRestoresItExactly) {
  const AssetTable& table = bundledAssets();
  std::size_t files = 0;
  // Each regular file is counted and looked up, and directories are skipped; the count is compared
  // with the table size after the loop.
  for (const auto& item : fs::recursive_directory_iterator(fs::path(QM_HOST_FIXTURES) / "client")) {
    if (!item.is_regular_file()) continue;
    ++files;
    // generic_string gives '/' separators on every platform, so assets/app.css is looked up as
    // /assets/app.css, the form the table keys take.
    const std::string relative =
        fs::relative(item.path(), fs::path(QM_HOST_FIXTURES) / "client").generic_string();
    const AssetEntry* entry = table.find("/" + relative);
    ASSERT_NE(entry, nullptr) << relative;
    const std::string original = readFixture(relative);
    EXPECT_EQ(table.decompress(*entry), original) << relative;
    // Stored as brotli, not as the file itself.
    const auto stored = table.compressed(*entry);
    // Only a difference from the original is checked here, not the format of the stored bytes.
    EXPECT_NE(std::string(stored.begin(), stored.end()), original) << relative;
  }
  // Equal counts, together with every file being found and entries being unique, mean the table
  // holds no entry without a fixture behind it.
  EXPECT_EQ(table.entries().size(), files);
}

TEST(AssetTable, EntriesAreSortedAndUnique) {
  const auto entries = bundledAssets().entries();
  // Strict less-than on each neighbouring pair proves both the order and that no path appears
  // twice; a table with zero or one entry passes trivially.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].path, entries[i].path);
}

struct LookupCase {
  const char* request;
  const char* answeredBy;
};

class AssetLookup : public testing::TestWithParam<LookupCase> {};

// A null result fails at the ASSERT, which stops the test before entry->path is read.
TEST_P(AssetLookup, AnswersTheFirstStoredCandidate) {
  const AssetEntry* entry = bundledAssets().resolve(GetParam().request);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->path, GetParam().answeredBy);
}

// The cases show that a trailing slash and the empty request both reach index.html and that
// matching is case-sensitive, so /ABOUT falls back. Every dot-dot or percent-encoded escape, an
// encoded NUL, and malformed escapes such as %zz or a lone % all end at /index.html.
INSTANTIATE_TEST_SUITE_P(
    Rule, AssetLookup,
    testing::Values(
        // The file itself, then P.html, then P/index.html.
        LookupCase{"/assets/app.css", "/assets/app.css"}, LookupCase{"/about", "/about.html"},
        LookupCase{"/docs", "/docs/index.html"}, LookupCase{"/docs/", "/docs/index.html"},
        LookupCase{"/", "/index.html"}, LookupCase{"", "/index.html"},
        LookupCase{"/index.html", "/index.html"},
        LookupCase{"/assets/app.css?v=3#top", "/assets/app.css"},
        LookupCase{"/assets/with%20space.txt", "/assets/with space.txt"},
        // Client routes and missing files answer the entry document.
        LookupCase{"/sales/new", "/index.html"},
        LookupCase{"/assets/missing-0000.js", "/index.html"}, LookupCase{"/ABOUT", "/index.html"},
        // Hostile paths never leave the table.
        LookupCase{"/../etc/passwd", "/index.html"},
        LookupCase{"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
        LookupCase{"/%2E%2E%2Fetc%2Fpasswd", "/index.html"},
        LookupCase{"/assets/../../etc/passwd", "/index.html"},
        LookupCase{"/etc/passwd", "/index.html"}, LookupCase{"//etc/passwd", "/index.html"},
        LookupCase{"/proc/self/environ", "/index.html"},
        LookupCase{"file:///etc/passwd", "/index.html"},
        LookupCase{"/%00/index.html", "/index.html"}, LookupCase{"/%zz", "/index.html"},
        LookupCase{"/%", "/index.html"}));

TEST(AssetTable, RespondCarriesTheBodyAndContentTypeOfTheAnsweringFile) {
  // A client route with no file behind it answers with the entry document's body and HTML type,
  // and an empty stored file answers an empty body rather than failing.
  const AssetResponse response = bundledAssets().respond("/sales/new");
  EXPECT_EQ(response.path, "/index.html");
  EXPECT_EQ(response.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(response.body, readFixture("index.html"));
  EXPECT_EQ(bundledAssets().respond("/assets/empty.txt").body, "");
}

TEST(ContentType, ComesFromTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-1a2b3c4d.js", "text/javascript; charset=utf-8"},
      {"/assets/index.CSS", "text/css; charset=utf-8"},
      {"/site.webmanifest", "application/manifest+json"},
      {"/data.json", "application/json"},
      {"/assets/client.wasm", "application/wasm"},
      {"/favicon.svg", "image/svg+xml"},
      {"/favicon-96x96.png", "image/png"},
      {"/branding/qm-splash-landscape.jpg", "image/jpeg"},
      {"/favicon.ico", "image/x-icon"},
      {"/assets/inter-latin.woff2", "font/woff2"},
      {"/robots.txt", "text/plain; charset=utf-8"},
      {"/sitemap.xml", "application/xml"},
      {"/.well-known/apple-developer-merchantid-domain-association", "application/octet-stream"},
      {"/assets.d/noextension", "application/octet-stream"},
  };
  // The cases show that the extension match ignores case (.CSS), a dot in a directory name such as
  // assets.d does not count, and unknown or missing extensions get application/octet-stream.
  for (const auto& [path, type] : cases) EXPECT_EQ(contentTypeForPath(path), type) << path;
}

TEST(AssetTable, DamagedBytesAreReportedNotReturned) {
  static const std::uint8_t kGarbage[] = {0xff, 0xfe, 0xfd, 0xfc};
  // A one-entry table over bytes that cannot be decompressed: respond must throw instead of
  // serving them.
  const AssetEntry entries[] = {{"/index.html", 0, sizeof kGarbage, 10}};
  const AssetTable table(entries, kGarbage);
  EXPECT_THROW(table.respond("/"), std::runtime_error);
  // An empty table has nothing to fall back to, so resolve returns null and respond throws.
  const AssetTable empty({}, kGarbage);
  EXPECT_EQ(empty.resolve("/"), nullptr);
  EXPECT_THROW(empty.respond("/"), std::runtime_error);
}

}  // namespace
}  // namespace qm
