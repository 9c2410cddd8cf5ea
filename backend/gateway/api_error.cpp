/*
 * Maps a PostgreSQL error code to an HTTP status by trying, in order, a requested "PTxyz" status,
 * a few exact codes, and then the code's two-character class, with 400 as the fallback. Any code
 * that is not exactly five characters gives 500.
 */
#include "gateway/api_error.h"

#include <cctype>

namespace qm::backend {

int httpStatusForSqlState(const std::string& sqlState, bool authenticated) {
  if (sqlState.size() != 5) return 500;
  // "PT418" gives 418, while "PT999" is out of range, falls through, and ends at 400.
  if (sqlState.rfind("PT", 0) == 0 && std::isdigit(static_cast<unsigned char>(sqlState[2])) &&
      std::isdigit(static_cast<unsigned char>(sqlState[3])) &&
      std::isdigit(static_cast<unsigned char>(sqlState[4]))) {
    int status = std::stoi(sqlState.substr(2));
    if (status >= 100 && status <= 599) return status;
  }
  if (sqlState == "23503" || sqlState == "23505") return 409;
  if (sqlState == "25006") return 405;
  if (sqlState == "42883" || sqlState == "42P01") return 404;
  if (sqlState == "42501") return authenticated ? 403 : 401;
  if (sqlState == "P0001") return 400;
  std::string prefix = sqlState.substr(0, 2);
  if (prefix == "08" || prefix == "53") return 503;
  if (prefix == "28" || prefix == "0L" || prefix == "0P") return 403;
  static const char* kServerErrors[] = {"40", "25", "2D", "38", "39", "3B", "54",
                                        "55", "57", "58", "F0", "HV", "P0", "XX"};
  for (const char* serverPrefix : kServerErrors) {
    if (prefix == serverPrefix) return 500;
  }
  // Any other class, such as 22 or the rest of 42, counts as a client error.
  return 400;
}

}  // namespace qm::backend
