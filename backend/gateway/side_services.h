#pragma once

#include <string>

#include "gateway/gateway.h"

namespace qm::backend {

// The platform's side services, each under its own address below "/svc":
//   POST /svc/catalog-cache                             catalog resources of a store
//   POST /svc/store-info/v1/store/info/cache/refresh    store information cache refresh
//   POST /svc/platform/v1/tax/resolve, …/v1/tax/refund  the tax engine
//   GET  /svc/rates/v6/latest/CODE                      exchange rates from seeded rates
// The first three take the signed-in person's access token in "x-auth-token" (401 without a
// valid one) and read as that person, so row-level security decides what they see. Errors
// answer {"error": code, "message": text}; the rate service answers its own error shape.
class SideServices {
 public:
  explicit SideServices(Gateway& gateway);

  // `path` is the path below "/svc", starting with "/".
  HttpResponse handle(const HttpRequest& request, const std::string& path);

 private:
  HttpResponse catalogCache(const HttpRequest& request);
  HttpResponse storeInfoRefresh(const HttpRequest& request);
  HttpResponse tax(const HttpRequest& request, bool refund);
  HttpResponse exchangeRates(const HttpRequest& request, const std::string& base);

  // The caller "x-auth-token" names; throws a 401 refusal unless it is a signed-in person.
  Caller signedInCaller(const HttpRequest& request) const;
  // Checks that the caller may reach the store; throws 400 invalid_store for an id that is
  // not one, 403 not_a_member for another's or an unknown store.
  void requireMember(const HttpRequest& request, const Caller& caller, const std::string& store);

  Gateway& gateway_;
};

}  // namespace qm::backend
