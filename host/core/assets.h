#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// One file of the embedded web client: its absolute path at the app origin ("/index.html") and
// where its brotli-compressed bytes sit inside the table's blob.
struct AssetEntry {
  std::string_view path;
  std::size_t offset;
  std::size_t compressedSize;
  std::size_t size;
};

// The answer to one request at the app origin: the decompressed body and its Content-Type.
struct AssetResponse {
  std::string path;  // the stored path that answered
  std::string contentType;
  std::string body;
};

// Path-keyed, read-only table of compressed files built into the program. Entries are sorted by
// path (the build-time generator guarantees it) so lookups are binary searches.
class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, const std::uint8_t* blob)
      : entries_(entries), blob_(blob) {}

  std::span<const AssetEntry> entries() const { return entries_; }

  // The entry stored under exactly `path`, or nullptr.
  const AssetEntry* find(std::string_view path) const;

  // The entry that answers a request for `requestPath` (an address path, percent-encoded,
  // possibly with a query or fragment): the file under P, else P + ".html", else
  // P + "/index.html", else the entry document "/index.html". Only the table is consulted, so
  // no request can reach a file on disk. Returns nullptr only when the table has no entry
  // document.
  const AssetEntry* resolve(std::string_view requestPath) const;

  // The compressed bytes of `entry`.
  std::span<const std::uint8_t> compressed(const AssetEntry& entry) const {
    return {blob_ + entry.offset, entry.compressedSize};
  }

  // Decompresses `entry`; throws std::runtime_error when the stored bytes do not decode to the
  // recorded size.
  std::string decompress(const AssetEntry& entry) const;

  // resolve() + decompress() + Content-Type. Throws like decompress(), and
  // std::runtime_error when the table has no entry document.
  AssetResponse respond(std::string_view requestPath) const;

 private:
  std::span<const AssetEntry> entries_;
  const std::uint8_t* blob_;
};

// The path part of a request address with its percent-escapes decoded: query and fragment are
// dropped, a missing leading "/" is added. Invalid escapes are kept as they are.
std::string decodeRequestPath(std::string_view requestPath);

// Content-Type for a stored path, chosen by its extension (case-insensitive);
// "application/octet-stream" when the extension is unknown.
std::string_view contentTypeForPath(std::string_view path);

// The program's embedded web client (defined by the generated table the program links).
const AssetTable& bundledAssets();

}  // namespace qm
