#include "core/kv_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

#include "core/bridge.h"

namespace qm {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& file) {
  throw std::runtime_error(what + " " + file.string() + ": " + std::strerror(errno));
}

void writeAll(int fd, std::string_view contents, const fs::path& file) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", file);
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void writeFileAtomically(const fs::path& file, std::string_view contents) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string temporary = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) fail("cannot create a temporary file beside", file);
  try {
    writeAll(fd, contents, temporary);
    if (::fsync(fd) != 0) fail("cannot flush", temporary);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    fail("cannot close", temporary);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    fail("cannot replace", file);
  }
  // The rename itself is durable only once the folder is flushed.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
}

KeyValueStore::KeyValueStore(fs::path file) : file_(std::move(file)) { load(); }

void KeyValueStore::load() {
  values_ = nlohmann::ordered_json::object();
  setAside_.reset();
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    values_ = std::move(parsed);
    return;
  }
  fs::path aside = file_;
  aside += ".corrupt";
  std::error_code ignored;
  fs::rename(file_, aside, ignored);
  if (!ignored) setAside_ = aside;
}

std::optional<nlohmann::ordered_json> KeyValueStore::get(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

bool KeyValueStore::has(std::string_view key) const { return values_.contains(key); }

void KeyValueStore::set(std::string_view key, nlohmann::ordered_json value) {
  values_[std::string(key)] = std::move(value);
  save();
}

bool KeyValueStore::erase(std::string_view key) {
  const auto it = values_.find(key);
  if (it == values_.end()) return false;
  values_.erase(it);
  save();
  return true;
}

void KeyValueStore::clear() {
  values_ = nlohmann::ordered_json::object();
  save();
}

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

void KeyValueStore::save() {
  writeFileAtomically(
      file_, values_.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool isValidStoreName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

StoreRegistry::StoreRegistry(fs::path folder) : folder_(std::move(folder)) {}

KeyValueStore& StoreRegistry::open(std::string_view name) {
  if (!isValidStoreName(name)) {
    throw CommandError("Invalid store name \"" + std::string(name) +
                       "\": use letters, digits, '.', '_' and '-' only.");
  }
  const auto it = stores_.find(name);
  if (it != stores_.end()) return *it->second;
  fs::create_directories(folder_);
  auto store = std::make_unique<KeyValueStore>(folder_ / std::string(name));
  return *stores_.emplace(std::string(name), std::move(store)).first->second;
}

void StoreRegistry::forget(std::string_view name) {
  const auto it = stores_.find(name);
  if (it != stores_.end()) stores_.erase(it);
}

}  // namespace qm
