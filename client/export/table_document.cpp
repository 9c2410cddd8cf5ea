/*
 * Turns a table document into the JSON the page's PDF function reads and, through renderTablePdf,
 * into a PDF offered for download.
 */
#include "export/table_document.h"

#include <stdexcept>

#include "foundation/console.h"
#include "foundation/notify.h"
#include "foundation/save_file.h"

namespace qm::exports {

nlohmann::json tableDocumentJson(const TableDocument& document) {
  if (document.columns.empty()) throw std::invalid_argument("A table needs at least one column");
  nlohmann::json rows = nlohmann::json::array();
  for (const std::vector<std::string>& row : document.rows) {
    if (row.size() > document.columns.size()) {
      throw std::invalid_argument("A row has more cells than the table has columns");
    }
    // Short rows are padded with empty cells to the column count, so {"1001"} under four columns
    // becomes {"1001","","",""}.
    std::vector<std::string> cells = row;
    cells.resize(document.columns.size());
    rows.push_back(std::move(cells));
  }
  nlohmann::json subtitles = nlohmann::json::array();
  // Title lines after the first become subtitles; with no title lines the title is an empty
  // string.
  for (std::size_t i = 1; i < document.titleLines.size(); ++i) {
    subtitles.push_back(document.titleLines[i]);
  }
  return {{"title", document.titleLines.empty() ? std::string() : document.titleLines[0]},
          {"subtitles", std::move(subtitles)},
          {"columns", document.columns},
          {"rows", std::move(rows)},
          {"numeric", document.numericColumns}};
}

// A throw from rendering is logged with the file name and shown as an error toast. No library
// loaded gives its own message. Both answer false without calling saveFile.
bool saveTablePdf(const TableDocument& document) {
  std::optional<std::string> pdf;
  try {
    pdf = renderTablePdf(document);
  } catch (const std::exception& error) {
    consoleError("[saveTablePdf] " + document.fileName + ": " + error.what());
    notifyError("PDF could not be saved");
    return false;
  }
  if (!pdf) {
    notifyError("PDF export is not available here");
    return false;
  }
  return saveFile(*pdf, document.fileName, {.label = "PDF", .mimeType = "application/pdf"});
}

}  // namespace qm::exports
