// The "auth/v1" endpoints: password sign-in, sign-up, rotating refresh tokens, the user,
// sign-out and the time-based second factor.

#include "gateway/api_error.h"
#include "gateway/crypto.h"
#include "gateway/email_links.h"
#include "gateway/gateway.h"
#include "gateway/qr_svg.h"
#include "gateway/query.h"

namespace qm::backend {
namespace {

// Sent in the version header that handleAuth adds to every answer it builds, errors included. The
// GET verify link returns earlier and gets no such header.
constexpr const char* kApiVersion = "2024-01-01";
// Checked by signUp and updateUser. Their weak_password messages write out the number 6 themselves
// instead of reading this constant.
constexpr std::size_t kMinimumPasswordLength = 6;
// Wrong codes one challenge takes before it is spent, and wrong codes in a row (over any
// number of challenges) before the factor locks for 15 minutes.
constexpr int kChallengeTries = 3;
// Counted in auth.mfa_factors.failed_attempts, which only a correct code resets to zero. With 3
// tries per challenge, the tenth wrong code in a row arrives on the fourth challenge.
constexpr int kFactorTries = 10;

// An auth failure, answered as {code, message} (the 2024-01-01 API shape).
struct AuthError : std::runtime_error {
  // Thrown by the endpoints and turned by handleAuth into a JSON answer with this status. extra
  // supplies further top-level fields, as the weak_password reasons do.
  AuthError(int status, std::string code, const std::string& message,
            nlohmann::json extra = nlohmann::json::object())
      : std::runtime_error(message),
        status(status),
        code(std::move(code)),
        extra(std::move(extra)) {}
  int status;
  std::string code;
  // handleAuth copies extra first and then writes code and message, so keys with those names in
  // extra are overwritten.
  nlohmann::json extra;
};

// Returns an empty string when the body is not an object, the field is absent, or its value is not
// a string, so {"email": 5} is treated like a missing email.
std::string stringField(const nlohmann::json& body, const char* name) {
  if (!body.is_object()) return "";
  auto found = body.find(name);
  return found != body.end() && found->is_string() ? found->get<std::string>() : "";
}

// With a verified second factor, the changes that could undo it (its removal, a new password
// or e-mail) need a session that passed the factor (aal2); the session row is the truth, not
// the token's claim.
void requireAal2WhenFactorVerified(PgConnection& connection, const nlohmann::json& claims,
                                   const char* message) {
  // True only when the user has a verified factor and the session's aal is not aal2. A session row
  // that no longer exists counts as aal1 through coalesce. Both claims must be strings, which
  // requireSession has already checked for both callers.
  PgResult needed = connection.exec(
      "select exists (select 1 from auth.mfa_factors where user_id::text = $1 "
      "and status = 'verified') and coalesce((select aal from auth.sessions "
      "where id::text = $2), 'aal1') <> 'aal2'",
      {claims["sub"].get<std::string>(), claims["session_id"].get<std::string>()});
  if (needed.text(0, 0) == "t") throw AuthError(403, "insufficient_aal", message);
}

bool plausibleEmail(const std::string& email) {
  std::size_t at = email.find('@');
  return email.size() <= 254 && at != std::string::npos && at > 0 &&
         email.find('.', at) != std::string::npos && email.find(' ') == std::string::npos &&
         email.back() != '.';
}

// A transaction on a pooled connection, rolled back unless committed.
class Transaction {
 public:
  // Sends BEGIN at once. Declared after the pool lease, it is destroyed first, so any ROLLBACK
  // runs before the connection goes back to the pool.
  explicit Transaction(PgConnection& connection) : connection_(connection) {
    connection_.exec("BEGIN");
  }
  // Catches PgError because a destructor that throws while another exception is unwinding the
  // stack ends the program.
  ~Transaction() {
    if (!done_) {
      try {
        connection_.exec("ROLLBACK");
      } catch (const PgError&) {
        // A broken connection is reset by the pool.
      }
    }
  }
  // done_ is set only after COMMIT returns, so a COMMIT that throws still leaves the destructor to
  // send ROLLBACK. Callers that must keep changes before refusing, such as refreshGrant and
  // verifyFactor, commit first and then throw.
  void commit() {
    connection_.exec("COMMIT");
    done_ = true;
  }

 private:
  PgConnection& connection_;
  bool done_ = false;
};

}  // namespace

// Builds the whole user object inside PostgreSQL as one JSON text and parses it. factors is
// ordered by creation time and is an empty array when there are none; identities is always empty
// and is_anonymous always false. A missing user gives a 404 AuthError.
nlohmann::json Gateway::userJson(PgConnection& connection, const std::string& userId) {
  PgResult result = connection.exec(R"SQL(
    select json_build_object(
      'id', u.id, 'aud', u.aud, 'role', u.role, 'email', u.email, 'phone', u.phone,
      'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at,
      'last_sign_in_at', u.last_sign_in_at, 'app_metadata', u.raw_app_meta_data,
      'user_metadata', u.raw_user_meta_data, 'identities', '[]'::json,
      'factors', (select coalesce(json_agg(json_build_object(
                    'id', f.id, 'friendly_name', f.friendly_name, 'factor_type', f.factor_type,
                    'status', f.status, 'created_at', f.created_at, 'updated_at', f.updated_at)
                  order by f.created_at), '[]')
                  from auth.mfa_factors f where f.user_id = u.id),
      'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)::text
    from auth.users u where u.id = $1)SQL",
                                    {userId});
  if (result.rows() == 0) throw AuthError(404, "user_not_found", "User not found");
  return nlohmann::json::parse(result.text(0, 0));
}

// Stores only the SHA-256 digest, so the token cannot be read back from the table. An empty
// parentId becomes NULL through nullif. issued_at comes from this process's clock, while
// expires_at is now() plus refreshTokenSeconds on the database clock.
void Gateway::recordRefreshToken(PgConnection& connection, const std::string& refreshToken,
                                 const std::string& sessionId, const std::string& userId,
                                 const std::string& parentId, std::int64_t issuedAt) {
  connection.exec(
      "insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_id, issued_at, "
      "expires_at) values ($1, $2, $3, nullif($4, '')::bigint, $5::bigint, "
      "now() + make_interval(secs => $6::double precision))",
      {sha256Hex(refreshToken), sessionId, userId, parentId, std::to_string(issuedAt),
       std::to_string(settings_.refreshTokenSeconds)});
}

// Starts a new refresh-token chain with no parent, for a session row the caller has already
// inserted. Without that row, sessionAnswer throws session_not_found.
nlohmann::json Gateway::issueSession(PgConnection& connection, const std::string& userId,
                                     const std::string& sessionId) {
  std::string refreshToken = randomHex(24);
  std::int64_t issuedAt = unixSecondsNow();
  recordRefreshToken(connection, refreshToken, sessionId, userId, "", issuedAt);
  return sessionAnswer(connection, userId, sessionId, refreshToken, issuedAt);
}

// The aal and amr claims are read from the session row, so a token signed after verifyFactor
// upgrades the row carries aal2. expires_in uses a fresh clock reading: with jwtExpirySeconds 3600
// and an issuedAt 4 seconds old, as on a refresh retry, expires_at is issuedAt+3600 and expires_in
// is 3596.
nlohmann::json Gateway::sessionAnswer(PgConnection& connection, const std::string& userId,
                                      const std::string& sessionId, const std::string& refreshToken,
                                      std::int64_t issuedAt) {
  PgResult session =
      connection.exec("select aal, amr::text from auth.sessions where id = $1 and user_id = $2",
                      {sessionId, userId});
  if (session.rows() == 0) throw AuthError(403, "session_not_found", "Session not found");
  nlohmann::json user = userJson(connection, userId);
  std::int64_t expiresAt = issuedAt + settings_.jwtExpirySeconds;
  nlohmann::json claims = {{"iss", publicUrl_ + "/auth/v1"},
                           {"aud", "authenticated"},
                           {"iat", issuedAt},
                           {"exp", expiresAt},
                           {"sub", userId},
                           {"email", user["email"]},
                           {"phone", user["phone"]},
                           {"app_metadata", user["app_metadata"]},
                           {"user_metadata", user["user_metadata"]},
                           {"role", user["role"]},
                           {"aal", session.text(0, 0)},
                           {"amr", nlohmann::json::parse(session.text(0, 1))},
                           {"session_id", sessionId},
                           {"is_anonymous", false}};
  return {{"access_token", signer_.sign(claims)},
          {"token_type", "bearer"},
          {"expires_in", expiresAt - unixSecondsNow()},
          {"expires_at", expiresAt},
          {"refresh_token", refreshToken},
          {"user", user}};
}

// Accepts "Bearer " or "bearer " followed by at least one character. It then needs a valid
// signature, role authenticated, string sub and session_id claims, and a session row matching
// both. Deleting that row, by sign-out or reuse detection, therefore refuses tokens that have not
// yet expired. Returns the verified claims.
nlohmann::json Gateway::requireSession(PgConnection& connection, const HttpRequest& request) {
  std::string authorization = request.header("authorization");
  if (authorization.size() < 8 || (authorization.compare(0, 7, "Bearer ") != 0 &&
                                   authorization.compare(0, 7, "bearer ") != 0)) {
    throw AuthError(401, "no_authorization", "This endpoint requires a Bearer token");
  }
  JwtSigner::Verification verified = signer_.verify(authorization.substr(7), unixSecondsNow());
  // Expired tokens get their own message; every other failed verdict shares the generic one below.
  if (verified.verdict == JwtSigner::Verdict::kExpired) {
    throw AuthError(401, "bad_jwt",
                    "invalid JWT: unable to parse or verify signature, "
                    "token has invalid claims: token is expired");
  }
  if (verified.verdict != JwtSigner::Verdict::kValid) {
    throw AuthError(401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
  }
  const nlohmann::json& claims = verified.claims;
  if (claims.value("role", "") != "authenticated" || !claims.contains("session_id") ||
      !claims["session_id"].is_string() || !claims.contains("sub") || !claims["sub"].is_string()) {
    throw AuthError(403, "bad_jwt", "The token does not belong to a signed-in user");
  }
  PgResult session =
      connection.exec("select 1 from auth.sessions where id::text = $1 and user_id::text = $2",
                      {claims["session_id"].get<std::string>(), claims["sub"].get<std::string>()});
  if (session.rows() == 0) {
    throw AuthError(403, "session_not_found",
                    "Session from session_id claim in JWT does not exist");
  }
  return claims;
}

HttpResponse Gateway::handleAuth(const HttpRequest& request, const std::string& resource) {
  // E-mailed links are opened by a browser, without a key.
  if (resource == "verify" && request.method == "GET") {
    return openEmailLink(
        pool_, request, publicUrl_,
        [this](PgConnection& connection, const std::string& userId, const std::string& sessionId) {
          return issueSession(connection, userId, sessionId);
        });
  }
  HttpResponse response;
  try {
    // Every call carries a valid key of this platform (the anonymous key at least).
    std::string apiKey = request.header("apikey");
    std::string authorization = request.header("authorization");
    // Either header lets the request past this point. Only a present apikey is verified here; the
    // Authorization header is checked later, and only by endpoints that call requireSession.
    if (apiKey.empty() && authorization.empty()) {
      throw AuthError(401, "no_authorization", "No API key found in request");
    }
    if (!apiKey.empty() &&
        signer_.verify(apiKey, unixSecondsNow()).verdict != JwtSigner::Verdict::kValid) {
      throw AuthError(401, "bad_jwt", "Invalid API key");
    }
    nlohmann::json body = nlohmann::json::object();
    if (!request.body.empty()) {
      // With exceptions turned off, the parser returns a discarded value instead of throwing.
      // Valid JSON that is not an object, such as [1], is refused as well.
      body = nlohmann::json::parse(request.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        throw AuthError(400, "validation_failed", "Could not parse request body as JSON");
      }
    }
    const std::string& method = request.method;
    std::string grantType;
    // If grant_type appears more than once, the last value wins.
    for (const auto& [key, value] : splitQueryString(request.query)) {
      if (key == "grant_type") grantType = value;
    }
    if (resource == "token" && method == "POST") {
      if (grantType == "password") {
        response = passwordGrant(body);
      } else if (grantType == "refresh_token") {
        response = refreshGrant(body);
      } else {
        throw AuthError(400, "validation_failed", "unsupported_grant_type");
      }
    } else if (resource == "signup" && method == "POST") {
      response = signUp(body);
    } else if (resource == "user" && method == "GET") {
      response = getUser(request);
    } else if (resource == "user" && method == "PUT") {
      response = updateUser(request, body);
    } else if (resource == "logout" && method == "POST") {
      response = signOut(request);
    } else if (resource == "factors" && method == "POST") {
      response = enrollFactor(request, body);
    } else if (resource.rfind("factors/", 0) == 0) {
      // For "factors/abc/challenge", factorId is "abc" and action is "challenge". For
      // "factors/abc", action is empty, which only DELETE accepts. "factors/abc/verify/x" gives
      // action "verify/x" and a 404.
      std::string rest = resource.substr(8);
      std::size_t slash = rest.find('/');
      std::string factorId = rest.substr(0, slash);
      std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
      if (action == "challenge" && method == "POST") {
        response = challengeFactor(request, factorId);
      } else if (action == "verify" && method == "POST") {
        response = verifyFactor(request, factorId, body);
      } else if (action.empty() && method == "DELETE") {
        response = unenrollFactor(request, factorId);
      } else {
        throw AuthError(404, "not_found", "Not found");
      }
    } else if ((resource == "health" || resource == "settings") && method == "GET") {
      response = HttpResponse::json(
          200, {{"name", "auth"}, {"external", {{"email", true}}}, {"mailer_autoconfirm", true}});
    } else {
      throw AuthError(404, "not_found", "Not found");
    }
  } catch (const AuthError& error) {
    nlohmann::json body = error.extra;
    body["code"] = error.code;
    body["message"] = error.what();
    response = HttpResponse::json(error.status, body);
  } catch (const PgError& error) {
    // Database errors use the signed-in mapping, then any status below 500 becomes a plain 400. A
    // 23505 unique violation maps to 409 but is answered 400 validation_failed, while a 53xxx
    // error keeps its 503.
    int status = httpStatusForSqlState(error.sqlState, true);
    response =
        HttpResponse::json(status >= 500 ? status : 400,
                           {{"code", status >= 500 ? "unexpected_failure" : "validation_failed"},
                            {"message", error.what()}});
  }
  // Added after both catch blocks so error answers carry it too. Other exception types skip this
  // line and leave handleAuth.
  response.headers.emplace_back("X-Supabase-Api-Version", kApiVersion);
  return response;
}

// The email is matched case-insensitively, and the password is checked inside PostgreSQL by crypt,
// with the stored hash serving as its own salt. The session row, sign-in time and refresh token
// are written in one transaction, so a failure in issueSession leaves none of them.
HttpResponse Gateway::passwordGrant(const nlohmann::json& body) {
  std::string email = stringField(body, "email");
  std::string password = stringField(body, "password");
  if (email.empty() || password.empty()) {
    throw AuthError(400, "validation_failed", "missing email or phone");
  }
  PgPool::Lease connection = pool_.acquire();
  Transaction transaction(*connection);
  PgResult found = connection->exec(
      "select id, encrypted_password = extensions.crypt($2, encrypted_password) from auth.users "
      "where lower(email) = lower($1)",
      {email, password});
  if (found.rows() == 0) {
    // The same slow hash either way, so timing does not tell which emails exist.
    connection->exec("select extensions.crypt($1, extensions.gen_salt('bf', 10))", {password});
    throw AuthError(400, "invalid_credentials", "Invalid login credentials");
  }
  // Any value other than "t", including a NULL comparison for a user with no stored password, gets
  // the same message as an unknown email.
  if (found.text(0, 1) != "t")
    throw AuthError(400, "invalid_credentials", "Invalid login credentials");
  std::string userId = found.text(0, 0);
  // Stored in the amr entry as Unix seconds cast to bigint.
  std::string now = std::to_string(unixSecondsNow());
  PgResult session = connection->exec(
      "insert into auth.sessions (user_id, aal, amr) values ($1, 'aal1', "
      "jsonb_build_array(jsonb_build_object('method', 'password', 'timestamp', $2::bigint))) "
      "returning id",
      {userId, now});
  connection->exec("update auth.users set last_sign_in_at = now() where id = $1", {userId});
  nlohmann::json answer = issueSession(*connection, userId, session.text(0, 0));
  transaction.commit();
  return HttpResponse::json(200, answer);
}

// Finds the token by digest and locks its row, then takes one of four paths. An expired token is
// refused. A token revoked longer ago than the window ends its session. A token revoked within the
// window answers its recorded successor again. An unused token is revoked and replaced by its
// successor.
HttpResponse Gateway::refreshGrant(const nlohmann::json& body) {
  // A used token answers its successor again within this window: two tabs (or a retry after a
  // lost answer) refreshing with the same token both stay signed in.
  constexpr int kReuseWindowSeconds = 10;
  std::string token = stringField(body, "refresh_token");
  if (token.empty()) throw AuthError(400, "validation_failed", "refresh_token is required");
  PgPool::Lease connection = pool_.acquire();
  Transaction transaction(*connection);
  // The row lock makes simultaneous refreshes with one token take turns.
  PgResult found = connection->exec(
      "select id, session_id, user_id, revoked_at is not null, "
      "revoked_at > now() - make_interval(secs => $2::double precision), expires_at <= now() "
      "from auth.refresh_tokens where token_hash = $1 for update",
      {sha256Hex(token), std::to_string(kReuseWindowSeconds)});
  if (found.rows() == 0) {
    throw AuthError(400, "refresh_token_not_found",
                    "Invalid Refresh Token: Refresh Token Not Found");
  }
  std::string tokenId = found.text(0, 0);
  std::string sessionId = found.text(0, 1);
  std::string userId = found.text(0, 2);
  bool used = found.text(0, 3) == "t";
  bool insideWindow = found.text(0, 4) == "t";
  // Expiry is checked before reuse, so an expired token is refused without ending its session,
  // even if it was already used.
  if (found.text(0, 5) == "t") {
    throw AuthError(400, "session_expired", "Invalid Refresh Token: Refresh Token Expired");
  }
  // The successor is derived from the token with the secret, so a retry can answer it again
  // although only digests are kept.
  std::string successor =
      base64UrlEncode(hmacSha256(settings_.jwtSecret, "refresh-token-successor:" + token));
  if (used && !insideWindow) {
    // A token used again after the window was copied: end the session for everyone holding it.
    connection->exec("delete from auth.sessions where id = $1", {sessionId});
    transaction.commit();
    throw AuthError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
  }
  nlohmann::json answer;
  if (used) {
    // Finds the child row recorded when this token was first rotated. Its issued_at makes the
    // repeated answer's iat and exp match the first answer's.
    PgResult issued = connection->exec(
        "select issued_at from auth.refresh_tokens where parent_id = $1::bigint", {tokenId});
    // A token revoked without a recorded child is refused as already used.
    if (issued.rows() == 0) {
      throw AuthError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    answer =
        sessionAnswer(*connection, userId, sessionId, successor, std::stoll(issued.text(0, 0)));
  } else {
    std::int64_t issuedAt = unixSecondsNow();
    // Revoking, recording the successor and signing all commit together, so a failure anywhere
    // leaves the old token unrevoked instead of half-rotated.
    connection->exec(
        "update auth.refresh_tokens set revoked = true, revoked_at = now() where id = $1::bigint",
        {tokenId});
    recordRefreshToken(*connection, successor, sessionId, userId, tokenId, issuedAt);
    answer = sessionAnswer(*connection, userId, sessionId, successor, issuedAt);
    // Only a real rotation touches the session's updated_at; a repeated answer inside the window
    // does not.
    connection->exec("update auth.sessions set updated_at = now() where id = $1", {sessionId});
  }
  transaction.commit();
  return HttpResponse::json(200, answer);
}

// Both checks run before a connection is taken. The email is stored lowercased and compared
// case-insensitively, and the password is hashed by crypt with a bcrypt salt of cost 10. The user
// is signed in at once with a new aal1 session and tokens, all in one transaction.
HttpResponse Gateway::signUp(const nlohmann::json& body) {
  std::string email = stringField(body, "email");
  std::string password = stringField(body, "password");
  if (!plausibleEmail(email)) {
    throw AuthError(400, "validation_failed", "Unable to validate email address: invalid format");
  }
  if (password.size() < kMinimumPasswordLength) {
    throw AuthError(422, "weak_password", "Password should be at least 6 characters.",
                    {{"weak_password", {{"reasons", {"length"}}}}});
  }
  // Metadata is kept only when data is an object, so {"data": [1]} stores {}.
  nlohmann::json data =
      body.contains("data") && body["data"].is_object() ? body["data"] : nlohmann::json::object();
  PgPool::Lease connection = pool_.acquire();
  Transaction transaction(*connection);
  PgResult exists =
      connection->exec("select 1 from auth.users where lower(email) = lower($1)", {email});
  if (exists.rows() > 0) throw AuthError(422, "user_already_exists", "User already registered");
  PgResult created = connection->exec(
      "insert into auth.users (email, encrypted_password, raw_user_meta_data, last_sign_in_at) "
      "values (lower($1), extensions.crypt($2, extensions.gen_salt('bf', 10)), $3::jsonb, now()) "
      "returning id",
      {email, password, data.dump()});
  std::string userId = created.text(0, 0);
  PgResult session = connection->exec(
      "insert into auth.sessions (user_id, aal, amr) values ($1, 'aal1', "
      "jsonb_build_array(jsonb_build_object('method', 'password', 'timestamp', $2::bigint))) "
      "returning id",
      {userId, std::to_string(unixSecondsNow())});
  nlohmann::json answer = issueSession(*connection, userId, session.text(0, 0));
  transaction.commit();
  return HttpResponse::json(200, answer);
}

HttpResponse Gateway::getUser(const HttpRequest& request) {
  PgPool::Lease connection = pool_.acquire();
  nlohmann::json claims = requireSession(*connection, request);
  return HttpResponse::json(200, userJson(*connection, claims["sub"].get<std::string>()));
}

// The aal2 check fires whenever the body has a password or email key, whatever its value. Changes
// run in the order password, email, data inside one transaction, so a refused email after a new
// password rolls the password back too. A non-string password reads as empty and is refused as
// weak.
HttpResponse Gateway::updateUser(const HttpRequest& request, const nlohmann::json& body) {
  PgPool::Lease connection = pool_.acquire();
  Transaction transaction(*connection);
  nlohmann::json claims = requireSession(*connection, request);
  std::string userId = claims["sub"].get<std::string>();
  if (body.contains("password") || body.contains("email")) {
    requireAal2WhenFactorVerified(
        *connection, claims,
        "AAL2 session is required to update email or password when MFA is enabled.");
  }
  if (body.contains("password")) {
    std::string password = stringField(body, "password");
    if (password.size() < kMinimumPasswordLength) {
      throw AuthError(422, "weak_password", "Password should be at least 6 characters.",
                      {{"weak_password", {{"reasons", {"length"}}}}});
    }
    connection->exec(
        "update auth.users set encrypted_password = extensions.crypt($2, extensions.gen_salt('bf', "
        "10)), "
        "updated_at = now() where id = $1",
        {userId, password});
  }
  if (body.contains("email")) {
    std::string email = stringField(body, "email");
    if (!plausibleEmail(email)) {
      throw AuthError(400, "validation_failed", "Unable to validate email address: invalid format");
    }
    PgResult taken = connection->exec(
        "select 1 from auth.users where lower(email) = lower($1) and id <> $2", {email, userId});
    if (taken.rows() > 0) {
      throw AuthError(422, "email_exists",
                      "A user with this email address has already been registered");
    }
    connection->exec("update auth.users set email = lower($2), updated_at = now() where id = $1",
                     {userId, email});
  }
  if (body.contains("data") && body["data"].is_object()) {
    // jsonb || merges top-level keys only: stored {"a": {"x": 1}} with data {"a": {"y": 2}}
    // becomes {"a": {"y": 2}}.
    connection->exec(
        "update auth.users set raw_user_meta_data = raw_user_meta_data || $2::jsonb, "
        "updated_at = now() where id = $1",
        {userId, body["data"].dump()});
  }
  nlohmann::json user = userJson(*connection, userId);
  transaction.commit();
  return HttpResponse::json(200, user);
}

// The scope is validated before the session is checked; it defaults to global, and the last value
// wins when repeated. Each scope is a single delete of session rows, after which requireSession
// refuses the deleted sessions' tokens. Answers 204 with no body.
HttpResponse Gateway::signOut(const HttpRequest& request) {
  std::string scope = "global";
  for (const auto& [key, value] : splitQueryString(request.query)) {
    if (key == "scope") scope = value;
  }
  if (scope != "global" && scope != "local" && scope != "others") {
    throw AuthError(400, "validation_failed", "scope must be global, local or others");
  }
  PgPool::Lease connection = pool_.acquire();
  nlohmann::json claims = requireSession(*connection, request);
  std::string userId = claims["sub"].get<std::string>();
  std::string sessionId = claims["session_id"].get<std::string>();
  if (scope == "global") {
    connection->exec("delete from auth.sessions where user_id = $1", {userId});
  } else if (scope == "local") {
    connection->exec("delete from auth.sessions where id = $1", {sessionId});
  } else {
    connection->exec("delete from auth.sessions where user_id = $1 and id <> $2",
                     {userId, sessionId});
  }
  HttpResponse response;
  response.status = 204;
  return response;
}

// Needs only a signed-in session, not aal2. The secret is 20 random bytes in base32, which makes
// 32 characters with no padding. The answer carries it with an otpauth URI and that URI as an SVG
// QR code. A missing email claim leaves the label as "issuer:".
HttpResponse Gateway::enrollFactor(const HttpRequest& request, const nlohmann::json& body) {
  std::string type = stringField(body, "factor_type");
  if (type != "totp") {
    throw AuthError(422, "validation_failed", "factor_type must be totp");
  }
  PgPool::Lease connection = pool_.acquire();
  nlohmann::json claims = requireSession(*connection, request);
  std::string userId = claims["sub"].get<std::string>();
  std::string friendlyName = stringField(body, "friendly_name");
  std::string issuer = stringField(body, "issuer");
  if (issuer.empty()) issuer = "Quillmart";
  std::string secret = base32Encode(randomBytes(20));
  PgResult factor = connection->exec(
      "insert into auth.mfa_factors (user_id, friendly_name, secret) values ($1, nullif($2, ''), "
      "$3) returning id",
      {userId, friendlyName, secret});
  std::string email = claims.value("email", "");
  std::string uri =
      "otpauth://totp/" + issuer + ":" + email + "?secret=" + secret + "&issuer=" + issuer;
  return HttpResponse::json(
      200, {{"id", factor.text(0, 0)},
            {"type", "totp"},
            {"friendly_name", friendlyName},
            {"totp", {{"qr_code", qrCodeSvg(uri)}, {"secret", secret}, {"uri", uri}}}});
}

// Checks that the factor belongs to the caller, then inserts a challenge whose expiry the database
// sets. expires_at is returned as whole Unix seconds. The factor's lock is not checked here but in
// verifyFactor.
HttpResponse Gateway::challengeFactor(const HttpRequest& request, const std::string& factorId) {
  PgPool::Lease connection = pool_.acquire();
  nlohmann::json claims = requireSession(*connection, request);
  PgResult factor =
      connection->exec("select 1 from auth.mfa_factors where id::text = $1 and user_id::text = $2",
                       {factorId, claims["sub"].get<std::string>()});
  if (factor.rows() == 0) throw AuthError(404, "mfa_factor_not_found", "Factor not found");
  PgResult challenge = connection->exec(
      "insert into auth.mfa_challenges (factor_id) values ($1::uuid) "
      "returning id, extract(epoch from expires_at)::bigint",
      {factorId});
  return HttpResponse::json(200, {{"id", challenge.text(0, 0)},
                                  {"type", "totp"},
                                  {"expires_at", std::stoll(challenge.text(0, 1))}});
}

// Locks the factor row FOR UPDATE, so simultaneous attempts on one factor count their failures one
// after another. A locked factor is refused before the challenge or code is looked at. The
// challenge must belong to this factor and not be verified yet; an expired or spent one gets 422.
HttpResponse Gateway::verifyFactor(const HttpRequest& request, const std::string& factorId,
                                   const nlohmann::json& body) {
  std::string challengeId = stringField(body, "challenge_id");
  std::string code = stringField(body, "code");
  PgPool::Lease connection = pool_.acquire();
  Transaction transaction(*connection);
  nlohmann::json claims = requireSession(*connection, request);
  std::string userId = claims["sub"].get<std::string>();
  PgResult factor = connection->exec(
      "select secret, coalesce(locked_until > now(), false) from auth.mfa_factors "
      "where id::text = $1 and user_id::text = $2 for update",
      {factorId, userId});
  if (factor.rows() == 0) throw AuthError(404, "mfa_factor_not_found", "Factor not found");
  if (factor.text(0, 1) == "t") {
    throw AuthError(429, "too_many_attempts",
                    "Too many wrong codes for this factor, try again in a few minutes.");
  }
  PgResult challenge = connection->exec(
      "select expires_at > now() and spent_at is null from auth.mfa_challenges "
      "where id::text = $1 and factor_id::text = $2 and verified_at is null",
      {challengeId, factorId});
  if (challenge.rows() == 0) {
    throw AuthError(404, "mfa_factor_not_found", "Challenge not found");
  }
  if (challenge.text(0, 0) != "t") {
    throw AuthError(422, "mfa_challenge_expired",
                    "MFA challenge has expired, verify against "
                    "another challenge or create a new challenge.");
  }
  std::string secret;
  if (!base32Decode(factor.text(0, 0), secret)) {
    throw AuthError(500, "unexpected_failure", "The factor's secret is damaged");
  }
  // Uses 30-second TOTP steps and accepts the previous, current and next step. At Unix time
  // 1000000020 the step is 33333334, so codes for steps 33333333 to 33333335 pass.
  std::uint64_t step = static_cast<std::uint64_t>(unixSecondsNow()) / 30;
  bool matches = false;
  for (std::uint64_t candidate : {step - 1, step, step + 1}) {
    matches = matches || constantTimeEqual(totpCode(secret, candidate), code);
  }
  if (!matches) {
    // The wrong try is kept (committed) before the refusal: the challenge is spent after
    // kChallengeTries, and the factor locks after kFactorTries in a row.
    connection->exec(
        "update auth.mfa_challenges set failed_attempts = failed_attempts + 1, "
        "spent_at = case when failed_attempts + 1 >= $2 then now() end where id::text = $1",
        {challengeId, std::to_string(kChallengeTries)});
    // A CASE without ELSE gives NULL, so the lock is set only when the count reaches kFactorTries.
    // The count is not cleared when the lock ends, so after a lock expires the next wrong code
    // locks the factor again at once.
    connection->exec(
        "update auth.mfa_factors set failed_attempts = failed_attempts + 1, "
        "locked_until = case when failed_attempts + 1 >= $2 "
        "then now() + interval '15 minutes' end where id::text = $1",
        {factorId, std::to_string(kFactorTries)});
    transaction.commit();
    throw AuthError(422, "mfa_verification_failed", "Invalid TOTP code entered");
  }
  // A correct code clears the wrong-try count and any lock.
  connection->exec(
      "update auth.mfa_factors set failed_attempts = 0, locked_until = null where id::text = $1",
      {factorId});
  std::string sessionId = claims["session_id"].get<std::string>();
  connection->exec("update auth.mfa_challenges set verified_at = now() where id::text = $1",
                   {challengeId});
  connection->exec(
      "update auth.mfa_factors set status = 'verified', updated_at = now() where id::text = $1",
      {factorId});
  // Raises the session to aal2 and appends a totp entry to amr. issueSession then reads this row,
  // so the new access token carries both, alongside a fresh refresh token.
  connection->exec(
      "update auth.sessions set aal = 'aal2', updated_at = now(), amr = amr || "
      "jsonb_build_array(jsonb_build_object('method', 'totp', 'timestamp', $2::bigint)) "
      "where id::text = $1",
      {sessionId, std::to_string(unixSecondsNow())});
  nlohmann::json answer = issueSession(*connection, userId, sessionId);
  transaction.commit();
  return HttpResponse::json(200, answer);
}

// An unverified factor is removed without aal2; a verified one needs an aal2 session. The check
// and the delete run outside a transaction, so the delete repeats the owner condition and answers
// 404 if the row disappeared in between.
HttpResponse Gateway::unenrollFactor(const HttpRequest& request, const std::string& factorId) {
  PgPool::Lease connection = pool_.acquire();
  nlohmann::json claims = requireSession(*connection, request);
  PgResult factor = connection->exec(
      "select status from auth.mfa_factors where id::text = $1 and user_id::text = $2",
      {factorId, claims["sub"].get<std::string>()});
  if (factor.rows() == 0) throw AuthError(404, "mfa_factor_not_found", "Factor not found");
  if (factor.text(0, 0) == "verified") {
    requireAal2WhenFactorVerified(*connection, claims, "AAL2 required to unenroll verified factor");
  }
  PgResult removed = connection->exec(
      "delete from auth.mfa_factors where id::text = $1 and user_id::text = $2 returning id",
      {factorId, claims["sub"].get<std::string>()});
  if (removed.rows() == 0) throw AuthError(404, "mfa_factor_not_found", "Factor not found");
  return HttpResponse::json(200, {{"id", removed.text(0, 0)}});
}

}  // namespace qm::backend
