#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm {

// Writes `contents` to `file` so that a crash at any moment leaves either the old file or the
// new one, never a mix: a temporary file in the same folder is written and flushed to disk,
// then renamed over the target, and the folder entry is flushed. Throws std::runtime_error.
void writeFileAtomically(const std::filesystem::path& file, std::string_view contents);

// One named store: a JSON object kept in memory and written to its file after every change.
class KeyValueStore {
 public:
  // Loads `file`. A missing file is an empty store; a file that does not hold a JSON object is
  // renamed aside (its name + ".corrupt") and the store starts empty.
  explicit KeyValueStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  std::optional<nlohmann::ordered_json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  void set(std::string_view key, nlohmann::ordered_json value);
  // Returns whether the key was there.
  bool erase(std::string_view key);
  void clear();
  nlohmann::ordered_json keys() const;
  nlohmann::ordered_json entries() const;
  std::size_t size() const;
  // Reads the file again, dropping what is in memory.
  void reload();
  // Writes the file (changes are already saved; this writes it even when nothing changed).
  void save();

  // Where the last load set a corrupt file aside, if it did.
  const std::optional<std::filesystem::path>& setAside() const { return setAside_; }

 private:
  void load();

  std::filesystem::path file_;
  nlohmann::ordered_json values_;
  std::optional<std::filesystem::path> setAside_;
};

// The host's stores, by name, all inside one data folder. Names from the page are checked: only
// letters, digits, '.', '_' and '-', not starting with '.', at most 128 characters; anything
// else (separators, "..", absolute paths) is refused, so no name reaches outside the folder.
class StoreRegistry {
 public:
  explicit StoreRegistry(std::filesystem::path folder);

  // The store named `name`, loaded on first use. Throws CommandError for a refused name.
  KeyValueStore& open(std::string_view name);
  // Drops the in-memory store so the next open() reads its file again.
  void forget(std::string_view name);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::map<std::string, std::unique_ptr<KeyValueStore>, std::less<>> stores_;
};

// Whether a page-given store name is acceptable (see StoreRegistry).
bool isValidStoreName(std::string_view name);

}  // namespace qm
