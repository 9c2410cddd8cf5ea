// "r2-presigned-url": the upload address for one image (or an invoice PDF) of a store. The body
// names the store (`store_id`, `storeId` or `owner_id`), what the file is for (`scope`, or a
// `category_id` / `promotion_id`), its `content_type` and its `file_size`; the answer holds
// `presigned_url`, to which the caller PUTs the file with that Content-Type within 15 minutes,
// and `public_url`, where anyone then reads it. The object's name is made here (the store, the
// scope, a random id and the type's extension), so nothing the caller sends reaches a path.

#include <map>
#include <set>

#include "gateway/crypto.h"
#include "gateway/functions/function_host.h"
#include "gateway/storage.h"

namespace qm::backend {
namespace {

constexpr const char* kBucket = "store-assets";
constexpr std::size_t kLargestFile = 10 * 1024 * 1024;
constexpr long kUploadSeconds = 15 * 60;

const std::map<std::string, std::string>& imageExtensions() {
  static const std::map<std::string, std::string> kExtensions = {
      {"image/jpeg", "jpg"}, {"image/png", "png"}, {"image/webp", "webp"}, {"image/gif", "gif"}};
  return kExtensions;
}

// The folder the file goes to, from the body's scope or the record it is for.
std::string scopeOf(const FunctionCall& call) {
  static const std::set<std::string> kScopes = {"product-images", "store-logo", "returns",
                                                "invoices"};
  std::string scope = call.text("scope");
  if (scope.empty() && !call.text("category_id").empty()) return "category-images";
  if (scope.empty() && !call.text("promotion_id").empty()) return "promotion-images";
  if (!kScopes.count(scope)) {
    throw FunctionError(400, "invalid_scope",
                        "scope must be product-images, store-logo, returns or invoices");
  }
  return scope;
}

nlohmann::json presignedUrl(FunctionCall& call) {
  if (call.text("store_id", "storeId").empty() && !call.text("owner_id").empty()) {
    call.body["store_id"] = call.text("owner_id");
  }
  std::string scope = scopeOf(call);
  std::string store = call.requireStore();
  std::string contentType = call.text("content_type", "contentType");
  std::string extension;
  if (scope == "invoices") {
    if (contentType != "application/pdf") {
      throw FunctionError(400, "invalid_content_type", "Invoices are uploaded as PDF files");
    }
    extension = "pdf";
  } else {
    auto found = imageExtensions().find(contentType);
    if (found == imageExtensions().end()) {
      throw FunctionError(400, "invalid_content_type",
                          "Only JPEG, PNG, WebP or GIF images can be uploaded");
    }
    extension = found->second;
  }
  auto size = call.body.find("file_size");
  if (size == call.body.end() || !size->is_number_integer() || size->get<long long>() < 1) {
    throw FunctionError(400, "invalid_file_size", "file_size must be the file's size in bytes");
  }
  if (size->get<long long>() > static_cast<long long>(kLargestFile)) {
    throw FunctionError(413, "file_too_large", "Files can be at most 10 MB");
  }
  std::string name = store + "/" + scope + "/" + randomUuid() + "." + extension;
  const std::string& base = call.gateway.publicUrl();
  return {{"presigned_url",
           base + signedUploadPath(call.gateway.settings(), call.caller, kBucket, name, contentType,
                                   size->get<std::size_t>(), kUploadSeconds)},
          {"public_url", base + "/storage/v1/object/public/" + kBucket + "/" + name},
          {"key", name}};
}

}  // namespace

void registerMediaUpload(FunctionRegistry& registry) {
  registry.add("r2-presigned-url", presignedUrl);
}

}  // namespace qm::backend
