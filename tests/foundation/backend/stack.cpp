/*
 * Connects the client tests to the running test backend. fromEnvironment parses the KEY=value file
 * that QM_TEST_STACK names into values, and the other methods read their URL, keys and cluster
 * name from that map, throwing std::out_of_range from at() when a key is absent. settings derives
 * every service URL from the one base URL. signToken builds an HS256 JWT with the stack's secret,
 * and superuserSql pipes SQL through the source tree's pg-cluster psql script. PlatformAdmin uses
 * superuserSql to grant platform administration on construction and revoke it on destruction.
 */
#include "foundation/backend/stack.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace qm::testing {
namespace {

// Unpadded base64url, as JWT segments need it. Three bytes become four characters; a trailing one
// byte becomes two characters and a trailing two bytes become three, with no '=' added.
std::string base64Url(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::size_t i = 0;
  // Only whole 3-byte groups are packed here, as one 24-bit value cut into four 6-bit indexes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) text.push_back(kAlphabet[(value >> shift) & 63]);
  }
  // rest is 0, 1 or 2 bytes left after the whole groups. Missing low bytes are treated as zero,
  // and only the characters those bytes reach are written.
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text.push_back(kAlphabet[(value >> 18) & 63]);
    text.push_back(kAlphabet[(value >> 12) & 63]);
    if (rest == 2) text.push_back(kAlphabet[(value >> 6) & 63]);
  }
  return text;
}

}  // namespace

TestStack TestStack::fromEnvironment() {
  const char* path = std::getenv("QM_TEST_STACK");
  if (path == nullptr) throw std::runtime_error("QM_TEST_STACK must name a running test stack");
  std::ifstream file(path);
  if (!file) throw std::runtime_error(std::string("cannot read ") + path);
  TestStack stack;
  std::string line;
  while (std::getline(file, line)) {
    std::size_t equals = line.find('=');
    // Each line is split at its first '=', so a value may itself contain '='. Lines without '='
    // are skipped, and a repeated key keeps its last value.
    if (equals != std::string::npos) stack.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return stack;
}

BuildSettings TestStack::settings() const {
  // Every service address is a fixed path under the one stack URL, e.g. "<url>/svc/rates" for
  // exchange rates.
  nlohmann::json json = {{"backendUrl", url()},
                         {"anonKey", anonKey()},
                         {"catalogCacheUrl", url() + "/svc/catalog-cache"},
                         {"storeInfoCacheUrl", url() + "/svc/store-info"},
                         {"platformApiUrl", url() + "/svc/platform"},
                         {"exchangeRateUrl", url() + "/svc/rates"},
                         {"appIdentifier", "com.quillmart.desktop"}};
  return parseBuildSettings(json.dump());
}

std::string TestStack::signToken(const nlohmann::json& claims) const {
  // The signing input is the base64url header and the base64url claims joined by '.'. The token is
  // that input, another '.', and the base64url HMAC-SHA256 of it.
  std::string input = base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(claims.dump());
  const std::string& secret = values.at("QM_JWT_SECRET");
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  // length receives the MAC size (32 bytes for SHA-256), and only that many bytes of the buffer
  // are encoded.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac.data(), &length);
  return input + "." + base64Url(std::string(reinterpret_cast<char*>(mac.data()), length));
}

std::string TestStack::superuserSql(const std::string& sql) const {
  // psql's -A and -t give unaligned output without headers, so a single value comes back as bare
  // text. The SQL sits inside double quotes in a shell command line.
  std::string command = std::string(QM_SOURCE_DIR) + "/backend/scripts/pg-cluster psql '" +
                        values.at("QM_TEST_CLUSTER") + "' -At -c \"" + sql + "\"";
  // pclose is the deleter, so the child process is waited for however this function leaves.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run pg-cluster psql");
  std::string output;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) output += buffer.data();
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Holds a reference to stack, so the TestStack must outlive this object. The grant is made at once
// on construction.
PlatformAdmin::PlatformAdmin(const TestStack& stack, std::string userId)
    : stack_(stack), userId_(std::move(userId)) {
  stack_.superuserSql("insert into public.platform_admins (user_id) values ('" + userId_ + "')");
}

// Removes the grant row again, so later tests on the shared stack see the person without platform
// rights.
PlatformAdmin::~PlatformAdmin() {
  stack_.superuserSql("delete from public.platform_admins where user_id = '" + userId_ + "'");
}

}  // namespace qm::testing
