#include <stdexcept>

#include "export/table_document.h"
#include "runtime/page/js_bytes.h"

namespace qm::exports {
namespace {

// The page's entry script hands the module `qmTablePdf` (table_pdf.mjs) once it has loaded.
// Parks the PDF's bytes in Module.qmBytes and answers their length; -1 when the function is not
// there yet, -2 when it failed.
// clang-format off
EM_JS(int, qm_js_table_pdf, (const char* documentJson), {
  var tablePdf = Module.qmTablePdf;
  if (!tablePdf) return -1;
  try {
    Module.qmBytes = tablePdf(JSON.parse(UTF8ToString(documentJson)));
    return Module.qmBytes.length;
  } catch (error) {
    console.error("[tablePdf]", error);
    return -2;
  }
});
// clang-format on

}  // namespace

std::optional<std::string> renderTablePdf(const TableDocument& document) {
  const std::string documentJson = tableDocumentJson(document).dump();
  const int length = qm_js_table_pdf(documentJson.c_str());
  if (length == -1) return std::nullopt;
  if (length < 0) throw std::runtime_error("The PDF could not be made");
  return page::takeParkedBytes(length);
}

}  // namespace qm::exports
