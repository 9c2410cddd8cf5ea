// The modules of the symbols a roll printer draws, for the receipt preview in the page
// (client/printing/symbols.h; libzint draws the same natively).
import JsBarcode from "jsbarcode";
import QRCode from "qrcode";

// jsbarcode's names of the printer's barcode types, in the order the printer numbers them.
const barcodeFormats = ["UPC", "UPCE", "EAN13", "EAN8", "CODE39", "ITF", "codabar", "CODE93",
  "CODE128B"];
const qrLevels = ["L", "M", "Q", "H"];

// `kind` is a barcode type (0 UPC-A to 8 CODE128), or -1 for a QR code with error correction
// `level` (0 L to 3 H); `bytes` is what the printer encodes. Answers {columns, dark} (dark: a
// Uint8Array of 1 and 0, row by row; a QR code is square, a barcode one row), or null when the
// data does not make that symbol.
export function symbolModules(kind, level, bytes) {
  try {
    if (kind < 0) {
      const symbol = QRCode.create([{ data: new Uint8ClampedArray(bytes), mode: "byte" }],
        { errorCorrectionLevel: qrLevels[level] });
      return { columns: symbol.modules.size, dark: Uint8Array.from(symbol.modules.data) };
    }
    const target = {};
    let valid = true;
    JsBarcode(target, String.fromCharCode(...bytes), {
      format: barcodeFormats[kind],
      flat: true,  // the bars alone, without the space EAN and UPC leave for their digits
      valid: (ok) => { valid = ok; },
    });
    if (!valid || !target.encodings) return null;
    const bars = target.encodings.map((part) => part.data).join("");
    return { columns: bars.length, dark: Uint8Array.from(bars, Number) };
  } catch {
    return null;
  }
}
