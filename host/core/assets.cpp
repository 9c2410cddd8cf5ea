/*
 * Serves the embedded web client from a read-only table of brotli-compressed files. A request path
 * is stripped of query and fragment and percent-decoded. It is then looked up as is, with ".html",
 * as a directory index, and finally as the entry document. The chosen entry is decompressed into a
 * string and given a Content-Type from its extension.
 */
#include "core/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

#include <brotli/decode.h>

namespace qm {
namespace {

constexpr std::string_view kEntryDocument = "/index.html";

// Returns -1 for any non-hex character, which makes the caller keep the '%' sequence literally.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only a dot after the last slash counts: "/img.d/logo" has no extension, and "/x.PNG" gives
// "png".
std::string lowerExtension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

// Example: "/a%20b?x=1" becomes "/a b" and "%zz" stays as is. Decoded bytes are not re-examined,
// so "%2F" yields a plain '/' in the path.
std::string decodeRequestPath(std::string_view requestPath) {
  const auto end = requestPath.find_first_of("?#");
  if (end != std::string_view::npos) requestPath = requestPath.substr(0, end);
  std::string path;
  path.reserve(requestPath.size() + 1);
  // An empty request becomes "/".
  if (requestPath.empty() || requestPath.front() != '/') path.push_back('/');
  for (std::size_t i = 0; i < requestPath.size(); ++i) {
    const char c = requestPath[i];
    // The check requires two characters after '%', so a trailing "%4" is copied literally.
    if (c == '%' && i + 2 < requestPath.size()) {
      const int high = hexValue(requestPath[i + 1]);
      const int low = hexValue(requestPath[i + 2]);
      if (high >= 0 && low >= 0) {
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    path.push_back(c);
  }
  return path;
}

std::string_view contentTypeForPath(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"xml", "application/xml"},
      {"pdf", "application/pdf"},
      {"pem", "application/x-pem-file"},
  }};
  // Linear scan of the fixed list. A path without an extension gives "", which matches no entry.
  const std::string ext = lowerExtension(path);
  for (const auto& [extension, type] : kTypes) {
    if (extension == ext) return type;
  }
  return "application/octet-stream";
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  // Binary search on `path`; correct only while `entries_` is sorted by path.
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), path,
      [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

const AssetEntry* AssetTable::resolve(std::string_view requestPath) const {
  const std::string path = decodeRequestPath(requestPath);
  if (const AssetEntry* entry = find(path)) return entry;
  // Example for "/docs/": this tries "/docs/", then "/docs/.html", then "/docs/index.html".
  if (const AssetEntry* entry = find(path + ".html")) return entry;
  // "/" + "/index.html" would double the slash; the directory form drops the trailing one.
  const std::string directory = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
  if (const AssetEntry* entry = find(directory + "/index.html")) return entry;
  return find(kEntryDocument);
}

std::string AssetTable::decompress(const AssetEntry& entry) const {
  // The output buffer is exactly the recorded size. Output that would be longer fails to decode,
  // and shorter output fails the size check below.
  std::string body(entry.size, '\0');
  std::size_t decodedSize = body.size();
  const auto bytes = compressed(entry);
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      bytes.size(), bytes.data(), &decodedSize, reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decodedSize != entry.size) {
    throw std::runtime_error("embedded file " + std::string(entry.path) + " is damaged");
  }
  return body;
}

AssetResponse AssetTable::respond(std::string_view requestPath) const {
  // The fallback to "/index.html" means any unknown path gets the entry document rather than a
  // miss.
  const AssetEntry* entry = resolve(requestPath);
  if (entry == nullptr) throw std::runtime_error("the embedded web client has no index.html");
  return {std::string(entry->path), std::string(contentTypeForPath(entry->path)),
          decompress(*entry)};
}

}  // namespace qm
