/*
 * Serves file storage over HTTP. Buckets and objects are rows in storage.buckets and
 * storage.objects, and each object's bytes sit in a file in the storage folder, named by the row's
 * version id. handle matches a resource path and method to one operation and turns every
 * StorageError, ApiError or PgError into a {statusCode, error, message} answer. Most operations
 * run their SQL through runAsCaller as the request's caller, so the database decides what that
 * caller may touch. Public and signed downloads check access themselves and then query as the
 * service role. Uploads write the file before the row; deletes remove the row before the file.
 */
#include "gateway/storage.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "gateway/api_error.h"
#include "gateway/caller_sql.h"
#include "gateway/crypto.h"
#include "gateway/multipart.h"

namespace qm::backend {
namespace {

// A refused storage request, answered as {statusCode, error, message}.
struct StorageError : std::runtime_error {
  // Carries the HTTP status and the short error word that handle's catch turns into the JSON
  // answer; the message travels as what().
  StorageError(int status, std::string error, const std::string& message)
      : std::runtime_error(message), status(status), error(std::move(error)) {}
  int status;
  std::string error;
};

// Lifetime of a signed download address when the request gives no expiresIn.
constexpr long kDefaultSignedSeconds = 60;
// Seven days in seconds (604800), the upper bound sign accepts for expiresIn.
constexpr long kLongestSignedSeconds = 7L * 24 * 3600;
// Upper bound for list's limit; a bulk delete separately caps its prefixes at 1000 names.
constexpr int kLongestList = 1000;

HttpResponse storageError(int status, const std::string& error, const std::string& message) {
  // statusCode is sent as a string, e.g. 404 becomes "404".
  return HttpResponse::json(
      status, {{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

StorageError objectNotFound() { return StorageError(404, "not_found", "Object not found"); }

// Maps a PostgreSQL SQLSTATE to a storage answer: unique violation to 409, foreign-key violation
// to a missing bucket, insufficient privilege to 403, check or text-representation failures to
// 400, and anything else to 500.
StorageError fromPgError(const PgError& failure) {
  const std::string& state = failure.sqlState;
  if (state == "23505") return StorageError(409, "Duplicate", "The resource already exists");
  // A foreign-key failure is read as an insert that names a bucket that does not exist.
  if (state == "23503") return StorageError(404, "Bucket not found", "Bucket not found");
  if (state == "42501") return StorageError(403, "Unauthorized", failure.what());
  if (state == "23514" || state == "22P02") {
    return StorageError(400, "InvalidRequest", failure.what());
  }
  // Five-character states starting with "PT" carry an HTTP status in their last three characters,
  // e.g. "PT413" gives status 413 with "Payload too large", and "PT404" gives "not_found".
  if (state.size() == 5 && state.rfind("PT", 0) == 0) {
    int status = std::stoi(state.substr(2));
    return StorageError(status,
                        status == 404   ? "not_found"
                        : status == 413 ? "Payload too large"
                        : status == 415 ? "invalid_mime_type"
                                        : "InvalidRequest",
                        failure.what());
  }
  return StorageError(500, "internal", failure.what());
}

void requireBucketId(const std::string& bucket) {
  // One lowercase letter or digit, then up to 62 more of lowercase letters, digits, '.', '_' or
  // '-', so ids are 1 to 63 characters long.
  static const std::regex kBucketId("[a-z0-9][a-z0-9._-]{0,62}");
  if (!std::regex_match(bucket, kBucketId)) {
    throw StorageError(400, "InvalidRequest", "The bucket id is not valid");
  }
}

// Object names are kept only as metadata, yet a name that could mean another place on a file
// system (empty or dot segments, backslashes, control characters) is refused outright.
void requireObjectName(const std::string& name) {
  // Size is counted in bytes, so a multibyte name reaches the 1024 limit with fewer characters.
  if (name.empty() || name.size() > 1024) {
    throw StorageError(400, "InvalidKey", "The object name must be 1 to 1024 characters");
  }
  for (unsigned char c : name) {
    // Checks each byte, which rejects control bytes 0x00–0x1f, DEL and every backslash anywhere in
    // the name.
    if (c < 0x20 || c == 0x7f || c == '\\') {
      throw StorageError(400, "InvalidKey", "Invalid key: " + name);
    }
  }
  // Walks the name one '/'-separated segment at a time; "a//b", "a/" and "./a" all fail, because
  // each holds an empty or dot segment.
  std::size_t start = 0;
  while (true) {
    std::size_t slash = name.find('/', start);
    // For the last segment slash is npos, and substr with npos takes the rest of the name.
    std::string segment = name.substr(start, slash == std::string::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == "..") {
      throw StorageError(400, "InvalidKey", "Invalid key: " + name);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

// "bucket/the/object/name" → bucket and name, both checked.
std::pair<std::string, std::string> bucketAndName(const std::string& path) {
  // Splits at the first slash only: "trips/cat/x.png" gives bucket "trips" and name "cat/x.png".
  std::size_t slash = path.find('/');
  if (slash == std::string::npos) {
    throw StorageError(400, "InvalidRequest", "The path must name a bucket and an object");
  }
  std::pair<std::string, std::string> parts{path.substr(0, slash), path.substr(slash + 1)};
  requireBucketId(parts.first);
  requireObjectName(parts.second);
  return parts;
}

nlohmann::json jsonBody(const HttpRequest& request) {
  // An empty body counts as an empty object, so callers fall back to their defaults.
  if (request.body.empty()) return nlohmann::json::object();
  // Parsing runs without exceptions, so malformed JSON comes back as a discarded value, which is
  // not an object and gets the same 400.
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object())
    throw StorageError(400, "InvalidRequest", "The body must be a JSON object");
  return body;
}

// A body field that must be a string when present (null counts as absent).
std::string stringField(const nlohmann::json& body, const char* name, std::string fallback) {
  auto found = body.find(name);
  // A present null falls back just like a missing key.
  if (found == body.end() || found->is_null()) return fallback;
  if (!found->is_string()) {
    throw StorageError(400, "InvalidRequest", std::string(name) + " must be a string");
  }
  return found->get<std::string>();
}

// A body field that must be a whole number when present (null counts as absent).
long integerField(const nlohmann::json& body, const char* name, long fallback) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) return fallback;
  if (!found->is_number_integer()) {
    throw StorageError(400, "InvalidRequest", std::string(name) + " must be a whole number");
  }
  // Reached only for integer JSON numbers; a fraction such as 2.5 was already refused above.
  return found->get<long>();
}

// One query parameter's raw value, or "".
std::string queryValue(const std::string& query, const std::string& name) {
  // Reads the raw query string pair by pair and returns the first match. The value is not
  // percent-decoded, and a bare "token" with no '=' gives "".
  std::istringstream pairs(query);
  std::string pair;
  while (std::getline(pairs, pair, '&')) {
    std::size_t equals = pair.find('=');
    // With no '=' in the pair, substr(0, npos) compares the whole pair against the name.
    if (pair.substr(0, equals) == name) {
      return equals == std::string::npos ? "" : pair.substr(equals + 1);
    }
  }
  return "";
}

// Standard base64 (the "x-metadata" header) through the URL-safe decoder.
bool base64Decode(std::string text, std::string& bytes) {
  // Maps the standard alphabet to the URL-safe one, e.g. "ab+/==" becomes "ab-_" once the padding
  // is stripped below.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return base64UrlDecode(text, bytes);
}

// Signed upload paths have a key of their own, so neither an access token nor a signed
// download address can pass for one.
JwtSigner uploadSigner(const Settings& settings) {
  // The key is an HMAC of the JWT secret over a fixed label, different from the one the download
  // signer in the constructor uses.
  return JwtSigner(hmacSha256(settings.jwtSecret, "storage signed uploads"));
}

// Whether the file's first bytes are those of `contentType` (an image type or PDF).
bool looksLike(const std::string& bytes, const std::string& contentType) {
  // True when `prefix` sits at byte offset `at`, with a size check first so short files never read
  // past their end.
  auto startsWith = [&](std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() && bytes.compare(at, prefix.size(), prefix) == 0;
  };
  // Checks only leading signature bytes, not the whole file; a type missing from this list is
  // never accepted.
  if (contentType == "image/jpeg") return startsWith("\xFF\xD8\xFF");
  if (contentType == "image/png") return startsWith("\x89PNG\r\n\x1A\n");
  if (contentType == "image/gif") return startsWith("GIF87a") || startsWith("GIF89a");
  // The second tag is checked at byte offset 8, after the four-byte tag and a four-byte length.
  if (contentType == "image/webp") return startsWith("RIFF") && startsWith("WEBP", 8);
  if (contentType == "application/pdf") return startsWith("%PDF-");
  // Every other type is refused, so a signed upload can only carry one of the five types above.
  return false;
}

// The caller used after access has been settled outside the database, for public buckets and valid
// signed addresses.
Caller serviceCaller() {
  Caller caller;
  caller.role = "service_role";
  caller.claims = {{"role", "service_role"}};
  return caller;
}

// What an upload carries: the bytes and what is said about them.
Upload readUpload(const HttpRequest& request) {
  // Fields that no form part or header sets keep the default values of Upload.
  Upload upload;
  std::string contentType = request.header("content-type");
  // A multipart boundary in the content type selects the form branch; any other body is taken as
  // the raw file.
  std::string boundary = multipartBoundary(contentType);
  // Both the form part and the decoded header must parse to a JSON object, or the upload gets a
  // 400.
  auto userMetadata = [](const std::string& text) {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) {
      throw StorageError(400, "InvalidRequest", "The metadata must be a JSON object");
    }
    return parsed;
  };
  if (!boundary.empty()) {
    std::vector<FormPart> parts;
    try {
      // Form parsing failures become a 400 that carries the parser's message.
      parts = parseMultipart(request.body, boundary);
    } catch (const MultipartError& failure) {
      throw StorageError(400, "InvalidRequest", failure.what());
    }
    const FormPart* file = nullptr;
    for (const FormPart& part : parts) {
      if (part.name == "cacheControl") {
        // The form gives a number of seconds, stored as a header value: "3600" becomes
        // "max-age=3600".
        upload.cacheControl = "max-age=" + part.body;
      } else if (part.name == "metadata") {
        upload.userMetadata = userMetadata(part.body);
      } else if (file == nullptr && (!part.filename.empty() || part.name.empty())) {
        // Points into `parts`, which lives until the branch ends, after the bytes are copied.
        file = &part;
      }
    }
    if (file == nullptr) throw StorageError(400, "InvalidRequest", "The form holds no file");
    upload.bytes = file->body;
    if (!file->contentType.empty()) upload.contentType = file->contentType;
  } else {
    upload.bytes = request.body;
    // Unlike the form's cacheControl field, the cache-control header below is stored exactly as
    // sent.
    if (!contentType.empty()) upload.contentType = contentType;
    if (!request.header("cache-control").empty()) {
      upload.cacheControl = request.header("cache-control");
    }
    if (!request.header("x-metadata").empty()) {
      std::string decoded;
      // The header is base64 text of a JSON object; text that does not decode is refused before
      // any JSON parsing.
      if (!base64Decode(request.header("x-metadata"), decoded)) {
        throw StorageError(400, "InvalidRequest", "x-metadata must be base64-encoded JSON");
      }
      upload.userMetadata = userMetadata(decoded);
    }
  }
  return upload;
}

}  // namespace

// Creates the storage folder, along with any missing parents, when the service is built, so later
// writes only need to create files.
StorageService::StorageService(Gateway& gateway)
    : gateway_(gateway),
      folder_(gateway.settings().storageDir),
      // A secret of their own, so a signed address can never pass for an access token.
      urlSigner_(hmacSha256(gateway.settings().jwtSecret, "storage signed addresses")) {
  std::filesystem::create_directories(folder_);
}

std::filesystem::path StorageService::fileOf(const std::string& version) const {
  // A version id maps straight to one file in the folder; storeObject, serveObject and remove all
  // go through here.
  return folder_ / version;
}

// Prefixes are tested from most to least specific, since every object route also begins with
// "object/". A bucket id taking one of the reserved words from createBucket would collide with
// these routes.
HttpResponse StorageService::handle(const HttpRequest& request, const std::string& resource) {
  try {
    const std::string& method = request.method;
    if (resource == "bucket") {
      if (method == "GET") return listBuckets(request);
      if (method == "POST") return createBucket(request);
    } else if (resource.rfind("bucket/", 0) == 0) {
      // Offsets skip each matched prefix, e.g. 7 for "bucket/" and 19 for "object/upload/sign/".
      std::string bucket = resource.substr(7);
      requireBucketId(bucket);
      if (method == "GET") return getBucket(request, bucket);
    } else if (resource.rfind("object/list/", 0) == 0) {
      std::string bucket = resource.substr(12);
      requireBucketId(bucket);
      if (method == "POST") return list(request, bucket);
    } else if (resource.rfind("object/public/", 0) == 0) {
      auto [bucket, name] = bucketAndName(resource.substr(14));
      if (method == "GET" || method == "HEAD") return downloadPublic(request, bucket, name);
    } else if (resource.rfind("object/upload/sign/", 0) == 0) {
      auto [bucket, name] = bucketAndName(resource.substr(19));
      if (method == "PUT") return uploadSigned(request, bucket, name);
    } else if (resource.rfind("object/sign/", 0) == 0) {
      auto [bucket, name] = bucketAndName(resource.substr(12));
      if (method == "POST") return sign(request, bucket, name);
      if (method == "GET" || method == "HEAD") return downloadSigned(request, bucket, name);
    } else if (resource.rfind("object/info/", 0) == 0) {
      auto [bucket, name] = bucketAndName(resource.substr(12));
      if (method == "GET") return info(request, bucket, name);
    } else if (resource.rfind("object/authenticated/", 0) == 0) {
      auto [bucket, name] = bucketAndName(resource.substr(21));
      if (method == "GET" || method == "HEAD") return download(request, bucket, name);
    } else if (resource.rfind("object/", 0) == 0) {
      std::string path = resource.substr(7);
      // "object/<bucket>" with no object name is the bulk delete, which takes its names from the
      // JSON body.
      if (path.find('/') == std::string::npos) {
        requireBucketId(path);
        if (method != "DELETE") throw StorageError(405, "InvalidRequest", "Use DELETE here");
        nlohmann::json body = jsonBody(request);
        auto prefixes = body.find("prefixes");
        // Caps a bulk delete at 1000 names and checks each one before any SQL runs.
        if (prefixes == body.end() || !prefixes->is_array() || prefixes->size() > 1000) {
          throw StorageError(400, "InvalidRequest", "prefixes must be a list of object names");
        }
        std::vector<std::string> names;
        for (const nlohmann::json& name : *prefixes) {
          if (!name.is_string()) {
            throw StorageError(400, "InvalidRequest", "prefixes must be a list of object names");
          }
          names.push_back(name.get<std::string>());
          requireObjectName(names.back());
        }
        // Bulk mode answers with the removed rows, even when none matched.
        return remove(request, path, names, false);
      }
      auto [bucket, name] = bucketAndName(path);
      if (method == "POST") return upload(request, bucket, name, false);
      // PUT sets replaceOnly, which only updates an existing object; POST inserts, or upserts with
      // the x-upsert header.
      if (method == "PUT") return upload(request, bucket, name, true);
      if (method == "GET" || method == "HEAD") return download(request, bucket, name);
      if (method == "DELETE") return remove(request, bucket, {name}, true);
    } else {
      throw StorageError(404, "not_found", "No storage route for " + resource);
    }
    // Reached when a route matched but no branch handled the method.
    throw StorageError(405, "InvalidRequest", "The method " + method + " is not allowed here");
  } catch (const StorageError& failure) {
    return storageError(failure.status, failure.error, failure.what());
  } catch (const ApiError& failure) {
    // Any 401 from the caller check is reported as "InvalidJWT"; other API errors keep their own
    // code as the error word.
    return storageError(failure.status, failure.status == 401 ? "InvalidJWT" : failure.code,
                        failure.what());
  } catch (const PgError& failure) {
    // Database errors raised inside any operation are mapped here, so a duplicate bucket or object
    // answers 409.
    StorageError mapped = fromPgError(failure);
    return storageError(mapped.status, mapped.error, mapped.what());
  }
}

HttpResponse StorageService::listBuckets(const HttpRequest& request) {
  Caller caller = gateway_.callerOf(request);
  PgPool::Lease connection = gateway_.pool().acquire();
  // json_agg sorts the buckets the caller can see by name, and coalesce gives "[]" when there are
  // none, so the body is always a JSON array.
  std::vector<PgResult> results = runAsCaller(
      *connection, caller, request,
      {{"SELECT coalesce(json_agg(b ORDER BY b.name), '[]')::text FROM storage.buckets b", {}}},
      true);
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "application/json");
  response.body = results[0].text(0, 0);
  return response;
}

HttpResponse StorageService::getBucket(const HttpRequest& request, const std::string& bucket) {
  Caller caller = gateway_.callerOf(request);
  PgPool::Lease connection = gateway_.pool().acquire();
  std::vector<PgResult> results = runAsCaller(
      *connection, caller, request,
      {{"SELECT row_to_json(b)::text FROM storage.buckets b WHERE b.id = $1", {bucket}}}, true);
  // No row can mean the bucket does not exist or that the caller may not see it; both answer 404.
  if (results[0].rows() == 0) throw StorageError(404, "Bucket not found", "Bucket not found");
  return HttpResponse::json(200, firstJson(results[0]));
}

HttpResponse StorageService::createBucket(const HttpRequest& request) {
  Caller caller = gateway_.callerOf(request);
  nlohmann::json body = jsonBody(request);
  // The id comes from "id", else "name", else "". Both fields are read first, so a non-string name
  // is refused even when an id is given. An empty id fails requireBucketId.
  std::string id = stringField(body, "id", stringField(body, "name", ""));
  if (auto found = body.find("public");
      found != body.end() && !found->is_null() && !found->is_boolean()) {
    throw StorageError(400, "InvalidRequest", "public must be true or false");
  }
  // The limit may be an integer or a string; either goes to PostgreSQL, whose ::bigint cast
  // decides whether a string is a valid number.
  if (auto found = body.find("file_size_limit"); found != body.end() && !found->is_null() &&
                                                 !found->is_number_integer() &&
                                                 !found->is_string()) {
    throw StorageError(400, "InvalidRequest", "file_size_limit must be a number of bytes");
  }
  if (auto found = body.find("allowed_mime_types"); found != body.end() && !found->is_null()) {
    if (!found->is_array() || !std::all_of(found->begin(), found->end(),
                                           [](const auto& type) { return type.is_string(); })) {
      throw StorageError(400, "InvalidRequest", "allowed_mime_types must be a list of types");
    }
  }
  requireBucketId(id);
  // These words are routes of their own below "object/".
  static const std::set<std::string> kReserved = {"list", "sign",          "public",
                                                  "info", "authenticated", "upload"};
  // Keeps bucket ids apart from the fixed route words below "object/", such as
  // "object/list/<bucket>".
  if (kReserved.count(id)) throw StorageError(400, "InvalidRequest", "The bucket id is reserved");
  // Strings are bound as they are and other values as JSON text, e.g. true becomes "true", 5000
  // becomes "5000", and ["image/png"] becomes its JSON array text, which the SQL expands into a
  // text array.
  auto text = [&](const char* key) -> PgParam {
    auto found = body.find(key);
    if (found == body.end() || found->is_null()) return std::nullopt;
    return found->is_string() ? found->get<std::string>() : found->dump();
  };
  PgPool::Lease connection = gateway_.pool().acquire();
  // A missing name falls back to the id and a missing public flag to false; the owner is the
  // caller's auth.uid().
  std::vector<PgResult> results = runAsCaller(
      *connection, caller, request,
      {{"INSERT INTO storage.buckets (id, name, public, file_size_limit, allowed_mime_types, "
        "owner) VALUES ($1, coalesce($2, $1), coalesce($3::boolean, false), $4::bigint, "
        "CASE WHEN $5::jsonb IS NULL THEN NULL ELSE ARRAY(SELECT "
        "jsonb_array_elements_text($5::jsonb)) END, auth.uid()) RETURNING name",
        {id, text("name"), text("public"), text("file_size_limit"), text("allowed_mime_types")}}});
  return HttpResponse::json(200, {{"name", results[0].text(0, 0)}});
}

HttpResponse StorageService::upload(const HttpRequest& request, const std::string& bucket,
                                    const std::string& name, bool replaceOnly) {
  Caller caller = gateway_.callerOf(request);
  // Only the exact header value "true" turns on upsert.
  return storeObject(request, caller, bucket, name, readUpload(request), replaceOnly,
                     request.header("x-upsert") == "true");
}

HttpResponse StorageService::uploadSigned(const HttpRequest& request, const std::string& bucket,
                                          const std::string& name) {
  // The token comes from the query and is checked with the upload key, so a download token fails
  // here.
  JwtSigner::Verification verified =
      uploadSigner(gateway_.settings())
          .verify(queryValue(request.query, "token"), unixSecondsNow());
  if (verified.verdict == JwtSigner::Verdict::kExpired) {
    throw StorageError(400, "InvalidJWT", "jwt expired");
  }
  if (verified.verdict != JwtSigner::Verdict::kValid ||
      verified.claims.value("upload", "") != bucket + "/" + name) {
    throw StorageError(400, "InvalidSignature", "The signature does not match this object");
  }
  Upload upload;
  upload.bytes = request.body;
  upload.contentType = request.header("content-type");
  std::string expectedType = verified.claims.value("content_type", "");
  // The request's content type must equal the signed one exactly, parameters included.
  if (upload.contentType != expectedType) {
    throw StorageError(415, "InvalidMimeType",
                       "This upload takes a file of type " + expectedType + " only");
  }
  // A token without max_size reads as 0, so every upload under it is refused.
  if (upload.bytes.empty() ||
      upload.bytes.size() > verified.claims.value("max_size", std::size_t{0})) {
    throw StorageError(413, "EntityTooLarge",
                       "The file must be 1 to " +
                           std::to_string(verified.claims.value("max_size", std::size_t{0})) +
                           " bytes long");
  }
  if (!looksLike(upload.bytes, expectedType)) {
    throw StorageError(415, "InvalidMimeType", "The file is not a " + expectedType + " file");
  }
  // Stores as the caller named in the token, whose claims go to the database in place of the
  // request's own credentials. The call always inserts, with no replace or upsert.
  Caller signer{"authenticated", verified.claims.value("caller", nlohmann::json::object())};
  return storeObject(request, signer, bucket, name, upload, false, false);
}

HttpResponse StorageService::storeObject(const HttpRequest& request, const Caller& caller,
                                         const std::string& bucket, const std::string& name,
                                         const Upload& upload, bool replaceOnly, bool upsert) {
  std::string version = randomUuid();
  // The ETag is the first 32 hex characters of the SHA-256 of the bytes, in double quotes, so
  // equal bytes always get equal tags.
  std::string etag = "\"" + sha256Hex(upload.bytes).substr(0, 32) + "\"";
  nlohmann::json metadata = {{"eTag", etag},
                             {"size", upload.bytes.size()},
                             {"mimetype", upload.contentType},
                             {"cacheControl", upload.cacheControl},
                             {"contentLength", upload.bytes.size()},
                             {"httpStatusCode", 200}};
  // The bytes go to a file of their own first; only a committed row makes them visible, and a
  // refused upload removes them again.
  std::filesystem::path file = fileOf(version);
  // Writing to "<version>.part" and renaming afterwards means a file under the version name is
  // always complete.
  std::filesystem::path partial = file;
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary);
    out.write(upload.bytes.data(), static_cast<std::streamsize>(upload.bytes.size()));
    // Checks the stream state after flushing, so a failed write or flush throws before the rename.
    if (!out.flush()) throw StorageError(500, "internal", "The file could not be written");
  }
  std::filesystem::rename(partial, file);

  std::string sql;
  if (replaceOnly) {
    // Locks the existing row and swaps in the new version, returning the old version so its file
    // can be deleted. With no existing row, nothing is returned and the upload answers 404.
    sql =
        "WITH previous AS (SELECT id, version FROM storage.objects WHERE bucket_id = $1 AND "
        "name = $2 FOR UPDATE) UPDATE storage.objects o SET version = $3::uuid, metadata = "
        "$4::jsonb, user_metadata = $5::jsonb, updated_at = now() FROM previous WHERE o.id = "
        "previous.id RETURNING o.id::text, previous.version::text";
  } else if (upsert) {
    // The previous CTE reads the row as it was before this statement, so on conflict it yields the
    // old version; on a fresh insert it yields NULL.
    sql =
        "WITH previous AS (SELECT version FROM storage.objects WHERE bucket_id = $1 AND name = "
        "$2) INSERT INTO storage.objects (bucket_id, name, version, metadata, user_metadata) "
        "VALUES ($1, $2, $3::uuid, $4::jsonb, $5::jsonb) ON CONFLICT (bucket_id, name) DO "
        "UPDATE SET version = excluded.version, metadata = excluded.metadata, user_metadata = "
        "excluded.user_metadata, owner = auth.uid(), updated_at = now() RETURNING id::text, "
        "(SELECT version::text FROM previous)";
  } else {
    // A plain insert has no previous version; an existing name raises a unique violation, which
    // handle answers with 409.
    sql =
        "INSERT INTO storage.objects (bucket_id, name, version, metadata, user_metadata) VALUES "
        "($1, $2, $3::uuid, $4::jsonb, $5::jsonb) RETURNING id::text, NULL::text";
  }
  // Missing user metadata is bound as SQL NULL, not as JSON null text.
  PgParam userMetadata =
      upload.userMetadata.is_null() ? PgParam() : PgParam(upload.userMetadata.dump());
  std::string replaced;
  std::string id;
  try {
    PgPool::Lease connection = gateway_.pool().acquire();
    std::vector<PgResult> results =
        runAsCaller(*connection, caller, request,
                    {{sql, {bucket, name, version, metadata.dump(), userMetadata}}});
    // Only the replace-only statement can return no row; the catch below still deletes the new
    // file.
    if (results[0].rows() == 0) throw objectNotFound();
    id = results[0].text(0, 0);
    if (!results[0].isNull(0, 1)) replaced = results[0].text(0, 1);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    throw;
  }
  // Only after the row points at the new version is the old file deleted; failures to delete are
  // ignored.
  if (!replaced.empty()) {
    std::error_code ignored;
    std::filesystem::remove(fileOf(replaced), ignored);
  }
  return HttpResponse::json(200, {{"Id", id}, {"Key", bucket + "/" + name}});
}

HttpResponse StorageService::serveObject(const HttpRequest& request, const Caller& caller,
                                         const std::string& bucket, const std::string& name,
                                         bool publicBucketOnly) {
  PgPool::Lease connection = gateway_.pool().acquire();
  // When publicBucketOnly is false, the condition (b.public OR NOT false) is always true and only
  // the caller's rights limit the rows.
  std::vector<PgResult> results = runAsCaller(
      *connection, caller, request,
      {{"SELECT o.version::text, o.metadata::text FROM storage.objects o JOIN storage.buckets b "
        "ON b.id = o.bucket_id WHERE (b.public OR NOT $3::boolean) AND o.bucket_id = $1 AND "
        "o.name = $2",
        {bucket, name, publicBucketOnly ? "true" : "false"}}},
      true);
  // The version id names the file; metadata gives the response headers.
  if (results[0].rows() == 0) throw objectNotFound();
  std::string version = results[0].text(0, 0);
  nlohmann::json metadata = nlohmann::json::parse(results[0].text(0, 1));
  std::ifstream in(fileOf(version), std::ios::binary);
  // A row whose file is gone also answers 404.
  if (!in) throw StorageError(404, "not_found", "Object not found");
  std::ostringstream bytes;
  // Reads the whole file into memory before answering.
  bytes << in.rdbuf();
  HttpResponse response;
  response.headers.emplace_back("Content-Type",
                                metadata.value("mimetype", "application/octet-stream"));
  response.headers.emplace_back("Cache-Control", metadata.value("cacheControl", "no-cache"));
  response.headers.emplace_back("ETag", metadata.value("eTag", ""));
  std::string download = queryValue(request.query, "download");
  if (request.query.find("download") != std::string::npos) {
    // The platform's "?download[=name]": save instead of show. Only a plain file name is
    // echoed into the header.
    static const std::regex kPlainName("[A-Za-z0-9._ -]{1,200}");
    std::string header = "attachment";
    // "?download=report.pdf" adds filename="report.pdf"; a name that fails the pattern, or a bare
    // "?download", sends just "attachment".
    if (std::regex_match(download, kPlainName)) header += "; filename=\"" + download + "\"";
    response.headers.emplace_back("Content-Disposition", header);
  }
  response.body = bytes.str();
  return response;
}

HttpResponse StorageService::download(const HttpRequest& request, const std::string& bucket,
                                      const std::string& name) {
  // Runs as the request's caller, so the database alone decides access.
  return serveObject(request, gateway_.callerOf(request), bucket, name, false);
}

HttpResponse StorageService::downloadPublic(const HttpRequest& request, const std::string& bucket,
                                            const std::string& name) {
  // Whether the bucket is public is the only check; the service role then reads the row.
  return serveObject(request, serviceCaller(), bucket, name, true);
}

HttpResponse StorageService::info(const HttpRequest& request, const std::string& bucket,
                                  const std::string& name) {
  Caller caller = gateway_.callerOf(request);
  PgPool::Lease connection = gateway_.pool().acquire();
  std::vector<PgResult> results = runAsCaller(
      *connection, caller, request,
      {{"SELECT json_build_object('id', id, 'name', name, 'bucket_id', bucket_id, 'version', "
        "version, 'size', (metadata ->> 'size')::bigint, 'content_type', metadata ->> "
        "'mimetype', 'cache_control', metadata ->> 'cacheControl', 'etag', metadata ->> 'eTag', "
        "'metadata', user_metadata, 'last_modified', updated_at, 'created_at', created_at)::text "
        "FROM storage.objects WHERE bucket_id = $1 AND name = $2",
        {bucket, name}}},
      true);
  if (results[0].rows() == 0) throw objectNotFound();
  return HttpResponse::json(200, firstJson(results[0]));
}

HttpResponse StorageService::sign(const HttpRequest& request, const std::string& bucket,
                                  const std::string& name) {
  Caller caller = gateway_.callerOf(request);
  nlohmann::json body = jsonBody(request);
  long expiresIn = kDefaultSignedSeconds;
  // Unlike the body helpers, a present null is refused here, because null is not an integer.
  if (auto found = body.find("expiresIn"); found != body.end()) {
    if (!found->is_number_integer() || found->get<long>() < 1 ||
        found->get<long>() > kLongestSignedSeconds) {
      throw StorageError(400, "InvalidRequest", "expiresIn must be 1 to 604800 seconds");
    }
    expiresIn = found->get<long>();
  }
  // Only an object the caller may read can be handed out.
  PgPool::Lease connection = gateway_.pool().acquire();
  // Signing is refused unless this exact object is visible to the caller.
  std::vector<PgResult> results = runAsCaller(
      *connection, caller, request,
      {{"SELECT 1 FROM storage.objects WHERE bucket_id = $1 AND name = $2", {bucket, name}}}, true);
  if (results[0].rows() == 0) throw objectNotFound();
  std::int64_t now = unixSecondsNow();
  // The token binds bucket and name and expires expiresIn seconds after issue; downloadSigned
  // checks both.
  std::string token =
      urlSigner_.sign({{"url", bucket + "/" + name}, {"iat", now}, {"exp", now + expiresIn}});
  // The address is relative to the storage routes and holds the token in its query.
  return HttpResponse::json(
      200, {{"signedURL", "/object/sign/" + bucket + "/" + name + "?token=" + token}});
}

HttpResponse StorageService::downloadSigned(const HttpRequest& request, const std::string& bucket,
                                            const std::string& name) {
  std::string token = queryValue(request.query, "token");
  if (token.empty()) throw StorageError(400, "InvalidRequest", "Missing token");
  // Uses urlSigner_, whose key differs from the upload key, so upload tokens fail here.
  JwtSigner::Verification verified = urlSigner_.verify(token, unixSecondsNow());
  if (verified.verdict == JwtSigner::Verdict::kExpired) {
    throw StorageError(400, "InvalidJWT", "jwt expired");
  }
  if (verified.verdict != JwtSigner::Verdict::kValid ||
      verified.claims.value("url", "") != bucket + "/" + name) {
    throw StorageError(400, "InvalidSignature", "The signature does not match this object");
  }
  // The token stands for the caller's right to read this one object.
  return serveObject(request, serviceCaller(), bucket, name, false);
}

HttpResponse StorageService::list(const HttpRequest& request, const std::string& bucket) {
  Caller caller = gateway_.callerOf(request);
  nlohmann::json body = jsonBody(request);
  std::string prefix = stringField(body, "prefix", "");
  while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  // Checks the prefix without its trailing slash, so "a//" or "../" is refused.
  if (!prefix.empty()) requireObjectName(prefix.substr(0, prefix.size() - 1));
  long limit = integerField(body, "limit", 100);
  long offset = integerField(body, "offset", 0);
  if (limit < 1 || limit > kLongestList || offset < 0) {
    throw StorageError(400, "InvalidRequest", "limit must be 1 to 1000 and offset at least 0");
  }
  std::string column = "name";
  std::string order = "ASC";
  // The column is spliced into the SQL text, so only names in kColumns are accepted; any order
  // other than "desc" sorts ascending.
  if (auto sortBy = body.find("sortBy"); sortBy != body.end() && !sortBy->is_null()) {
    if (!sortBy->is_object()) {
      throw StorageError(400, "InvalidRequest", "sortBy must be an object");
    }
    static const std::set<std::string> kColumns = {"name", "created_at", "updated_at",
                                                   "last_accessed_at"};
    column = stringField(*sortBy, "column", "name");
    if (!kColumns.count(column)) throw StorageError(400, "InvalidRequest", "Unknown sort column");
    order = stringField(*sortBy, "order", "asc") == "desc" ? "DESC" : "ASC";
  }
  // Entries directly below the prefix: files, and one folder entry (no id) for every deeper
  // name.
  std::string sql =
      "WITH entries AS (SELECT split_part(substr(name, length($2::text) + 1), '/', 1) AS entry, "
      "strpos(substr(name, length($2::text) + 1), '/') > 0 AS is_folder, id, created_at, "
      "updated_at, last_accessed_at, metadata FROM storage.objects WHERE bucket_id = $1 AND "
      "starts_with(name, $2::text)), listed AS (SELECT DISTINCT entry AS name, NULL::uuid AS "
      "id, NULL::timestamptz AS created_at, NULL::timestamptz AS updated_at, "
      "NULL::timestamptz AS last_accessed_at, NULL::jsonb AS metadata FROM entries WHERE "
      "is_folder UNION ALL SELECT entry, id, created_at, updated_at, last_accessed_at, metadata "
      "FROM entries WHERE NOT is_folder) SELECT coalesce(json_agg(page), '[]')::text FROM "
      "(SELECT * FROM listed WHERE strpos(lower(name), lower($3::text)) > 0 ORDER BY " +
      column + " " + order + " NULLS LAST, name LIMIT $4::int OFFSET $5::int) page";
  PgPool::Lease connection = gateway_.pool().acquire();
  std::vector<PgResult> results = runAsCaller(*connection, caller, request,
                                              {{sql,
                                                {bucket, prefix, stringField(body, "search", ""),
                                                 std::to_string(limit), std::to_string(offset)}}},
                                              true);
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "application/json");
  response.body = results[0].text(0, 0);
  return response;
}

HttpResponse StorageService::remove(const HttpRequest& request, const std::string& bucket,
                                    const std::vector<std::string>& names, bool single) {
  Caller caller = gateway_.callerOf(request);
  PgPool::Lease connection = gateway_.pool().acquire();
  // Names go as one JSON array parameter that the SQL expands into a list, so any number of names
  // needs only two parameters.
  std::vector<PgResult> results = runAsCaller(
      *connection, caller, request,
      {{"DELETE FROM storage.objects WHERE bucket_id = $1 AND name IN (SELECT "
        "jsonb_array_elements_text($2::jsonb)) RETURNING json_build_object('id', id, 'name', "
        "name, 'bucket_id', bucket_id, 'owner', owner, 'metadata', metadata, 'created_at', "
        "created_at, 'updated_at', updated_at, 'last_accessed_at', last_accessed_at)::text, "
        "version::text",
        {bucket, nlohmann::json(names).dump()}}});
  // The rows are gone for good; their files follow.
  nlohmann::json removed = nlohmann::json::array();
  // Each returned row gives the deleted object's JSON and its version, whose file is then deleted;
  // errors from deleting the file are ignored.
  for (int row = 0; row < results[0].rows(); ++row) {
    removed.push_back(nlohmann::json::parse(results[0].text(row, 0)));
    std::error_code ignored;
    std::filesystem::remove(fileOf(results[0].text(row, 1)), ignored);
  }
  if (single) {
    // A single delete that matched nothing, including an object the caller may not delete, answers
    // 404.
    if (removed.empty()) throw objectNotFound();
    return HttpResponse::json(200, {{"message", "Successfully deleted"}});
  }
  return HttpResponse::json(200, removed);
}

// Issues the path that uploadSigned accepts. The token holds the target, the caller's claims, the
// exact content type, the byte limit and an expiry lifetimeSeconds from now, all signed with the
// upload key.
std::string signedUploadPath(const Settings& settings, const Caller& caller,
                             const std::string& bucket, const std::string& name,
                             const std::string& contentType, std::size_t maxBytes,
                             long lifetimeSeconds) {
  std::int64_t now = unixSecondsNow();
  std::string token = uploadSigner(settings).sign({{"upload", bucket + "/" + name},
                                                   {"caller", caller.claims},
                                                   {"content_type", contentType},
                                                   {"max_size", maxBytes},
                                                   {"iat", now},
                                                   {"exp", now + lifetimeSeconds}});
  // Unlike sign's address, this path carries the full "/storage/v1" prefix.
  return "/storage/v1/object/upload/sign/" + bucket + "/" + name + "?token=" + token;
}

}  // namespace qm::backend
