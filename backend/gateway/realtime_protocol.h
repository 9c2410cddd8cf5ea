#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::backend {

// The realtime socket's wire format (Phoenix channels). Version 1.0.0 sends every message
// as a JSON object {topic, event, payload, ref, join_ref}; 2.0.0 as a JSON array
// [join_ref, ref, topic, event, payload], plus binary frames for user broadcasts.

enum class RealtimeVersion { kV1, kV2 };

// A frame that cannot be read; what() says why.
struct RealtimeFrameError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One message in either direction.
struct RealtimeMessage {
  std::optional<std::string> joinRef;
  std::optional<std::string> ref;
  std::string topic;
  std::string event;
  nlohmann::json payload = nlohmann::json::object();
  // Set for a binary broadcast whose payload is raw bytes (not JSON); `payload` then holds
  // {"type":"broadcast","event":…} without the bytes.
  std::optional<std::string> binaryPayload;
};

// Reads a text frame. The payload must be a JSON object; refs are strings, numbers or null.
// Throws RealtimeFrameError.
RealtimeMessage decodeTextFrame(std::string_view text, RealtimeVersion version);

// Reads a 2.0.0 binary frame: only the user broadcast push (kind 3) is accepted. It becomes
// event "broadcast" with payload {"type":"broadcast","event":E,"payload":P}. Throws
// RealtimeFrameError.
RealtimeMessage decodeBinaryFrame(std::string_view bytes);

// Writes a text frame in the version's form (refs null when absent).
std::string encodeTextFrame(const RealtimeMessage& message, RealtimeVersion version);

// The same for a message without refs whose payload is already JSON text (one object), so
// that a payload sent to many sockets is written once.
std::string encodeTextFrame(const std::string& topic, const std::string& event,
                            std::string_view payloadJson, RealtimeVersion version);

// Writes the 2.0.0 binary user broadcast (kind 4) of raw payload bytes. Throws
// RealtimeFrameError when the topic or event is longer than 255 bytes.
std::string encodeBinaryBroadcast(const std::string& topic, const std::string& event,
                                  std::string_view payload);

// One condition of a row-change subscription's filter: "column=op.value", op one of eq,
// neq, lt, lte, gt, gte, in ("in.(a,b)"). Values may be double-quoted with "\" escapes.
struct ChangeFilter {
  std::string column;
  std::string op;
  std::vector<std::string> values;  // one value, or the items of in
};

// Parses a filter: conditions joined by "," all have to hold; an empty text is no filter.
// Throws RealtimeFrameError for bad syntax or an operator outside the list above.
std::vector<ChangeFilter> parseChangeFilter(std::string_view text);

// Whether a row (a JSON object of column values) meets every condition. A missing or null
// column meets none; numbers compare as numbers, other values by their text.
bool rowMatches(const std::vector<ChangeFilter>& filters, const nlohmann::json& row);

}  // namespace qm::backend
