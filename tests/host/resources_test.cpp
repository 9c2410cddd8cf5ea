/*
 * Drives the resource commands for menus, images and picked files through a BridgeDispatcher as
 * the page would, using a fixture that owns the dispatcher, the ResourceTable, the picked-file set
 * and a log of menu-change notifications. Each test creates resources by command, reads them back
 * by command, and checks both successful answers and the exact messages of refused calls. Image
 * decoding is replaced by firstByteImage, so the tests do not depend on real image formats.
 */
#include "core/resources.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The platform decodes real formats; here any bytes become a 1 x 1 picture of their first byte.
Image firstByteImage(std::span<const std::uint8_t> bytes) {
  // This message is what image.fromBytes answers for an empty byte array.
  if (bytes.empty()) throw CommandError("not an image");
  // E.g. bytes {7, 8, 9} become one opaque pixel 7, 7, 7, 255.
  return Image{1, 1, {bytes[0], bytes[0], bytes[0], 255}};
}

class ResourceCommands : public ::testing::Test {
 protected:
  // Each menu-change notification appends the menu's id to changes_, which the tests count.
  ResourceCommands() {
    registerResourceCommands(dispatcher_, resources_, picked_, firstByteImage);
    resources_.onMenuChanged = [this](ResourceTable::Id id) { changes_.push_back(id); };
  }

  CallResult call(std::string_view command, const json& args) {
    // The placeholder rejection survives only if the dispatcher never calls back, so a command
    // that gives no reply shows up as a failed call; the reply is expected before dispatch
    // returns.
    CallResult result = CallResult::rejected("no reply");
    dispatcher_.dispatch(command, args, [&](CallResult r) { result = std::move(r); });
    return result;
  }

  // Records a failure with command, arguments and answer when the call is refused, yet still
  // returns the answer so the test continues.
  json ok(std::string_view command, const json& args) {
    const CallResult result = call(command, args);
    EXPECT_TRUE(result.ok) << command << " " << args.dump() << ": " << result.value.dump();
    return result.value;
  }

  // Flattens a menu to its top-level ids, with "-" for each separator, so order checks read as one
  // array.
  json ids(ResourceTable::Id menu) {
    json out = json::array();
    for (const json& item : ok("menu.items", {{"rid", menu}})) {
      out.push_back(item.contains("separator") ? json("-") : item["id"]);
    }
    return out;
  }

  BridgeDispatcher dispatcher_;
  ResourceTable resources_;
  PickedFiles picked_;
  std::vector<ResourceTable::Id> changes_;
};

TEST_F(ResourceCommands, MenusKeepTheirEntriesInOrderAndReportEveryChange) {
  const json items = json::array({{{"id", "a"}, {"text", "A"}}, {{"separator", true}}});
  const ResourceTable::Id menu = ok("menu.new", {{"items", items}}).get<ResourceTable::Id>();
  ok("menu.append", {{"rid", menu}, {"items", {{{"id", "z"}, {"text", "Z"}}}}});
  ok("menu.prepend", {{"rid", menu}, {"items", {{{"id", "first"}, {"text", "First"}}}}});
  // Position 1 puts the submenu after "first"; its nested item is absent from the top-level ids
  // yet found by menu.get below, so lookups reach into submenus.
  ok("menu.insert", {{"rid", menu},
                     {"position", 1},
                     {"items",
                      {{{"id", "more"},
                        {"text", "More"},
                        {"items", {{{"id", "inner"}, {"text", "Inner"}, {"enabled", false}}}}}}}});
  EXPECT_EQ(ids(menu), json::array({"first", "more", "a", "-", "z"}));
  EXPECT_EQ(ok("menu.get", {{"rid", menu}, {"id", "inner"}}),
            (json{{"id", "inner"}, {"text", "Inner"}, {"enabled", false}}));
  // An unknown id answers null rather than an error.
  EXPECT_EQ(ok("menu.get", {{"rid", menu}, {"id", "missing"}}), nullptr);

  ok("menu.setText", {{"rid", menu}, {"id", "inner"}, {"text", "Deeper"}});
  ok("menu.setEnabled", {{"rid", menu}, {"id", "inner"}, {"enabled", true}});
  EXPECT_EQ(ok("menu.get", {{"rid", menu}, {"id", "inner"}}),
            (json{{"id", "inner"}, {"text", "Deeper"}, {"enabled", true}}));
  // remove answers true when the item was found and false otherwise; only the found removal is
  // reported as a change.
  EXPECT_EQ(ok("menu.remove", {{"rid", menu}, {"id", "inner"}}), true);
  EXPECT_EQ(ok("menu.remove", {{"rid", menu}, {"id", "inner"}}), false);
  // removeAt answers the removed entry, with `enabled` filled in as true although it was never
  // given.
  EXPECT_EQ(ok("menu.removeAt", {{"rid", menu}, {"position", 0}}),
            (json{{"id", "first"}, {"text", "First"}, {"enabled", true}}));
  EXPECT_EQ(ids(menu), json::array({"more", "a", "-", "z"}));
  // append, prepend, insert, setText, setEnabled, remove (found), removeAt.
  EXPECT_EQ(changes_, std::vector<ResourceTable::Id>(7, menu));
}

TEST_F(ResourceCommands, RefusesBadMenuCallsWithoutChangingTheMenu) {
  const ResourceTable::Id menu =
      ok("menu.new", {{"items", {{{"id", "a"}, {"text", "A"}}}}}).get<ResourceTable::Id>();
  const ResourceTable::Id image =
      ok("image.new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}})
          .get<ResourceTable::Id>();
  const std::string rid = std::to_string(menu);
  // Each case gets `rid` added before dispatch. The messages pin the rules: an id may repeat
  // neither one already in the menu nor one earlier in the same call, ids are non-empty strings,
  // `enabled` is a boolean, insert takes 0 to the entry count, removeAt takes below it.
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"menu.append", R"({"items": [{"id": "a", "text": "again"}]})",
       "Duplicate menu item id \"a\" for menu.append."},
      {"menu.append", R"({"items": [{"id": "b", "text": "B"}, {"id": "b", "text": "B"}]})",
       "Duplicate menu item id \"b\" for menu.append."},
      {"menu.append", R"({"items": [{"text": "no id"}]})",
       "Invalid menu item for menu.append: \"id\" must be a non-empty string."},
      {"menu.append", R"({"items": [{"id": "c", "text": "C", "enabled": "yes"}]})",
       "Invalid menu item for menu.append: \"enabled\" of \"c\" must be true or false."},
      {"menu.insert", R"({"position": 2, "items": []})",
       "Invalid argument \"position\" for menu.insert: expected 0 to 1."},
      {"menu.removeAt", R"({"position": 1})",
       "Invalid argument \"position\" for menu.removeAt: the menu has 1 entries."},
      {"menu.setText", R"({"id": "zz", "text": "x"})", "The menu " + rid + " has no item \"zz\"."},
  };
  for (const auto& [command, text, message] : cases) {
    json args = json::parse(text);
    args["rid"] = menu;
    const CallResult result = call(command, args);
    EXPECT_FALSE(result.ok) << command << " " << text;
    EXPECT_EQ(result.value, message) << command << " " << text;
  }
  // An image's id is refused as a menu, so ids are checked against the kind of resource.
  EXPECT_EQ(call("menu.items", {{"rid", image}}).value,
            "There is no menu with id " + std::to_string(image) + ".");
  EXPECT_EQ(call("menu.items", {{"rid", 999}}).value, "There is no menu with id 999.");
  // Nothing changed and nothing was reported, even for the call whose first "b" was new, so a call
  // is validated whole before the menu changes.
  EXPECT_EQ(ids(menu), json::array({"a"}));
  EXPECT_TRUE(changes_.empty());
}

TEST_F(ResourceCommands, ImagesKeepTheirPixelsUntilClosed) {
  // Two pixels of four bytes each, matching width 2 and height 1.
  const json rgba = json::array({255, 0, 0, 255, 0, 255, 0, 128});
  const ResourceTable::Id image =
      ok("image.new", {{"rgba", rgba}, {"width", 2}, {"height", 1}}).get<ResourceTable::Id>();
  EXPECT_EQ(ok("image.size", {{"rid", image}}), (json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(ok("image.rgba", {{"rid", image}}), rgba);
  const ResourceTable::Id decoded =
      ok("image.fromBytes", {{"bytes", {7, 8, 9}}}).get<ResourceTable::Id>();
  EXPECT_EQ(ok("image.rgba", {{"rid", decoded}}), json::array({7, 7, 7, 255}));
  EXPECT_NE(decoded, image);

  // After closing, the image lookup fails, and a second close is refused rather than ignored.
  ok("resources.close", {{"rid", image}});
  EXPECT_EQ(call("image.size", {{"rid", image}}).value,
            "There is no image with id " + std::to_string(image) + ".");
  EXPECT_EQ(call("resources.close", {{"rid", image}}).value,
            "There is no host resource with id " + std::to_string(image) + ".");

  // rgba length must be width x height x 4; dimensions must lie from 1 to 4096 and are checked
  // first, since width 0 with empty rgba reports the width; each element must be 0 to 255.
  const std::pair<json, std::string> bad[] = {
      {{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
       "Invalid argument \"rgba\" for image.new: expected 4 bytes (width x height x 4), got 3."},
      {{{"rgba", json::array()}, {"width", 0}, {"height", 1}},
       "Invalid argument \"width\" for image.new: expected 1 to 4096."},
      {{{"rgba", json::array()}, {"width", 1}, {"height", 5000}},
       "Invalid argument \"height\" for image.new: expected 1 to 4096."},
      {{{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
       "Invalid argument \"rgba\" for image.new: element 3 is 256, not an integer from 0 to "
       "255."},
  };
  for (const auto& [args, message] : bad) EXPECT_EQ(call("image.new", args).value, message);
  EXPECT_EQ(call("image.fromBytes", {{"bytes", json::array()}}).value, "not an image");
}

TEST_F(ResourceCommands, ReadsOnlyFilesThePersonPicked) {
  std::string pattern = (fs::temp_directory_path() / "qm-resources-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const fs::path chosen = folder / "logo.png";
  const fs::path other = folder / "other.png";
  // Both files exist, so a refusal below comes from the picked-file check, not from a missing
  // file.
  for (const fs::path& file : {chosen, other}) std::ofstream(file) << "P";
  picked_.add(chosen);
  const std::string refused = "The host reads only image files chosen in an open dialog.";
  // A `.` segment still matches the picked file; the unpicked file, including through `x/..`, a
  // bare relative name and a system file are all refused with the same message.
  const std::pair<std::string, std::string> cases[] = {
      {chosen.string(), ""},     {(folder / "." / "logo.png").string(), ""},
      {other.string(), refused}, {(folder / "x" / ".." / "other.png").string(), refused},
      {"logo.png", refused},     {"/etc/passwd", refused},
  };
  for (const auto& [path, message] : cases) {
    const CallResult result = call("image.fromPath", {{"path", path}});
    EXPECT_EQ(result.ok, message.empty()) << path;
    if (!message.empty()) {
      EXPECT_EQ(result.value, message) << path;
    }
  }
  // A picked file that is gone since answers a clear error.
  fs::remove(chosen);
  // The removed file still passes the picked check, so it fails at reading with a message of its
  // own.
  EXPECT_EQ(call("image.fromPath", {{"path", chosen.string()}}).value,
            "The image file " + chosen.string() + " cannot be read.");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qm
