#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/bridge.h"

namespace qm {

// An image the page made or loaded: straight (not premultiplied) RGBA, 4 bytes a pixel, rows top
// to bottom with no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// One entry of a page menu: a separator, or an item the person can choose, with an optional
// submenu. Ids are unique within one menu, submenus included.
struct MenuItem {
  bool separator = false;
  std::string id;
  std::string text;
  bool enabled = true;
  std::vector<MenuItem> items;
};

// A menu the page built: its top-level entries in order.
struct Menu {
  std::vector<MenuItem> items;
};

// The item with `id` anywhere in `items` (submenus included), or nullptr.
MenuItem* findMenuItem(std::vector<MenuItem>& items, std::string_view id);

// A menu entry as the page sees it: {"id", "text", "enabled"[, "items"]} or {"separator": true}.
nlohmann::ordered_json menuItemJson(const MenuItem& item);

// The host objects the page holds by number (images and menus) until it closes them.
class ResourceTable {
 public:
  using Id = std::int64_t;

  // Stores a new object and returns its id (ids are never reused in one run).
  Id add(Image image);
  Id add(Menu menu);

  // The object under `id`; throws CommandError when there is none of that kind.
  const Image& image(Id id) const;
  Menu& menu(Id id);

  // Drops the object under `id`; throws CommandError when there is none.
  void close(Id id);

  // Called after every change of a menu's entries, so a platform redraws a menu it shows.
  std::function<void(Id)> onMenuChanged;

 private:
  Id nextId_ = 1;
  std::map<Id, std::variant<Image, Menu>> objects_;
};

// The files the person chose in an open dialog during this run: the only files the page may read
// through the host (image.fromPath). Paths are kept normalised and absolute.
class PickedFiles {
 public:
  void add(const std::filesystem::path& file);
  bool contains(const std::filesystem::path& file) const;

 private:
  std::set<std::filesystem::path> files_;
};

// Turns encoded image bytes (PNG, JPEG, ICO, ...) into an Image; throws CommandError when the
// bytes are not an image it can read.
using ImageDecoder = std::function<Image(std::span<const std::uint8_t>)>;

// The image and menu commands (image.new, fromBytes, fromPath, rgba, size; menu.new, append,
// prepend, insert, remove, removeAt, items, get, setText, setEnabled) and resources.close, over
// `resources`. image.fromPath reads only files in `picked`. menu.popup and the tray commands that
// take these objects belong to the platform.
void registerResourceCommands(BridgeDispatcher& dispatcher, ResourceTable& resources,
                              const PickedFiles& picked, ImageDecoder decode);

}  // namespace qm
