#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/storage.h"

namespace qm {

// Storage held in memory. setDisabled(true) makes it behave like a browser
// with storage turned off: reads are empty and writes are refused.
class MemoryStorage : public KeyValueStorage {
 public:
  std::optional<std::string> getItem(const std::string& key) const override;
  bool setItem(const std::string& key, const std::string& value) override;
  void removeItem(const std::string& key) override;
  // In key order.
  std::vector<std::string> keys() const override;

  void setDisabled(bool disabled) { disabled_ = disabled; }
  void clear() { items_.clear(); }

 private:
  std::map<std::string, std::string> items_;
  bool disabled_ = false;
};

}  // namespace qm
