#pragma once

// A report as a plain table for a printable file: title lines, column headings and rows of
// text. The page turns it into a PDF (jsPDF with its table plugin, page/table_pdf.mjs) and
// offers it as a download.
//
//   exports::TableDocument report{.fileName = "trial-balance-2026-01-31.pdf",
//                                 .titleLines = {"Trial Balance"},
//                                 .columns = {"Code", "Account", "Debit", "Credit"}};
//   report.rows.push_back({"1001", "Cash on Hand", "86.00", ""});
//   exports::saveTablePdf(report);

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::exports {

struct TableDocument {
  std::string fileName;
  // The first line is the title; the others are printed under it.
  std::vector<std::string> titleLines;
  std::vector<std::string> columns;
  // Each row has one text per column (a shorter row leaves its last cells empty).
  std::vector<std::vector<std::string>> rows;
  // Columns drawn right-aligned (amounts), by index.
  std::vector<std::size_t> numericColumns;
};

// The document as the page's PDF function reads it: {title, subtitles, columns, rows, numeric}.
// Throws std::invalid_argument "A table needs at least one column" or "A row has more cells than
// the table has columns".
nlohmann::json tableDocumentJson(const TableDocument& document);

// The PDF's bytes, or nothing where no PDF library is loaded (natively, or before the page
// loaded it). Throws std::invalid_argument as tableDocumentJson, std::runtime_error when the
// library fails.
std::optional<std::string> renderTablePdf(const TableDocument& document);

// Renders the document and offers it as a download under its file name ("PDF saved" /
// "PDF could not be saved" as saveFile words them). Answers whether a file was offered; never
// throws.
bool saveTablePdf(const TableDocument& document);

}  // namespace qm::exports
