#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/catalog.h"
#include "gateway/jwt.h"
#include "gateway/pg.h"
#include "gateway/settings.h"

namespace qm::backend {

class FunctionHost;
class RequestCeilings;
class SideServices;
class StorageService;

struct HttpRequest {
  std::string method;                          // upper case
  std::string path;                            // decoded, without the query string
  std::string query;                           // raw, after "?"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string remoteAddress;  // the client's IP address, as the connection shows it

  std::string header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static HttpResponse json(int status, const nlohmann::json& body);
};

// The caller as the request's token says.
struct Caller {
  std::string role;  // anon, authenticated or service_role
  nlohmann::json claims;
};

// The stand-in platform's HTTP surface: "rest/v1" (tables and procedures), "auth/v1",
// "storage/v1", "functions/v1" and the side services under "/svc/", behind the request
// ceilings. Thread-safe: each request takes its own database connection from the pool.
class Gateway {
 public:
  Gateway(const Settings& settings, PgPool& pool, std::string publicUrl);
  ~Gateway();

  HttpResponse handle(const HttpRequest& request);

  // The caller a request's bearer token (or, without one, its apikey) names; throws ApiError
  // 401 (PGRST301, PGRST302, PGRST303) for an apikey not signed here, a missing, forged or
  // expired token or an unknown role.
  Caller callerOf(const HttpRequest& request) const;
  Caller callerForToken(const std::string& token) const;

  const Settings& settings() const { return settings_; }
  PgPool& pool() { return pool_; }
  // The address clients reach this gateway at (links it hands out start with it).
  const std::string& publicUrl() const { return publicUrl_; }

  const JwtSigner& signer() const { return signer_; }
  // Reads the schema again (after migrations).
  void reloadCatalog();

 private:
  HttpResponse handleRest(const HttpRequest& request, const std::string& resource);
  HttpResponse handleAuth(const HttpRequest& request, const std::string& resource);

  // Auth endpoints.
  HttpResponse passwordGrant(const nlohmann::json& body);
  HttpResponse refreshGrant(const nlohmann::json& body);
  HttpResponse signUp(const nlohmann::json& body);
  HttpResponse getUser(const HttpRequest& request);
  HttpResponse updateUser(const HttpRequest& request, const nlohmann::json& body);
  HttpResponse signOut(const HttpRequest& request);
  HttpResponse enrollFactor(const HttpRequest& request, const nlohmann::json& body);
  HttpResponse challengeFactor(const HttpRequest& request, const std::string& factorId);
  HttpResponse verifyFactor(const HttpRequest& request, const std::string& factorId,
                            const nlohmann::json& body);
  HttpResponse unenrollFactor(const HttpRequest& request, const std::string& factorId);

  // The signed-in user's claims, checked against a live session; throws AuthError.
  nlohmann::json requireSession(PgConnection& connection, const HttpRequest& request);
  nlohmann::json userJson(PgConnection& connection, const std::string& userId);
  // A new access token and refresh token for the session (the refresh token is recorded).
  nlohmann::json issueSession(PgConnection& connection, const std::string& userId,
                              const std::string& sessionId);
  // The session answer for a refresh token already recorded, its access token issued at
  // `issuedAt` (the same inputs answer the same pair).
  nlohmann::json sessionAnswer(PgConnection& connection, const std::string& userId,
                               const std::string& sessionId, const std::string& refreshToken,
                               std::int64_t issuedAt);
  // Records a refresh token of the session (`parentId` the token it replaces, or empty).
  void recordRefreshToken(PgConnection& connection, const std::string& refreshToken,
                          const std::string& sessionId, const std::string& userId,
                          const std::string& parentId, std::int64_t issuedAt);

  std::shared_ptr<const Catalog> catalog() const;

  Settings settings_;
  PgPool& pool_;
  std::string publicUrl_;
  JwtSigner signer_;
  mutable std::mutex catalogMutex_;
  std::shared_ptr<const Catalog> catalog_;
  std::unique_ptr<RequestCeilings> ceilings_;
  std::unique_ptr<StorageService> storage_;
  std::unique_ptr<FunctionHost> functions_;
  std::unique_ptr<SideServices> sideServices_;
};

}  // namespace qm::backend
