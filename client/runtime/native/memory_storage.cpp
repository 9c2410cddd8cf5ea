/*
 * Keeps items in a std::map and checks disabled_ in every operation: while disabled, reads find
 * nothing, setItem returns false and removals are ignored, but stored items stay and reappear once
 * it is enabled again.
 */
#include "runtime/native/memory_storage.h"

namespace qm {

std::optional<std::string> MemoryStorage::getItem(const std::string& key) const {
  if (disabled_) return std::nullopt;
  auto found = items_.find(key);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

bool MemoryStorage::setItem(const std::string& key, const std::string& value) {
  if (disabled_) return false;
  items_[key] = value;
  return true;
}

void MemoryStorage::removeItem(const std::string& key) {
  if (!disabled_) items_.erase(key);
}

std::vector<std::string> MemoryStorage::keys() const {
  std::vector<std::string> names;
  if (disabled_) return names;
  for (const auto& [key, value] : items_) names.push_back(key);
  return names;
}

}  // namespace qm
