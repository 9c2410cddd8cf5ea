#include "core/kv_store.h"

#include <fstream>
#include <iterator>

#include "core/bridge.h"

namespace qm {
namespace fs = std::filesystem;
KeyValueStore::KeyValueStore(fs::path file, FileStorage& files)
    : file_(std::move(file)), files_(files) {
  load();
}

void KeyValueStore::load() {
  const auto refused = [this](const char* why) {
    return CommandError("The store \"" + file_.filename().string() + "\" cannot be opened: " + why +
                        " has its name.");
  };
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file_, error);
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
  files_.writeAtomically(
      file_, values.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  values_ = std::move(values);
}

std::optional<nlohmann::ordered_json> KeyValueStore::get(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

bool KeyValueStore::has(std::string_view key) const { return values_.contains(key); }

void KeyValueStore::set(std::string_view key, nlohmann::ordered_json value) {
  nlohmann::ordered_json changed = values_;
  changed[std::string(key)] = std::move(value);
  replaceWith(std::move(changed));
}

bool KeyValueStore::erase(std::string_view key) {
  if (!values_.contains(key)) return false;
  nlohmann::ordered_json changed = values_;
  changed.erase(changed.find(key));
  replaceWith(std::move(changed));
  return true;
}

void KeyValueStore::clear() { replaceWith(nlohmann::ordered_json::object()); }

nlohmann::ordered_json KeyValueStore::keys() const {
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (const auto& item : values_.items()) keys.push_back(item.key());
  return keys;
}

nlohmann::ordered_json KeyValueStore::entries() const {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& item : values_.items()) {
    entries.push_back(nlohmann::ordered_json::array({item.key(), item.value()}));
  }
  return entries;
}

std::size_t KeyValueStore::size() const { return values_.size(); }

void KeyValueStore::reload() { load(); }

void KeyValueStore::save() { replaceWith(values_); }

bool isValidStoreName(std::string_view name) {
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
  files_.removeUnfinishedWrites(folder_);
}

KeyValueStore& StoreRegistry::open(std::string_view name) {
  if (!isValidStoreName(name)) {
    throw CommandError("Invalid store name \"" + std::string(name) +
                       "\": use letters, digits, '.', '_' and '-' only.");
  }
  const auto it = stores_.find(name);
  if (it != stores_.end()) return *it->second;
  fs::create_directories(folder_);
  auto store = std::make_unique<KeyValueStore>(folder_ / std::string(name), files_);
  return *stores_.emplace(std::string(name), std::move(store)).first->second;
}

void StoreRegistry::forget(std::string_view name) {
  const auto it = stores_.find(name);
  if (it != stores_.end()) stores_.erase(it);
}

}  // namespace qm
