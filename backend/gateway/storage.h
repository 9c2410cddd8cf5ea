#pragma once

#include <filesystem>
#include <string>

#include "gateway/gateway.h"

namespace qm::backend {

// The storage path ("/storage/v1/object/upload/sign/BUCKET/NAME?token=…") through which one PUT
// of a file of `contentType`, at most `maxBytes` long, stores the object NAME as `caller`
// (within `lifetimeSeconds`). A file whose first bytes do not match an image or PDF type it
// names is refused.
std::string signedUploadPath(const Settings& settings, const Caller& caller,
                             const std::string& bucket, const std::string& name,
                             const std::string& contentType, std::size_t maxBytes,
                             long lifetimeSeconds);

// "storage/v1": buckets, object upload (raw body or multipart form, "x-upsert"), download
// (as the caller, public, or through a signed address), object info, listing under a prefix
// and removal. Object metadata lives in storage.objects under row-level security (the first
// path segment names the store; only its members reach the object); the bytes live in the
// storage folder as one file per stored version, named by a random id, so no object path
// ever reaches the file system. Errors answer the platform's {statusCode, error, message}.
// An uploaded file: its bytes and the headers stored with it.
struct Upload {
  std::string bytes;
  std::string contentType = "application/octet-stream";
  std::string cacheControl = "max-age=3600";
  nlohmann::json userMetadata;
};

class StorageService {
 public:
  // Creates the storage folder when it is missing; throws std::filesystem::filesystem_error
  // when it cannot.
  explicit StorageService(Gateway& gateway);

  // `resource` is the path below "/storage/v1/".
  HttpResponse handle(const HttpRequest& request, const std::string& resource);

 private:
  HttpResponse listBuckets(const HttpRequest& request);
  HttpResponse getBucket(const HttpRequest& request, const std::string& bucket);
  HttpResponse createBucket(const HttpRequest& request);
  HttpResponse upload(const HttpRequest& request, const std::string& bucket,
                      const std::string& name, bool replaceOnly);
  // The PUT of a signed upload path (see signedUploadPath).
  HttpResponse uploadSigned(const HttpRequest& request, const std::string& bucket,
                            const std::string& name);
  // Stores `upload` as the object `name` with the caller's rights: a new object, or the
  // replacement of an existing one (`replaceOnly`), or either (`upsert`).
  HttpResponse storeObject(const HttpRequest& request, const Caller& caller,
                           const std::string& bucket, const std::string& name, const Upload& upload,
                           bool replaceOnly, bool upsert);
  HttpResponse download(const HttpRequest& request, const std::string& bucket,
                        const std::string& name);
  HttpResponse downloadPublic(const HttpRequest& request, const std::string& bucket,
                              const std::string& name);
  HttpResponse info(const HttpRequest& request, const std::string& bucket, const std::string& name);
  HttpResponse sign(const HttpRequest& request, const std::string& bucket, const std::string& name);
  HttpResponse downloadSigned(const HttpRequest& request, const std::string& bucket,
                              const std::string& name);
  HttpResponse list(const HttpRequest& request, const std::string& bucket);
  // Removes the named objects the caller may change; `single` answers the one-object form
  // (404 when it was not there) instead of the list of removed objects.
  HttpResponse remove(const HttpRequest& request, const std::string& bucket,
                      const std::vector<std::string>& names, bool single);

  std::filesystem::path fileOf(const std::string& version) const;
  // Looks the object up with the caller's rights (in a public bucket only, when asked) and
  // answers its bytes as the platform answers a download; throws 404 "not_found".
  HttpResponse serveObject(const HttpRequest& request, const Caller& caller,
                           const std::string& bucket, const std::string& name,
                           bool publicBucketOnly);

  Gateway& gateway_;
  std::filesystem::path folder_;
  JwtSigner urlSigner_;
};

}  // namespace qm::backend
