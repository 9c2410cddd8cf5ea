/*
 * Downloads a URL with libsoup and returns its body, bounded by a time-out and a size limit.
 * GObjectPtr releases the session, message and stream with g_object_unref on every exit path, and
 * failWith turns a GError into the runtime_error the callers expect.
 */
#include "platform/linux/http_fetch.h"

#include <libsoup/soup.h>
#include <memory>
#include <stdexcept>

namespace qm {
namespace {

template <typename T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, Unref<T>>;

// Frees the error before throwing, since nothing else holds it; a null error still throws, with
// "unknown error".
[[noreturn]] void failWith(GError* error) {
  const std::string reason = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  throw std::runtime_error("download failed: " + reason);
}

std::string tooLarge(std::size_t maxBytes) {
  return "download failed: the file is larger than " + std::to_string(maxBytes) + " bytes";
}

}  // namespace

std::vector<std::uint8_t> fetchOverHttp(const std::string& url, std::size_t maxBytes,
                                        unsigned timeoutSeconds) {
  // The timeout bounds every read and write on the connection, so a stalled server ends the
  // download instead of holding it forever.
  GObjectPtr<SoupSession> session(soup_session_new_with_options(
      "timeout", timeoutSeconds, "idle-timeout", timeoutSeconds, nullptr));
  GObjectPtr<SoupMessage> message(soup_message_new("GET", url.c_str()));
  if (!message) throw std::runtime_error("download failed: invalid address " + url);
  GError* error = nullptr;
  GObjectPtr<GInputStream> body(soup_session_send(session.get(), message.get(), nullptr, &error));
  if (!body) failWith(error);
  const guint status = soup_message_get_status(message.get());
  if (status != SOUP_STATUS_OK) {
    throw std::runtime_error("download failed: HTTP " + std::to_string(status));
  }
  const goffset announced =
      soup_message_headers_get_content_length(soup_message_get_response_headers(message.get()));
  // A length of 0 or less (none announced, or an empty body) is left to the read loop below.
  if (announced > 0 && static_cast<std::size_t>(announced) > maxBytes) {
    throw std::runtime_error(tooLarge(maxBytes));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const gssize read = g_input_stream_read(body.get(), chunk, sizeof chunk, nullptr, &error);
    if (read < 0) failWith(error);
    if (read == 0) break;
    // Checked before appending, so the buffer never grows past maxBytes: with a 1,048,576-byte
    // limit, 1,000,000 bytes held and a 65,536-byte chunk, the sum 1,065,536 throws.
    if (bytes.size() + static_cast<std::size_t>(read) > maxBytes) {
      throw std::runtime_error(tooLarge(maxBytes));
    }
    bytes.insert(bytes.end(), chunk, chunk + read);
  }
  return bytes;
}

}  // namespace qm
