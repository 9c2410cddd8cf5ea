/*
 * Renders text as an SVG QR code through libqrencode. Each dark module is drawn as a one-unit
 * square in a single path over a white background, with a four-module quiet zone on every side.
 */
#include "gateway/qr_svg.h"

#include <memory>
#include <qrencode.h>

namespace qm::backend {

std::string qrCodeSvg(const std::string& text) {
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) return "";
  const int quiet = 4;
  int size = code->width + 2 * quiet;
  std::string path;
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Bit 0 of each module byte marks a dark module. Example: module (0,0) becomes M4 4h1v1h-1z
      // after the quiet-zone offset.
      if (code->data[y * code->width + x] & 1) {
        path += "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h1v1h-1z";
      }
    }
  }
  std::string dimension = std::to_string(size);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + dimension + " " + dimension +
         "\" shape-rendering=\"crispEdges\"><rect width=\"" + dimension + "\" height=\"" +
         dimension + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}

}  // namespace qm::backend
