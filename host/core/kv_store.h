#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/file_storage.h"

namespace qm {

// One named store: a JSON object kept in memory and written to its file on every change. A
// change reaches memory only once its file write succeeded: a failed write throws and leaves the
// store as it was.
class KeyValueStore {
 public:
  // Loads `file`; changes are written through `files`, which must outlive the store. A missing
  // file is an empty store. Throws CommandError, touching nothing, when something else has the
  // store's name: a folder, a link, or a file that does not hold a JSON object (the store's own
  // writes never leave one half-written).
  KeyValueStore(std::filesystem::path file, FileStorage& files);

  const std::filesystem::path& file() const { return file_; }

  std::optional<nlohmann::ordered_json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  // set, erase and clear write the file first; they throw std::runtime_error when it cannot be
  // written, and the store keeps its previous contents.
  void set(std::string_view key, nlohmann::ordered_json value);
  // Returns whether the key was there.
  bool erase(std::string_view key);
  void clear();
  nlohmann::ordered_json keys() const;
  nlohmann::ordered_json entries() const;
  std::size_t size() const;
  // Reads the file again, dropping what is in memory; throws like the constructor.
  void reload();
  // Writes the file (changes are already saved; this writes it even when nothing changed).
  void save();

 private:
  void load();
  // Writes `values` to the file, then makes them the store's contents.
  void replaceWith(nlohmann::ordered_json values);

  std::filesystem::path file_;
  FileStorage& files_;
  nlohmann::ordered_json values_;
};

// The host's stores, by name, all inside one folder that holds nothing else. Names from the page
// are checked: only letters, digits, '.', '_' and '-', not starting with '.', at most 128
// characters; anything else (separators, "..", absolute paths) is refused, so no name reaches
// outside the folder.
class StoreRegistry {
 public:
  // Removes the temporary files that a write cut short (a crash, a power cut) left in `folder`.
  // Stores write through `files`, which must outlive the registry.
  StoreRegistry(std::filesystem::path folder, FileStorage& files);

  // The store named `name`, loaded on first use. Throws CommandError for a refused name and for
  // something other than a store under that name (see KeyValueStore).
  KeyValueStore& open(std::string_view name);
  // Drops the in-memory store so the next open() reads its file again.
  void forget(std::string_view name);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  FileStorage& files_;
  std::map<std::string, std::unique_ptr<KeyValueStore>, std::less<>> stores_;
};

// Whether a page-given store name is acceptable (see StoreRegistry).
bool isValidStoreName(std::string_view name);

// Moves the stores an earlier host kept straight in `oldFolder` (beside its own files) into
// `storesFolder`; call it at start, before the registry opens a store. A file counts as a store
// when its name is a valid store name and it holds a JSON object; anything else stays where it
// is. Each store is written to its new place through `files` before its old file is removed, so
// a crash at any moment loses nothing and the next start finishes the move. A store already in
// `storesFolder` wins: its old copy is removed when it holds the same, and left alone when it
// differs. Temporary files of writes cut short in `oldFolder` are removed first. Returns one
// sentence for each store that could not be moved (its old file is then kept); a missing
// `oldFolder` moves nothing.
std::vector<std::string> moveStoresFromOldFolder(const std::filesystem::path& oldFolder,
                                                 const std::filesystem::path& storesFolder,
                                                 FileStorage& files);

}  // namespace qm
