// The CSV writer's quoting and the table document the page turns into a PDF.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/csv.h"
#include "export/table_document.h"

namespace qm::exports {
namespace {

// Each field is checked under both modes. kWhenNeeded quotes only for a comma, a quote, LF or CR,
// and doubles inner quotes, so the "big" sale becomes "the ""big"" sale". Surrounding spaces,
// non-ASCII text and a leading "=" stay bare in that mode. kAlways wraps every field, including
// the empty one, which becomes "".
TEST(CsvWriter, QuotesWhatWouldOtherwiseBreakTheLine) {
  struct Case {
    std::string field;
    std::string whenNeeded;
    std::string always;
  };
  const Case cases[] = {
      {"plain", "plain", "\"plain\""},
      {"", "", "\"\""},
      {"Rent, January", "\"Rent, January\"", "\"Rent, January\""},
      {"the \"big\" sale", "\"the \"\"big\"\" sale\"", "\"the \"\"big\"\" sale\""},
      {"\"", "\"\"\"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\"", "\"two\nlines\""},
      {"carriage\rreturn", "\"carriage\rreturn\"", "\"carriage\rreturn\""},
      {" spaced ", " spaced ", "\" spaced \""},
      {"Café €5", "Café €5", "\"Café €5\""},
      {"=1+1", "=1+1", "\"=1+1\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csvField(c.field, CsvQuoting::kWhenNeeded), c.whenNeeded) << c.field;
    EXPECT_EQ(csvField(c.field, CsvQuoting::kAlways), c.always) << c.field;
  }
}

// row quotes only where needed, quotedRow quotes every field, and blankLine writes a lone line
// feed. For example, {"a","b,c",""} becomes a,"b,c", with a trailing comma for the empty last
// field.
TEST(CsvWriter, WritesLinesOfFieldsEachEndedByALineFeed) {
  CsvWriter csv;
  csv.row({"Title"});
  csv.blankLine();
  csv.row({"a", "b,c", ""});
  csv.quotedRow({"1", "x\"y"});
  EXPECT_EQ(csv.text(), "Title\n\na,\"b,c\",\n\"1\",\"x\"\"y\"\n");

  CsvWriter quoted(CsvQuoting::kAlways);
  quoted.row({"a", ""});
  // An empty row writes just a line feed, which matches blankLine even in kAlways mode.
  quoted.row({});
  EXPECT_EQ(quoted.text(), "\"a\",\"\"\n\n");
}

// The first title line becomes the title and the rest become subtitles. A short row is padded with
// empty strings to the column count, so {"Total"} becomes ["Total","",""]. The numericColumns
// indexes pass through as "numeric".
TEST(TableDocument, HandsThePageItsTitleColumnsAndPaddedRows) {
  TableDocument document{.fileName = "report.pdf",
                         .titleLines = {"Trial Balance", "As of 2026-01-31"},
                         .columns = {"Code", "Account", "Debit"},
                         .rows = {{"1001", "Cash", "86.00"}, {"Total"}},
                         .numericColumns = {2}};
  nlohmann::json json = tableDocumentJson(document);
  EXPECT_EQ(json["title"], "Trial Balance");
  EXPECT_EQ(json["subtitles"], nlohmann::json::array({"As of 2026-01-31"}));
  EXPECT_EQ(json["columns"].size(), 3u);
  EXPECT_EQ(json["rows"][1], nlohmann::json::array({"Total", "", ""}));
  EXPECT_EQ(json["numeric"], nlohmann::json::array({2}));

  // Natively there is no PDF library: nothing is rendered, but the document is still checked.
  EXPECT_EQ(renderTablePdf(document), std::nullopt);
  // Each refused document makes both functions throw std::invalid_argument. renderTablePdf checks
  // the document even though it renders nothing natively. A row shorter than the columns is
  // padded, but a longer one is refused.
  const struct {
    TableDocument document;
    const char* message;
  } refused[] = {
      {TableDocument{.fileName = "x.pdf", .titleLines = {"X"}},
       "A table needs at least one column"},
      {TableDocument{.fileName = "x.pdf", .columns = {"A"}, .rows = {{"1", "2"}}},
       "A row has more cells than the table has columns"},
  };
  for (const auto& c : refused) {
    try {
      tableDocumentJson(c.document);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_THROW(renderTablePdf(c.document), std::invalid_argument);
  }
}

}  // namespace
}  // namespace qm::exports
