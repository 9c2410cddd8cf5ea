#pragma once

#include <optional>

#include "gateway/gateway.h"
#include "gateway/jwt.h"
#include "gateway/rate_limit.h"
#include "gateway/settings.h"

namespace qm::backend {

// The platform's request ceilings. Thread-safe. Each request is counted against keys it
// cannot choose freely, so that no header value opens a fresh bucket:
// - reads (GET, HEAD) per client address;
// - sign-in and code verification (password grant, sign-up, e-mailed links, factor and
//   e-mail code verification) per client address and, where the body names one, per e-mail
//   address, on the tighter sign-in ceiling;
// - anonymous calls of log_system_error per client address, on their own ceiling;
// - other writes per signed-in person (the verified token's subject), else per client
//   address; the store a write names plays no part, so nobody spends another store's share.
class RequestCeilings {
 public:
  explicit RequestCeilings(const Settings& settings);

  // Counts the request. Over a ceiling it answers the HTTP 429 refusal, with "Retry-After"
  // in whole seconds and the body shape of the service the path belongs to ("rate_limited"
  // as the code); otherwise nothing.
  std::optional<HttpResponse> refusal(const HttpRequest& request);

 private:
  RateLimiter reads_;
  RateLimiter writes_;
  RateLimiter signIns_;
  RateLimiter anonymousReports_;
  JwtSigner signer_;
};

}  // namespace qm::backend
