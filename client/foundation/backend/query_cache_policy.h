#pragma once

// How reads kept in the client's query cache age: every cached read follows this policy.

namespace qm {

struct QueryCachePolicy {
  // A read answers from the cache without asking the backend again for this long.
  double freshForMs = 5 * 60 * 1000;
  // A read nobody used for this long is dropped from the cache.
  double dropUnusedAfterMs = 30 * 60 * 1000;
  // The window regaining the focus does not read anything again.
  bool readAgainOnWindowFocus = false;
  // A failed read is tried this many more times before its error is shown.
  int retriesAfterFailure = 1;
};

inline constexpr QueryCachePolicy kQueryCachePolicy{};

}  // namespace qm
