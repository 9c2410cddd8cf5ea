// libFuzzer target: a REST query string, parsed and turned into SQL (a read, and a PUT)
// against a small schema. Any outcome but a result or an ApiError (a crash, a hang, another
// exception, a sanitizer report) is a finding.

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
       "unique": [{"primary": true, "columns": ["id"]}]},
      {"name": "tags", "kind": "r",
       "columns": [{"name": "id", "type": "uuid"}, {"name": "label", "type": "text"}],
       "unique": [{"primary": true, "columns": ["id"]}]},
      {"name": "product_tags", "kind": "r",
       "columns": [{"name": "product_id", "type": "uuid"}, {"name": "tag_id", "type": "uuid"}],
       "unique": [{"primary": true, "columns": ["product_id", "tag_id"]}]}
    ],
    "foreignKeys": [
      {"name": "products_category_id_fkey", "table": "products", "columns": ["category_id"],
       "foreignTable": "categories", "foreignColumns": ["id"]},
      {"name": "product_variants_product_id_fkey", "table": "product_variants",
       "columns": ["product_id"], "foreignTable": "products", "foreignColumns": ["id"]},
      {"name": "product_tags_product_id_fkey", "table": "product_tags",
       "columns": ["product_id"], "foreignTable": "products", "foreignColumns": ["id"]},
      {"name": "product_tags_tag_id_fkey", "table": "product_tags",
       "columns": ["tag_id"], "foreignTable": "tags", "foreignColumns": ["id"]}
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
    const qm::backend::Relation& products = *schema().relation("products");
    qm::backend::ReadOptions options;
    options.exactCount = true;
    qm::backend::SqlBuilder(schema()).read(products, query, options);
    // The same query string names the row of a PUT.
    static const nlohmann::json row = {{"id", "a"}, {"name", "b"}};
    qm::backend::SqlBuilder(schema()).put(products, query, row, {});
  } catch (const qm::backend::ApiError&) {
    // Refused input: the expected answer to most fuzz cases.
  }
  return 0;
}
