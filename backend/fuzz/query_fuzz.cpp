// libFuzzer target: a REST query string, parsed and turned into SQL against a small
// schema. Any outcome but a result or an ApiError (a crash, a hang, another exception,
// a sanitizer report) is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/api_error.h"
#include "gateway/catalog.h"
#include "gateway/query.h"
#include "gateway/sql_builder.h"

namespace {

const qm::backend::Catalog& schema() {
  static const qm::backend::Catalog catalog =
      qm::backend::Catalog::fromJson(nlohmann::json::parse(R"json({
    "relations": [
      {"name": "products", "kind": "r",
       "columns": [{"name": "id", "type": "uuid"}, {"name": "name", "type": "text"},
                   {"name": "data", "type": "jsonb"}, {"name": "category_id", "type": "uuid"}],
       "unique": [{"primary": true, "columns": ["id"]}]},
      {"name": "categories", "kind": "r",
       "columns": [{"name": "id", "type": "uuid"}, {"name": "name", "type": "text"}],
       "unique": [{"primary": true, "columns": ["id"]}]},
      {"name": "product_variants", "kind": "r",
       "columns": [{"name": "id", "type": "uuid"}, {"name": "product_id", "type": "uuid"},
                   {"name": "sku", "type": "text"}],
       "unique": [{"primary": true, "columns": ["id"]}]}
    ],
    "foreignKeys": [
      {"name": "products_category_id_fkey", "table": "products", "columns": ["category_id"],
       "foreignTable": "categories", "foreignColumns": ["id"]},
      {"name": "product_variants_product_id_fkey", "table": "product_variants",
       "columns": ["product_id"], "foreignTable": "products", "foreignColumns": ["id"]}
    ],
    "functions": []
  })json"));
  return catalog;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    qm::backend::ParsedQuery query = qm::backend::parseQuery(qm::backend::splitQueryString(text));
    qm::backend::SqlBuilder builder(schema());
    qm::backend::ReadOptions options;
    options.exactCount = true;
    builder.read(*schema().relation("products"), query, options);
  } catch (const qm::backend::ApiError&) {
    // Refused input: the expected answer to most fuzz cases.
  }
  return 0;
}
