#include "export/table_document.h"

namespace qm::exports {

// Native programs have no PDF library: the document is still checked.
std::optional<std::string> renderTablePdf(const TableDocument& document) {
  tableDocumentJson(document);
  return std::nullopt;
}

}  // namespace qm::exports
