/*
 * Checks the two ways RowReader reads a JSON row. The lenient text, number and flag readers give
 * back a fallback whenever the column is missing, null or of another kind. The required readers
 * throw RowError, whose message names the record given to the reader and the missing column.
 */
#include "foundation/backend/rows.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(RowReader, LenientReadersAnswerTheirFallbackForAnythingButTheirKind) {
  const nlohmann::json row = {{"name", "Corner"}, {"rate", 0.0061}, {"active", true},
                              {"empty", nullptr}, {"count", 3},     {"label", ""}};
  const RowReader reader(row);
  EXPECT_EQ(reader.text("name"), "Corner");
  // A number under the text reader counts as absent, so the fallback "none" comes back, not a
  // printed 0.0061.
  EXPECT_EQ(reader.text("rate", "none"), "none");
  EXPECT_EQ(reader.text("empty", "none"), "none");
  EXPECT_EQ(reader.text("missing"), "");
  EXPECT_EQ(reader.text("label", "none"), "") << "an empty text is still text";
  EXPECT_DOUBLE_EQ(reader.number("rate"), 0.0061);
  // A JSON integer passes as a number, so 3 reads back as 3.0.
  EXPECT_DOUBLE_EQ(reader.number("count"), 3);
  EXPECT_DOUBLE_EQ(reader.number("name", 1), 1);
  EXPECT_TRUE(reader.flag("active"));
  EXPECT_TRUE(reader.flag("missing", true));
  // Text under the flag reader gives the flag fallback, which defaults to false.
  EXPECT_FALSE(reader.flag("name"));
  // Not an object at all: every column is absent.
  for (const nlohmann::json& odd :
       {nlohmann::json(nullptr), nlohmann::json::array({1}), nlohmann::json("text")}) {
    // A null, an array or a bare string row has no columns at all, so every read answers its
    // fallback.
    EXPECT_EQ(RowReader(odd).text("name", "none"), "none") << odd;
    EXPECT_DOUBLE_EQ(RowReader(odd).number("rate", 2), 2) << odd;
  }
}

TEST(RowReader, RequiredColumnsNameTheRecordAndTheColumn) {
  // The required readers are stricter than the lenient ones. An empty "code" counts as missing,
  // "rate" holds text rather than a number, and "due" is null, so each of the three must throw.
  const nlohmann::json row = {{"id", "c-1"}, {"code", ""}, {"rate", "1.5"}, {"due", nullptr}};
  const RowReader currency(row, "store currency");
  EXPECT_EQ(currency.requiredText("id"), "c-1");
  struct Case {
    const char* column;
    bool number;
    const char* message;
  };
  const Case cases[] = {
      {"code", false, "A store currency came without its code."},
      {"missing", false, "A store currency came without its missing."},
      {"rate", true, "A store currency came without its rate."},
      {"due", true, "A store currency came without its due."},
  };
  for (const Case& c : cases) {
    try {
      if (c.number) {
        currency.requiredNumber(c.column);
      } else {
        currency.requiredText(c.column);
      }
      ADD_FAILURE() << c.column << " was read";
    } catch (const RowError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  try {
    // The record name picks its article: "order" gives "An order", while "store currency" above
    // gives "A store currency".
    RowReader(nlohmann::json::object(), "order").requiredNumber("total");
    ADD_FAILURE() << "an empty row was read";
  } catch (const RowError& error) {
    EXPECT_STREQ(error.what(), "An order came without its total.");
  }
}

}  // namespace
}  // namespace qm
