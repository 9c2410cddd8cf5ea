#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/gateway.h"

namespace qm::backend {

// Whether `url` may receive a session from an e-mailed link: an http(s) address on this
// machine (localhost, 127.0.0.1, [::1], NAME.localhost, the desktop host's origin) or on the
// gateway's own origin (`publicUrl`). Anything else would hand sessions to a stranger's page.
bool isAllowedRedirect(const std::string& url, const std::string& publicUrl);

// The scheme, host and port of an http(s) address ("http://host:port"), or "" when it is none.
std::string originOf(const std::string& url);

// Makes a session for a user: (connection, user id, session id) -> the session JSON.
using SessionIssuer =
    std::function<nlohmann::json(PgConnection&, const std::string&, const std::string&)>;

// GET "auth/v1/verify?token=…&type=…&redirect_to=…", opened from an e-mailed link (no key):
// spends the one-time token (recovery, magic link or sign-up confirmation), starts a session
// and redirects (303) to the address the link was made for with the session in the fragment
// (access_token, refresh_token, expires_in, expires_at, token_type, type). An unknown, used or
// expired token redirects with error="access_denied" in the fragment when the address given
// is allowed, and answers 403 otherwise.
HttpResponse openEmailLink(PgPool& pool, const HttpRequest& request, const std::string& publicUrl,
                           const SessionIssuer& issueSession);

}  // namespace qm::backend
