/*
 * Translates between the realtime socket's frames and RealtimeMessage values, and tests changed
 * rows against subscription filters. decodeTextFrame and decodeBinaryFrame turn incoming frames
 * into messages and throw RealtimeFrameError for anything malformed. The two encodeTextFrame
 * overloads and encodeBinaryBroadcast write outgoing frames in the version's form.
 * parseChangeFilter turns filter text into ChangeFilter conditions once, and rowMatches then
 * checks each row against them through conditionHolds and compare.
 */
#include "gateway/realtime_protocol.h"

#include <cerrno>
#include <cstdlib>

namespace qm::backend {
namespace {

// Binary frame kinds: decodeBinaryFrame accepts only 3 from clients, and encodeBinaryBroadcast
// writes 4. An encoding byte of 1 marks a JSON payload and 0 marks raw bytes.
constexpr unsigned char kUserBroadcastPush = 3;
constexpr unsigned char kUserBroadcast = 4;
constexpr unsigned char kJsonEncoding = 1;

// Null or a missing field becomes no ref, and an integer ref is kept as its JSON text, so 7
// becomes "7". Floats, booleans and other types throw.
std::optional<std::string> refOf(const nlohmann::json& value, const char* name) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  // Some clients count refs as numbers.
  if (value.is_number_integer()) return value.dump();
  throw RealtimeFrameError(std::string(name) + " must be a string or null");
}

// Used for topic and event, so a null standing in for a missing field throws here.
std::string stringField(const nlohmann::json& value, const char* name) {
  if (!value.is_string()) throw RealtimeFrameError(std::string(name) + " must be a string");
  std::string text = value.get<std::string>();
  if (text.empty()) throw RealtimeFrameError(std::string(name) + " must not be empty");
  return text;
}

nlohmann::json refJson(const std::optional<std::string>& ref) {
  return ref ? nlohmann::json(*ref) : nlohmann::json(nullptr);
}

// The value of one condition: up to the next top-level "," (quotes and, for in,
// parentheses keep commas inside). Advances `at` past the value.
std::string readValue(std::string_view text, std::size_t& at) {
  std::string value;
  // In the quoted form a backslash takes the next character literally, and commas or parentheses
  // inside the quotes do not end the value.
  if (at < text.size() && text[at] == '"') {
    for (++at; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '\\') {
        // A backslash as the last character leaves the loop at the end of the text, which the
        // check below reports as unterminated.
        if (++at == text.size()) break;
      }
      value += text[at];
    }
    if (at >= text.size()) throw RealtimeFrameError("unterminated quoted filter value");
    // Skips the closing quote; the caller checks whatever follows it.
    ++at;
    return value;
  }
  while (at < text.size() && text[at] != ',' && text[at] != ')') value += text[at++];
  return value;
}

// Accepts the text only if strtod consumes all of it without a range error, so "12" gives 12 and
// "12x" gives nullopt.
std::optional<double> numberOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

// -1, 0 or 1; nullopt when the value has no order against the filter's text.
std::optional<int> compare(const nlohmann::json& value, const std::string& wanted) {
  // A numeric column compares as a number, so 10 against "9" gives 1. Against text that is not a
  // number there is no order, and eq and neq both fail.
  if (value.is_number()) {
    std::optional<double> other = numberOf(wanted);
    if (!other) return std::nullopt;
    double own = value.get<double>();
    return own < *other ? -1 : own > *other ? 1 : 0;
  }
  // Strings compare by their own bytes, and other values by their dumped JSON text, so true equals
  // "true". The order is lexicographic, so "10" sorts before "9".
  std::string own = value.is_string() ? value.get<std::string>() : value.dump();
  int order = own.compare(wanted);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool conditionHolds(const ChangeFilter& filter, const nlohmann::json& row) {
  auto found = row.find(filter.column);
  // A missing or null column fails every operator, neq included.
  if (found == row.end() || found->is_null()) return false;
  // An in condition holds when any item compares equal; an item with no order (nullopt) never
  // counts as equal.
  if (filter.op == "in") {
    for (const std::string& item : filter.values) {
      if (compare(*found, item) == 0) return true;
    }
    return false;
  }
  // Parsing gives every operator except in exactly one value, so front() exists here.
  std::optional<int> order = compare(*found, filter.values.front());
  if (!order) return false;
  if (filter.op == "eq") return *order == 0;
  if (filter.op == "neq") return *order != 0;
  if (filter.op == "lt") return *order < 0;
  if (filter.op == "lte") return *order <= 0;
  if (filter.op == "gt") return *order > 0;
  return *order >= 0;  // gte, the only operator left after parsing
}

}  // namespace

RealtimeMessage decodeTextFrame(std::string_view text, RealtimeVersion version) {
  // Parsing without exceptions yields a discarded value for bad JSON, which is reported as a
  // RealtimeFrameError like every other fault here.
  nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded()) throw RealtimeFrameError("the frame is not JSON");
  RealtimeMessage message;
  const nlohmann::json* payload = nullptr;
  if (version == RealtimeVersion::kV2) {
    if (!frame.is_array() || frame.size() != 5) {
      throw RealtimeFrameError("the frame must be [join_ref, ref, topic, event, payload]");
    }
    message.joinRef = refOf(frame[0], "join_ref");
    message.ref = refOf(frame[1], "ref");
    message.topic = stringField(frame[2], "topic");
    message.event = stringField(frame[3], "event");
    payload = &frame[4];
  } else {
    if (!frame.is_object()) {
      throw RealtimeFrameError("the frame must be an object {topic, event, payload, ref}");
    }
    // A static null stands in for absent fields, so the reference that field returns stays valid.
    // Absent refs become nullopt, while an absent topic, event or payload throws.
    static const nlohmann::json kNull;
    auto field = [&](const char* name) -> const nlohmann::json& {
      auto found = frame.find(name);
      return found == frame.end() ? kNull : *found;
    };
    message.joinRef = refOf(field("join_ref"), "join_ref");
    message.ref = refOf(field("ref"), "ref");
    message.topic = stringField(field("topic"), "topic");
    message.event = stringField(field("event"), "event");
    payload = &field("payload");
  }
  // Both versions require an object payload.
  if (!payload->is_object()) throw RealtimeFrameError("the payload must be an object");
  message.payload = *payload;
  return message;
}

RealtimeMessage decodeBinaryFrame(std::string_view bytes) {
  // The header is seven bytes: the kind, the lengths of join_ref, ref, topic, event and metadata,
  // and then the encoding.
  constexpr std::size_t kHeader = 7;
  if (bytes.size() < kHeader) throw RealtimeFrameError("the binary frame is too short");
  auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  if (byteAt(0) != kUserBroadcastPush) {
    throw RealtimeFrameError("unknown binary frame kind " + std::to_string(byteAt(0)));
  }
  std::size_t joinRefLength = byteAt(1), refLength = byteAt(2), topicLength = byteAt(3),
              eventLength = byteAt(4), metadataLength = byteAt(5);
  unsigned char encoding = byteAt(6);
  if (encoding > kJsonEncoding) throw RealtimeFrameError("unknown payload encoding");
  // Each length is one byte. For example, lengths 1, 1, 5, 3 and 0 give a headerEnd of 17, and the
  // body starts at byte 17.
  std::size_t headerEnd =
      kHeader + joinRefLength + refLength + topicLength + eventLength + metadataLength;
  if (bytes.size() < headerEnd) throw RealtimeFrameError("the binary frame is cut short");
  std::size_t at = kHeader;
  auto take = [&](std::size_t length) {
    std::string_view piece = bytes.substr(at, length);
    at += length;
    return std::string(piece);
  };
  RealtimeMessage message;
  std::string joinRef = take(joinRefLength);
  std::string ref = take(refLength);
  // Zero-length refs are read as absent rather than as empty strings.
  if (!joinRef.empty()) message.joinRef = joinRef;
  if (!ref.empty()) message.ref = ref;
  message.topic = take(topicLength);
  std::string event = take(eventLength);
  // Metadata bytes are skipped unread.
  take(metadataLength);
  if (message.topic.empty() || event.empty()) {
    throw RealtimeFrameError("the binary frame lacks a topic or an event");
  }
  // The frame is reshaped into the text broadcast form, so later handling does not depend on how
  // it arrived.
  message.event = "broadcast";
  message.payload = {{"type", "broadcast"}, {"event", event}};
  std::string_view body = bytes.substr(headerEnd);
  if (encoding == kJsonEncoding) {
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) throw RealtimeFrameError("the broadcast payload is not JSON");
    message.payload["payload"] = std::move(parsed);
  } else {
    // Raw bytes stay outside the JSON payload, so they are never parsed.
    message.binaryPayload = std::string(body);
  }
  return message;
}

std::string encodeTextFrame(const RealtimeMessage& message, RealtimeVersion version) {
  nlohmann::json frame;
  if (version == RealtimeVersion::kV2) {
    frame = nlohmann::json::array({refJson(message.joinRef), refJson(message.ref), message.topic,
                                   message.event, message.payload});
  } else {
    // nlohmann::json objects keep their keys sorted, so this dumps as event, join_ref, payload,
    // ref, topic, the order that the second overload copies.
    frame = {{"topic", message.topic},
             {"event", message.event},
             {"payload", message.payload},
             {"ref", refJson(message.ref)},
             {"join_ref", refJson(message.joinRef)}};
  }
  // Writes compact output without ASCII escaping; invalid UTF-8 is replaced instead of making dump
  // throw.
  return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encodeTextFrame(const std::string& topic, const std::string& event,
                            std::string_view payloadJson, RealtimeVersion version) {
  auto text = [](const std::string& value) {
    // Topic and event are escaped as JSON strings, while payloadJson is pasted in as given.
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string frame;
  // The fields in the order the object form above writes them (by name).
  if (version == RealtimeVersion::kV2) {
    frame = "[null,null," + text(topic) + "," + text(event) + ",";
    frame += payloadJson;
    frame += "]";
  } else {
    frame = "{\"event\":" + text(event) + ",\"join_ref\":null,\"payload\":";
    frame += payloadJson;
    frame += ",\"ref\":null,\"topic\":" + text(topic) + "}";
  }
  return frame;
}

std::string encodeBinaryBroadcast(const std::string& topic, const std::string& event,
                                  std::string_view payload) {
  // Each length is stored in a single byte before the cast, hence the limit of 255.
  if (topic.size() > 255 || event.size() > 255) {
    throw RealtimeFrameError("topic and event must be at most 255 bytes");
  }
  std::string frame;
  // The kind 4 header holds the kind, the topic length, the event length, the metadata length and
  // the encoding; unlike kind 3 it has no ref lengths.
  frame += static_cast<char>(kUserBroadcast);
  frame += static_cast<char>(topic.size());
  frame += static_cast<char>(event.size());
  frame += static_cast<char>(0);  // no metadata
  frame += static_cast<char>(0);  // raw bytes
  frame += topic;
  frame += event;
  frame += payload;
  return frame;
}

std::vector<ChangeFilter> parseChangeFilter(std::string_view text) {
  std::vector<ChangeFilter> filters;
  std::size_t at = 0;
  // Each round reads one condition and the comma after it.
  for (std::size_t round = 0; at < text.size() && round <= text.size(); ++round) {
    std::size_t equals = text.find('=', at);
    // An '=' at the current position means the column name is empty.
    if (equals == std::string_view::npos || equals == at) {
      throw RealtimeFrameError("a filter reads column=operator.value");
    }
    // The operator runs from '=' to the first '.' after it, so "id=in.(1,2)" gives column id and
    // op in.
    std::size_t dot = text.find('.', equals);
    if (dot == std::string_view::npos) {
      throw RealtimeFrameError("a filter reads column=operator.value");
    }
    ChangeFilter filter;
    filter.column = std::string(text.substr(at, equals - at));
    filter.op = std::string(text.substr(equals + 1, dot - equals - 1));
    at = dot + 1;
    if (filter.op == "in") {
      if (at >= text.size() || text[at] != '(') {
        throw RealtimeFrameError("in needs a list: in.(a,b)");
      }
      ++at;
      while (true) {
        filter.values.push_back(readValue(text, at));
        if (at >= text.size()) throw RealtimeFrameError("unterminated in list");
        // Each item is followed by ',' or ')', and ')' closes the list, so "in.(1,\"a,b\")" yields
        // the items 1 and a,b.
        if (text[at++] == ')') break;
      }
    } else if (filter.op == "eq" || filter.op == "neq" || filter.op == "lt" || filter.op == "lte" ||
               filter.op == "gt" || filter.op == "gte") {
      filter.values.push_back(readValue(text, at));
      // readValue stops at ')', and outside an in list that is an error.
      if (at < text.size() && text[at] == ')') throw RealtimeFrameError("unexpected ')'");
    } else {
      throw RealtimeFrameError("unsupported filter operator \"" + filter.op + "\"");
    }
    filters.push_back(std::move(filter));
    // Only ',' may follow a condition, and another condition must come after it, so "a=eq.1," is
    // rejected.
    if (at < text.size()) {
      if (text[at] != ',') throw RealtimeFrameError("filters are separated by ','");
      if (++at == text.size()) throw RealtimeFrameError("a filter ends with ','");
    }
  }
  return filters;
}

bool rowMatches(const std::vector<ChangeFilter>& filters, const nlohmann::json& row) {
  // A row that is not an object matches only an empty filter list.
  if (!row.is_object()) return filters.empty();
  for (const ChangeFilter& filter : filters) {
    if (!conditionHolds(filter, row)) return false;
  }
  return true;
}

}  // namespace qm::backend
