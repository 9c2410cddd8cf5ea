#pragma once

#include <optional>

#include "gateway/gateway.h"
#include "gateway/rate_limit.h"
#include "gateway/settings.h"

namespace qm::backend {

// The platform's request ceilings: reads (GET, HEAD) are counted per client address, writes
// (every other method) per store. Thread-safe.
class RequestCeilings {
 public:
  explicit RequestCeilings(const Settings& settings);

  // Counts the request. Over its ceiling it answers the HTTP 429 refusal, with "Retry-After"
  // in whole seconds and the body shape of the service the path belongs to ("rate_limited"
  // as the code); otherwise nothing. The store of a write is its "x-store-context" or
  // "x-store-id" header, the store a storage object path names, or a function body's
  // `storeId`/`store_id`; a write naming no store counts against its client address.
  std::optional<HttpResponse> refusal(const HttpRequest& request);

 private:
  RateLimiter reads_;
  RateLimiter writes_;
};

}  // namespace qm::backend
