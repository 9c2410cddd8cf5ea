#pragma once

#include <string>

namespace qm::backend {

// A QR code of `text` as an SVG document (dark modules as one path), or an empty string
// when the text does not fit in a QR code.
std::string qrCodeSvg(const std::string& text);

}  // namespace qm::backend
