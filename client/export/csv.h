#pragma once

// Comma-separated files as spreadsheets read them: fields separated by commas, lines ended by a
// line feed, a field holding a comma, a quote or a line break wrapped in quotes with its quotes
// doubled.
//
//   CsvWriter csv;
//   csv.row({"Date", "Description"});
//   csv.row({"2026-01-31", "Rent, January"});
//   saveFile(csv.text(), "rent.csv");

#include <string>
#include <vector>

namespace qm::exports {

// Whether every field is quoted or only those that must be.
enum class CsvQuoting { kWhenNeeded, kAlways };

// `field` as it stands in a line.
std::string csvField(const std::string& field, CsvQuoting quoting);

// Builds a CSV text line by line.
class CsvWriter {
 public:
  CsvWriter() = default;
  explicit CsvWriter(CsvQuoting quoting) : quoting_(quoting) {}

  // Appends one line of `fields`.
  void row(const std::vector<std::string>& fields);
  // Appends one line of `fields`, every one quoted whatever the writer's quoting.
  void quotedRow(const std::vector<std::string>& fields);
  // Appends an empty line.
  void blankLine();
  // The text written so far.
  const std::string& text() const { return text_; }

 private:
  void append(const std::vector<std::string>& fields, CsvQuoting quoting);

  CsvQuoting quoting_ = CsvQuoting::kWhenNeeded;
  std::string text_;
};

}  // namespace qm::exports
