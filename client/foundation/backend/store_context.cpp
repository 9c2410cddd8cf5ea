/*
 * Keeps the page's store context in one function-local static: an optional current store id and a
 * super-admin wildcard flag. The setters below change the two together so that a store id and the
 * wildcard are not both set. storeContextForRequest reads them to choose a request's header value.
 * escapeOrTerm is a separate string helper.
 */
#include "foundation/backend/store_context.h"

#include <nlohmann/json.hpp>

#include "foundation/backend/backend_client.h"

namespace qm {
namespace {

struct StoreContextState {
  std::optional<std::string> currentStoreId;
  bool wildcard = false;
};

StoreContextState& state() {
  static StoreContextState value;
  return value;
}

bool isTrimmedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

void setGlobalStoreContext(std::optional<std::string> storeId) {
  // Only a real id turns the wildcard off; passing nullopt leaves the wildcard as it was.
  if (storeId) state().wildcard = false;
  state().currentStoreId = std::move(storeId);
}

std::optional<std::string> getGlobalStoreContext() { return state().currentStoreId; }

Task<void> setSuperAdminContext() {
  try {
    nlohmann::json noArguments = nlohmann::json::object();
    co_await backendClient().rpc("set_super_admin_context", std::move(noArguments));
  } catch (...) {
    // A failed call turns the wildcard off before rethrowing, so a half-open all-stores context is
    // never kept.
    state().wildcard = false;
    throw;
  }
  state().wildcard = true;
  state().currentStoreId.reset();
}

bool isSuperAdminWildcardActive() { return state().wildcard; }

void clearSuperAdminContext() { state().wildcard = false; }

std::optional<std::string> storeContextForRequest(std::optional<std::string> requestedStoreId) {
  // The wildcard overrides even a store the request names.
  if (state().wildcard) return std::string("*");
  if (requestedStoreId && !requestedStoreId->empty()) return requestedStoreId;
  return state().currentStoreId;
}

std::string escapeOrTerm(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    // Example: "  Red, (large)* " keeps "  Red large ", which trims to "Red large".
    if (c != ',' && c != '(' && c != ')' && c != '*') kept.push_back(c);
  }
  std::size_t begin = 0;
  std::size_t end = kept.size();
  while (begin < end && isTrimmedSpace(kept[begin])) ++begin;
  while (end > begin && isTrimmedSpace(kept[end - 1])) --end;
  return kept.substr(begin, end - begin);
}

}  // namespace qm
