/*
 * Keeps the page's images and menus in a ResourceTable under numeric ids and offers them as bridge
 * commands. Menu commands parse JSON entry specs recursively, with nesting capped and ids unique
 * across the whole menu including submenus. They edit the stored Menu in place and then call the
 * table's onMenuChanged hook so the platform can redraw. Image commands either check raw RGBA
 * against width × height × 4 or hand encoded bytes to the injected decoder. Reading from disk is
 * limited to paths recorded in PickedFiles, and resources.close drops either kind by id.
 */
#include "core/resources.h"

#include <fstream>
#include <iterator>

namespace qm {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Large enough for any icon or logo; keeps one call from asking for gigabytes.
constexpr int kMaxImageSide = 4096;
// The top level is depth 0 and an entry at depth 8 may not carry items, so a menu has at most nine
// levels.
constexpr std::size_t kMaxMenuDepth = 8;
// Compared with the size on disk before reading: a file of exactly 64 MiB is accepted, one byte
// more is refused.
constexpr std::uintmax_t kMaxImageFileBytes = 64 * 1024 * 1024;

std::string describe(ResourceTable::Id id) { return std::to_string(id); }

// Parses one entry from its JSON spec; depth counts the submenus above it. Each error names the
// command and, once it is known, the item id.
MenuItem parseMenuItem(const CommandArgs& args, const json& spec, std::size_t depth) {
  const std::string where = "Invalid menu item for " + std::string(args.command()) + ": ";
  if (!spec.is_object()) throw ArgumentError(where + "expected an object.");
  MenuItem item;
  // A separator keeps no id, text or submenu, whatever else the spec holds.
  if (spec.value("separator", false) == true) {
    item.separator = true;
    return item;
  }
  const auto id = spec.find("id");
  // An empty id is refused along with a missing or non-string one, because ids are how remove,
  // get, setText and setEnabled find items.
  if (id == spec.end() || !id->is_string() || id->get<std::string>().empty()) {
    throw ArgumentError(where + "\"id\" must be a non-empty string.");
  }
  item.id = id->get<std::string>();
  const auto text = spec.find("text");
  if (text == spec.end() || !text->is_string()) {
    throw ArgumentError(where + "\"text\" of \"" + item.id + "\" must be a string.");
  }
  item.text = text->get<std::string>();
  // enabled defaults to true from MenuItem; when present it must be a JSON boolean, so 1 or "true"
  // is refused.
  if (const auto enabled = spec.find("enabled"); enabled != spec.end()) {
    if (!enabled->is_boolean()) {
      throw ArgumentError(where + "\"enabled\" of \"" + item.id + "\" must be true or false.");
    }
    item.enabled = enabled->get<bool>();
  }
  if (const auto children = spec.find("items"); children != spec.end()) {
    if (!children->is_array()) {
      throw ArgumentError(where + "\"items\" of \"" + item.id + "\" must be an array.");
    }
    // The limit is checked only once "items" is present, so an entry at depth 8 is allowed without
    // a submenu; even an empty array there is refused.
    if (depth >= kMaxMenuDepth) throw ArgumentError(where + "submenus nest too deeply.");
    for (const json& child : *children) item.items.push_back(parseMenuItem(args, child, depth + 1));
  }
  return item;
}

void collectIds(const std::vector<MenuItem>& items, std::vector<std::string>& ids) {
  for (const MenuItem& item : items) {
    if (item.separator) continue;
    ids.push_back(item.id);
    collectIds(item.items, ids);
  }
}

// The entries of `args["items"]`, refused when an id repeats one in `existing` or in the list.
std::vector<MenuItem> parseNewItems(const CommandArgs& args, const Menu& existing) {
  std::vector<MenuItem> items;
  // A missing "items" means an empty list.
  if (args.has("items")) {
    const json& specs = args.value("items");
    if (!specs.is_array()) {
      throw ArgumentError("Invalid argument \"items\" for " + std::string(args.command()) +
                          ": expected an array.");
    }
    for (const json& spec : specs) items.push_back(parseMenuItem(args, spec, 0));
  }
  // Existing ids seed the set, then each new id must insert fresh. This catches a clash with the
  // menu and a repeat inside the new list, such as two new "save" items.
  std::vector<std::string> ids;
  collectIds(existing.items, ids);
  std::set<std::string> seen(ids.begin(), ids.end());
  std::vector<std::string> added;
  collectIds(items, added);
  for (const std::string& id : added) {
    if (!seen.insert(id).second) {
      throw ArgumentError("Duplicate menu item id \"" + id + "\" for " +
                          std::string(args.command()) + ".");
    }
  }
  return items;
}

// Depth first, each entry before its submenu; it returns right after the erase, so the invalidated
// iterator is never used again.
bool removeMenuItem(std::vector<MenuItem>& items, std::string_view id) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (!it->separator && it->id == id) {
      items.erase(it);
      return true;
    }
    if (removeMenuItem(it->items, id)) return true;
  }
  return false;
}

// Keeping each side between 1 and 4096 bounds the RGBA buffer at 4096 × 4096 × 4 bytes (64 MiB)
// and makes the cast to int lossless.
int imageSide(const CommandArgs& args, std::string_view name) {
  const std::int64_t side = args.integer(name);
  if (side < 1 || side > kMaxImageSide) {
    throw ArgumentError("Invalid argument \"" + std::string(name) + "\" for " +
                        std::string(args.command()) + ": expected 1 to " +
                        std::to_string(kMaxImageSide) + ".");
  }
  return static_cast<int>(side);
}

std::vector<std::uint8_t> readImageFile(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  // A missing file, a directory or any other non-regular file is reported as unreadable.
  if (error || !fs::is_regular_file(file)) {
    throw CommandError("The image file " + file.string() + " cannot be read.");
  }
  if (size > kMaxImageFileBytes)
    throw CommandError("The image file " + file.string() + " is too large.");
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // Reaching end of file is the normal stop; any other failure bit means the read broke partway.
  if (!in.good() && !in.eof()) {
    throw CommandError("The image file " + file.string() + " cannot be read.");
  }
  return bytes;
}

}  // namespace

// Pre-order: an entry is tested before its submenu, so when ids are unique the first match is the
// only one.
MenuItem* findMenuItem(std::vector<MenuItem>& items, std::string_view id) {
  for (MenuItem& item : items) {
    if (!item.separator && item.id == id) return &item;
    if (MenuItem* inner = findMenuItem(item.items, id)) return inner;
  }
  return nullptr;
}

// "items" is written only for a non-empty submenu, so an empty submenu and none look the same to
// the page.
json menuItemJson(const MenuItem& item) {
  if (item.separator) return {{"separator", true}};
  json out = {{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}};
  if (!item.items.empty()) {
    json children = json::array();
    for (const MenuItem& child : item.items) children.push_back(menuItemJson(child));
    out["items"] = std::move(children);
  }
  return out;
}

// The current id is stored and then incremented, so the first object gets 1 and ids only grow;
// close never lowers nextId_.
ResourceTable::Id ResourceTable::add(Image image) {
  objects_.emplace(nextId_, std::move(image));
  return nextId_++;
}

ResourceTable::Id ResourceTable::add(Menu menu) {
  objects_.emplace(nextId_, std::move(menu));
  return nextId_++;
}

// Asking for a menu's id as an image fails with the same message as an unknown id.
const Image& ResourceTable::image(Id id) const {
  const auto it = objects_.find(id);
  if (it == objects_.end() || !std::holds_alternative<Image>(it->second)) {
    throw CommandError("There is no image with id " + describe(id) + ".");
  }
  return std::get<Image>(it->second);
}

Menu& ResourceTable::menu(Id id) {
  const auto it = objects_.find(id);
  if (it == objects_.end() || !std::holds_alternative<Menu>(it->second)) {
    throw CommandError("There is no menu with id " + describe(id) + ".");
  }
  return std::get<Menu>(it->second);
}

void ResourceTable::close(Id id) {
  // erase returns 0 for an id that is not in the table.
  if (objects_.erase(id) == 0) {
    throw CommandError("There is no host resource with id " + describe(id) + ".");
  }
}

void PickedFiles::add(const fs::path& file) {
  // Made absolute against the current directory and normalised, so contains can compare lexically.
  files_.insert(fs::absolute(file).lexically_normal());
}

// Only absolute paths can match; a relative one is never resolved. Matching is lexical, so
// "/a/b/../c.png" finds a stored "/a/c.png" and symlinks are not followed.
bool PickedFiles::contains(const fs::path& file) const {
  return file.is_absolute() && files_.count(file.lexically_normal()) > 0;
}

void registerResourceCommands(BridgeDispatcher& dispatcher, ResourceTable& resources,
                              const PickedFiles& picked, ImageDecoder decode) {
  // Handlers keep a pointer to resources and a reference to picked, so both must outlive the
  // dispatcher's handlers.
  ResourceTable* table = &resources;
  dispatcher.onSync("image.new", [table](const CommandArgs& args) {
    Image image;
    image.width = imageSide(args, "width");
    image.height = imageSide(args, "height");
    image.rgba = args.bytes("rgba");
    // For example, 2 × 3 needs 24 bytes; both sides are at most 4096, so the product fits in
    // size_t.
    const std::size_t expected = std::size_t(image.width) * std::size_t(image.height) * 4;
    if (image.rgba.size() != expected) {
      throw ArgumentError("Invalid argument \"rgba\" for image.new: expected " +
                          std::to_string(expected) + " bytes (width x height x 4), got " +
                          std::to_string(image.rgba.size()) + ".");
    }
    return json(table->add(std::move(image)));
  });
  dispatcher.onSync("image.fromBytes", [table, decode](const CommandArgs& args) {
    const std::vector<std::uint8_t> bytes = args.bytes("bytes");
    // decode throws on unreadable bytes before add runs, so nothing is stored on failure.
    return json(table->add(decode(bytes)));
  });
  dispatcher.onSync("image.fromPath", [table, &picked, decode](const CommandArgs& args) {
    const fs::path file = args.string("path");
    // The page reads only what the person chose to give it.
    if (!picked.contains(file)) {
      throw CommandError("The host reads only image files chosen in an open dialog.");
    }
    return json(table->add(decode(readImageFile(file))));
  });
  dispatcher.onSync("image.rgba", [table](const CommandArgs& args) {
    return json(table->image(args.integer("rid")).rgba);
  });
  dispatcher.onSync("image.size", [table](const CommandArgs& args) {
    const Image& image = table->image(args.integer("rid"));
    return json{{"width", image.width}, {"height", image.height}};
  });

  // Every change of a menu tells the platform, which redraws the menu where it is shown.
  auto changed = [table](ResourceTable::Id id) {
    if (table->onMenuChanged) table->onMenuChanged(id);
  };
  dispatcher.onSync("menu.new", [table](const CommandArgs& args) {
    Menu menu;
    // Parsing against the still-empty menu checks only for repeats within the new list.
    menu.items = parseNewItems(args, menu);
    return json(table->add(std::move(menu)));
  });
  auto insertAt = [table, changed](const CommandArgs& args, std::optional<std::size_t> position) {
    const ResourceTable::Id id = args.integer("rid");
    Menu& menu = table->menu(id);
    std::vector<MenuItem> items = parseNewItems(args, menu);
    // nullopt appends after the last top-level entry; menu.prepend passes 0.
    const std::size_t at = position.value_or(menu.items.size());
    menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(at),
                      std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    // The hook runs even when no items were given.
    changed(id);
    return json(nullptr);
  };
  dispatcher.onSync("menu.append",
                    [insertAt](const CommandArgs& args) { return insertAt(args, std::nullopt); });
  dispatcher.onSync("menu.prepend",
                    [insertAt](const CommandArgs& args) { return insertAt(args, 0); });
  dispatcher.onSync("menu.insert", [table, insertAt](const CommandArgs& args) {
    const std::int64_t position = args.integer("position");
    const std::size_t size = table->menu(args.integer("rid")).items.size();
    // Position counts top-level entries and may equal the size, which appends: a menu of 3 entries
    // accepts 0 to 3.
    if (position < 0 || std::size_t(position) > size) {
      throw ArgumentError("Invalid argument \"position\" for menu.insert: expected 0 to " +
                          std::to_string(size) + ".");
    }
    return insertAt(args, static_cast<std::size_t>(position));
  });
  dispatcher.onSync("menu.remove", [table, changed](const CommandArgs& args) {
    const ResourceTable::Id id = args.integer("rid");
    // Searches submenus too. An unknown id answers false rather than throwing and triggers no
    // redraw.
    const bool removed = removeMenuItem(table->menu(id).items, args.string("id"));
    if (removed) changed(id);
    return json(removed);
  });
  dispatcher.onSync("menu.removeAt", [table, changed](const CommandArgs& args) {
    const ResourceTable::Id id = args.integer("rid");
    Menu& menu = table->menu(id);
    const std::int64_t position = args.integer("position");
    // Counts top-level entries only, separators included.
    if (position < 0 || std::size_t(position) >= menu.items.size()) {
      throw ArgumentError("Invalid argument \"position\" for menu.removeAt: the menu has " +
                          std::to_string(menu.items.size()) + " entries.");
    }
    const auto at = menu.items.begin() + static_cast<std::ptrdiff_t>(position);
    // Serialised before erase, since the iterator and the entry are gone afterwards.
    json removed = menuItemJson(*at);
    menu.items.erase(at);
    changed(id);
    return removed;
  });
  dispatcher.onSync("menu.items", [table](const CommandArgs& args) {
    json items = json::array();
    // Lists top-level entries, each carrying its own submenu through menuItemJson.
    for (const MenuItem& item : table->menu(args.integer("rid")).items) {
      items.push_back(menuItemJson(item));
    }
    return items;
  });
  dispatcher.onSync("menu.get", [table](const CommandArgs& args) {
    const MenuItem* item = findMenuItem(table->menu(args.integer("rid")).items, args.string("id"));
    // An unknown id answers null, whereas setText and setEnabled throw for one.
    return item != nullptr ? menuItemJson(*item) : json(nullptr);
  });
  // Shared by setText and setEnabled: finds the item anywhere in the menu, applies the change,
  // then calls the hook.
  auto changeItem = [table, changed](const CommandArgs& args,
                                     const std::function<void(MenuItem&)>& change) {
    const ResourceTable::Id id = args.integer("rid");
    const std::string itemId = args.string("id");
    MenuItem* item = findMenuItem(table->menu(id).items, itemId);
    if (item == nullptr) {
      throw CommandError("The menu " + describe(id) + " has no item \"" + itemId + "\".");
    }
    change(*item);
    changed(id);
    return json(nullptr);
  };
  dispatcher.onSync("menu.setText", [changeItem](const CommandArgs& args) {
    const std::string text = args.string("text");
    return changeItem(args, [&text](MenuItem& item) { item.text = text; });
  });
  dispatcher.onSync("menu.setEnabled", [changeItem](const CommandArgs& args) {
    const std::optional<bool> enabled = args.optionalBoolean("enabled");
    // A missing "enabled" is refused instead of leaving the item unchanged.
    if (!enabled) throw ArgumentError("Missing argument \"enabled\" for menu.setEnabled.");
    return changeItem(args, [&enabled](MenuItem& item) { item.enabled = *enabled; });
  });
  dispatcher.onSync("resources.close", [table](const CommandArgs& args) {
    // Works for images and menus alike; closing a menu does not call onMenuChanged.
    table->close(args.integer("rid"));
    return json(nullptr);
  });
}

}  // namespace qm
