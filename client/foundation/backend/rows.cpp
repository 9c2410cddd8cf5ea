/*
 * Reads typed columns out of one JSON row. The plain getters return their fallback when a column
 * is absent or holds another type, and the required ones throw RowError naming the record and
 * column. Every lookup goes through find, and every refusal goes through missing.
 */
#include "foundation/backend/rows.h"

#include <string_view>
#include <utility>

namespace qm {

RowReader::RowReader(const nlohmann::json& row, std::string record)
    : row_(row), record_(std::move(record)) {}

const nlohmann::json* RowReader::find(const char* column) const {
  // A row that is not an object has no columns, so each getter falls back or throws.
  if (!row_.is_object()) return nullptr;
  const auto found = row_.find(column);
  return found == row_.end() ? nullptr : &*found;
}

void RowReader::missing(const char* column) const {
  // Picks the article from the record's first letter: record "order" and column "total" give "An
  // order came without its total."
  const char first = record_.empty() ? 'r' : record_.front();
  const bool vowel = std::string_view("aeiouAEIOU").find(first) != std::string_view::npos;
  throw RowError(std::string(vowel ? "An " : "A ") + record_ + " came without its " + column + ".");
}

std::string RowReader::text(const char* column, std::string absent) const {
  const nlohmann::json* value = find(column);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::move(absent);
}

double RowReader::number(const char* column, double absent) const {
  const nlohmann::json* value = find(column);
  return value != nullptr && value->is_number() ? value->get<double>() : absent;
}

bool RowReader::flag(const char* column, bool absent) const {
  const nlohmann::json* value = find(column);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : absent;
}

std::string RowReader::requiredText(const char* column) const {
  const nlohmann::json* value = find(column);
  // An empty string counts as missing here, unlike in text().
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    missing(column);
  }
  return value->get<std::string>();
}

double RowReader::requiredNumber(const char* column) const {
  const nlohmann::json* value = find(column);
  if (value == nullptr || !value->is_number()) missing(column);
  return value->get<double>();
}

}  // namespace qm
