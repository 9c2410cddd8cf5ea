/*
 * Formats CSV fields and lines; every writer method goes through append, which joins csvField
 * results with commas and ends each line with a line feed.
 */
#include "export/csv.h"

namespace qm::exports {

std::string csvField(const std::string& field, CsvQuoting quoting) {
  // A comma, quote, carriage return or line feed forces quotes even under kWhenNeeded; each quote
  // is doubled, so a"b becomes "a""b".
  const bool needsQuotes = field.find_first_of(",\"\r\n") != std::string::npos;
  if (quoting == CsvQuoting::kWhenNeeded && !needsQuotes) return field;
  std::string text = "\"";
  for (char c : field) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

void CsvWriter::row(const std::vector<std::string>& fields) { append(fields, quoting_); }

void CsvWriter::quotedRow(const std::vector<std::string>& fields) {
  append(fields, CsvQuoting::kAlways);
}

void CsvWriter::blankLine() { text_ += '\n'; }

void CsvWriter::append(const std::vector<std::string>& fields, CsvQuoting quoting) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += csvField(fields[i], quoting);
  }
  text_ += '\n';
}

}  // namespace qm::exports
