#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// Fetches `url` with a GET and answers its body. Throws std::runtime_error ("download failed:
// ...") when the address is invalid, the transfer fails, the server stays silent for
// `timeoutSeconds`, the status is not 200, or the body (as announced or as received) exceeds
// `maxBytes`; nothing past the limit is read. Blocking: call it off the event loop.
std::vector<std::uint8_t> fetchOverHttp(const std::string& url, std::size_t maxBytes,
                                        unsigned timeoutSeconds);

}  // namespace qm
