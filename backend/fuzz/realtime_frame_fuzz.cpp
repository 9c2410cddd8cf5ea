// libFuzzer target: the realtime socket's frame decoder and row-change filter parser. The
// first byte picks what the rest is read as: a 1.0.0 text frame, a 2.0.0 text frame, a
// 2.0.0 binary frame, or a filter (matched against a fixed row). A decoded text frame must
// survive encoding and decoding again unchanged. Anything but a result or a
// RealtimeFrameError (a crash, another exception, a sanitizer report) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/realtime_protocol.h"

namespace {

using qm::backend::RealtimeMessage;
using qm::backend::RealtimeVersion;

void expectRoundTrip(const RealtimeMessage& message, RealtimeVersion version) {
  // Compared as encoded text: JSON has no form for some decoded numbers (an overflowing
  // exponent), which then encode as null both times.
  std::string encoded = qm::backend::encodeTextFrame(message, version);
  RealtimeMessage again = qm::backend::decodeTextFrame(encoded, version);
  if (qm::backend::encodeTextFrame(again, version) != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 4) {
      case 0:
        expectRoundTrip(qm::backend::decodeTextFrame(input, RealtimeVersion::kV1),
                        RealtimeVersion::kV1);
        break;
      case 1:
        expectRoundTrip(qm::backend::decodeTextFrame(input, RealtimeVersion::kV2),
                        RealtimeVersion::kV2);
        break;
      case 2: {
        RealtimeMessage message = qm::backend::decodeBinaryFrame(input);
        if (!message.binaryPayload) expectRoundTrip(message, RealtimeVersion::kV2);
        break;
      }
      default: {
        static const nlohmann::json kRow = {
            {"id", 5}, {"name", "a, (b)"}, {"price", 1.5}, {"active", true}, {"note", nullptr}};
        qm::backend::rowMatches(qm::backend::parseChangeFilter(input), kRow);
        break;
      }
    }
  } catch (const qm::backend::RealtimeFrameError&) {
    // A refused frame is a correct outcome.
  }
  return 0;
}
