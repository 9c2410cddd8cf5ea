#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The page's localStorage / sessionStorage. Never throws: storage that is
// disabled, full or corrupt reads as empty and refuses writes.
class KeyValueStorage {
 public:
  virtual ~KeyValueStorage() = default;
  virtual std::optional<std::string> getItem(const std::string& key) const = 0;
  // False when the value could not be stored.
  virtual bool setItem(const std::string& key, const std::string& value) = 0;
  virtual void removeItem(const std::string& key) = 0;
  virtual std::vector<std::string> keys() const = 0;
};

KeyValueStorage& localStorage();
KeyValueStorage& sessionStorage();
void installStorage(KeyValueStorage* local, KeyValueStorage* session);

}  // namespace qm
