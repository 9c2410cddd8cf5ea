/*
 * Keeps each named store as a JSON object in memory and in one file, and moves stores left beside
 * an earlier host's files into the stores folder. KeyValueStore loads its file once, answers reads
 * from memory, and sends every change through replaceWith, which writes a full copy through
 * FileStorage before adopting it. StoreRegistry checks names with isValidStoreName, creates the
 * folder on first open and caches one KeyValueStore per name. moveStoresFromOldFolder runs before
 * any store is opened and reuses readStoreFile to tell stores apart from unrelated files.
 */
#include "core/kv_store.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "core/bridge.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

// The JSON object `file` holds, or nullopt when it is not a regular file holding one.
std::optional<nlohmann::ordered_json> readStoreFile(const fs::path& file, std::string* text) {
  std::error_code error;
  // symlink_status does not follow links, so a link named like a store counts as not a store here
  // instead of being read through.
  if (fs::symlink_status(file, error).type() != fs::file_type::regular || error) {
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  *text = std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // `text` already holds the exact bytes, so a moved store can be written unchanged rather than
  // re-serialized; parsing with exceptions off yields a discarded value for bad JSON, and an array
  // or number also fails the object check.
  auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

KeyValueStore::KeyValueStore(fs::path file, FileStorage& files)
    : file_(std::move(file)), files_(files) {
  load();
}

void KeyValueStore::load() {
  // Builds messages such as: cannot be opened: something other than a file has its name.
  const auto refused = [this](const char* why) {
    return CommandError("The store \"" + file_.filename().string() + "\" cannot be opened: " + why +
                        " has its name.");
  };
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file_, error);
  // A missing file is an empty store, and nothing is written until the first change.
  if (status.type() == fs::file_type::not_found) {
    values_ = nlohmann::ordered_json::object();
    return;
  }
  if (error || status.type() != fs::file_type::regular)
    throw refused("something other than a file");
  std::ifstream in(file_, std::ios::binary);
  if (!in) throw refused("a file the host cannot read");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw refused("a file that is not a store");
  values_ = std::move(parsed);
}

void KeyValueStore::replaceWith(nlohmann::ordered_json values) {
  // Two-space indent, non-ASCII kept as is, and invalid UTF-8 in strings replaced instead of
  // throwing, so a value the store accepted cannot make the dump fail.
  files_.writeAtomically(
      file_, values.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  // Adopting the values only after the write returns keeps memory and file in step: a throwing
  // write leaves values_ as it was.
  values_ = std::move(values);
}

std::optional<nlohmann::ordered_json> KeyValueStore::get(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

bool KeyValueStore::has(std::string_view key) const { return values_.contains(key); }

void KeyValueStore::set(std::string_view key, nlohmann::ordered_json value) {
  // The change goes to a copy so values_ stays untouched if the write throws; each change rewrites
  // the whole file.
  nlohmann::ordered_json changed = values_;
  // On an ordered object, an existing key keeps its position and gets the new value; a new key
  // goes last.
  changed[std::string(key)] = std::move(value);
  replaceWith(std::move(changed));
}

bool KeyValueStore::erase(std::string_view key) {
  // A missing key writes nothing and returns false.
  if (!values_.contains(key)) return false;
  nlohmann::ordered_json changed = values_;
  changed.erase(changed.find(key));
  replaceWith(std::move(changed));
  return true;
}

void KeyValueStore::clear() { replaceWith(nlohmann::ordered_json::object()); }

nlohmann::ordered_json KeyValueStore::keys() const {
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  // Keys come out in insertion order because values_ is an ordered_json.
  for (const auto& item : values_.items()) keys.push_back(item.key());
  return keys;
}

nlohmann::ordered_json KeyValueStore::entries() const {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& item : values_.items()) {
    // Each entry is a two-element array, e.g. {"a":1,"b":2} gives [["a",1],["b",2]].
    entries.push_back(nlohmann::ordered_json::array({item.key(), item.value()}));
  }
  return entries;
}

std::size_t KeyValueStore::size() const { return values_.size(); }

void KeyValueStore::reload() { load(); }

// Passes a copy of values_, which replaceWith writes and then moves back in.
void KeyValueStore::save() { replaceWith(values_); }

bool isValidStoreName(std::string_view name) {
  // The leading-dot rule rules out "." and ".."; e.g. "notes.v2" passes, while ".cfg" and "a/b"
  // fail.
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

StoreRegistry::StoreRegistry(fs::path folder, FileStorage& files)
    : folder_(std::move(folder)), files_(files) {
  // Runs once, before any store is opened through this registry.
  files_.removeUnfinishedWrites(folder_);
}

KeyValueStore& StoreRegistry::open(std::string_view name) {
  if (!isValidStoreName(name)) {
    throw CommandError("Invalid store name \"" + std::string(name) +
                       "\": use letters, digits, '.', '_' and '-' only.");
  }
  // The std::less<> comparator lets the map be searched with a string_view without building a
  // string.
  const auto it = stores_.find(name);
  if (it != stores_.end()) return *it->second;
  fs::create_directories(folder_);
  // If the KeyValueStore constructor throws, nothing is cached and the next open tries again.
  auto store = std::make_unique<KeyValueStore>(folder_ / std::string(name), files_);
  // The store sits in a unique_ptr, so the returned reference stays valid while other names are
  // added, until forget drops it.
  return *stores_.emplace(std::string(name), std::move(store)).first->second;
}

void StoreRegistry::forget(std::string_view name) {
  const auto it = stores_.find(name);
  // Forgetting a name that was never opened does nothing, and the file stays on disk.
  if (it != stores_.end()) stores_.erase(it);
}

std::vector<std::string> moveStoresFromOldFolder(const fs::path& oldFolder,
                                                 const fs::path& storesFolder, FileStorage& files) {
  std::vector<std::string> failures;
  std::error_code error;
  // Also false when the path cannot be inspected, so an error there moves nothing.
  if (!fs::is_directory(oldFolder, error)) return failures;
  files.removeUnfinishedWrites(oldFolder);
  std::vector<fs::path> candidates;
  // Paths are collected first, so files are removed only after the directory walk ends.
  for (const auto& entry : fs::directory_iterator(oldFolder, error)) {
    if (isValidStoreName(entry.path().filename().string())) candidates.push_back(entry.path());
  }
  for (const fs::path& old : candidates) {
    std::string text;
    const auto values = readStoreFile(old, &text);
    if (!values) continue;  // one of the host's own files (an icon, the updates folder)
    const fs::path target = storesFolder / old.filename();
    try {
      // symlink_status makes a link at the target count as occupying it, so it is never
      // overwritten.
      if (fs::exists(fs::symlink_status(target))) {
        // A target that cannot be read as a store compares unequal, so the old copy stays.
        std::string ignored;
        // Same contents: a move cut short after the write. Different: the new place is the live
        // one, and the old copy is kept rather than merged into it.
        if (readStoreFile(target, &ignored) == values) fs::remove(old);
        continue;
      }
      fs::create_directories(storesFolder);
      // The old file is removed only after this write returns; a throw at either step keeps the
      // old copy and records a failure.
      files.writeAtomically(target, text);
      fs::remove(old);
    } catch (const std::exception& failure) {
      failures.push_back("The store \"" + old.filename().string() + "\" stays in " +
                         oldFolder.string() + ": " + failure.what());
    }
  }
  return failures;
}

}  // namespace qm
