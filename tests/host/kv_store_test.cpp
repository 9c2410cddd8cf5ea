/*
 * Tests KeyValueStore and StoreRegistry against real files in a fresh temporary folder per test,
 * writing through PosixFileStorage as the host does. They check that each change is on disk before
 * the call returns, and that a failed write changes neither memory nor the file. They also check
 * that files a store did not write are refused and left untouched, that a killed writer leaves a
 * whole state, and that names which could reach outside the folder are refused. Stores in the
 * older folder layout must move into stores/ once. TempFolder, readAll and writeRaw let each test
 * set up files and compare them byte for byte.
 */
#include "core/kv_store.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/bridge.h"
#include "platform/linux/posix_file_storage.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The stores write through the platform's durable writes, as in the host.
PosixFileStorage files;

// Makes a uniquely named folder with mkdtemp and removes it with everything inside when destroyed.
// Errors from the removal are dropped into an error_code so the destructor cannot throw. mkdtemp
// rewrites the XXXXXX in place, which is why the pattern lives in a writable std::string.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "qm-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads in binary mode so bytes compare exactly; a missing file gives an empty string.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the text as given in binary mode, truncating any existing file; the temporary stream is
// flushed and closed by the end of the statement.
void writeRaw(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The first store is destroyed before the second one opens the file, so whatever reopened sees can
// only have come from disk.
TEST(KeyValueStore, EveryChangeIsOnDiskBeforeTheCallReturns) {
  TempFolder folder;
  const fs::path file = folder.path() / "session.json";
  {
    KeyValueStore store(file, files);
    store.set("session", {{"access_token", "abc"}, {"expires_at", 1700000000}});
    store.set("user", "ana");
    store.set("drop", true);
    // erase answers true only when the key was present, so the second erase of "drop" answers
    // false.
    EXPECT_TRUE(store.erase("drop"));
    EXPECT_FALSE(store.erase("drop"));
  }
  KeyValueStore reopened(file, files);
  // The expected array lists the keys in the order they were set, with the erased key absent.
  EXPECT_EQ(reopened.keys(), json::array({"session", "user"}));
  EXPECT_EQ(reopened.get("session"), json({{"access_token", "abc"}, {"expires_at", 1700000000}}));
  EXPECT_FALSE(reopened.get("drop"));
  reopened.clear();
  // A new store on the same file shows that clear() emptied the file as well as memory.
  EXPECT_EQ(KeyValueStore(file, files).size(), 0u);
}

// Whatever else has a store's name is refused and left as it is; the store is not opened.
TEST(KeyValueStore, SomethingElseUnderAStoresNameIsRefusedAndLeftAlone) {
  // Cut-off JSON, a non-object top level, raw bytes, a JSON null, trailing text and even an empty
  // file are all refused: only a whole JSON object is accepted as a store.
  const char* foreignContents[] = {"{\"session\": {\"access",
                                   "[1, 2, 3]",
                                   "\"text\"",
                                   "\xff\xfe\x00",
                                   "null",
                                   "{} trailing",
                                   ""};
  for (const char* contents : foreignContents) {
    TempFolder folder;
    const fs::path file = folder.path() / "session.json";
    writeRaw(file, contents);
    // After the refusal the file keeps its exact bytes and the folder holds only that file, so no
    // temporary or replacement file was left behind.
    EXPECT_THROW(KeyValueStore(file, files), CommandError) << contents;
    EXPECT_EQ(readAll(file), contents);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  }
  // A directory and a symbolic link with store names are refused through StoreRegistry::open, and
  // the message is checked word for word. The link points at a valid store, so following it would
  // have succeeded.
  TempFolder folder;
  fs::create_directory(folder.path() / "folder.json");
  writeRaw(folder.path() / "elsewhere.json", R"({"a": 1})");
  fs::create_symlink(folder.path() / "elsewhere.json", folder.path() / "link.json");
  StoreRegistry stores(folder.path(), files);
  for (const char* name : {"folder.json", "link.json"}) {
    try {
      stores.open(name);
      ADD_FAILURE() << name << " opened";
    } catch (const CommandError& error) {
      EXPECT_EQ(error.message(),
                "The store \"" + std::string(name) +
                    "\" cannot be opened: something other than a file has its name.");
    }
  }
  // The directory stays empty, and both the link and its target are unchanged, so the refusal
  // neither wrote through the link nor replaced either entry.
  EXPECT_TRUE(fs::is_directory(folder.path() / "folder.json"));
  EXPECT_TRUE(fs::is_empty(folder.path() / "folder.json"));
  EXPECT_TRUE(fs::is_symlink(folder.path() / "link.json"));
  EXPECT_EQ(readAll(folder.path() / "elsewhere.json"), R"({"a": 1})");
}

// A change whose file write fails is not served from memory, nor written by a later save.
TEST(KeyValueStore, AFailedWriteLeavesTheStoreAsItWas) {
  using Change = std::function<void(KeyValueStore&)>;
  // Each change runs against a store holding a=1 and b="kept". "set" overwrites an existing key
  // and "set new" adds one, so both paths of set are covered.
  const std::pair<const char*, Change> changes[] = {
      {"set", [](KeyValueStore& store) { store.set("a", 2); }},
      {"set new", [](KeyValueStore& store) { store.set("c", 3); }},
      {"erase", [](KeyValueStore& store) { store.erase("a"); }},
      {"clear", [](KeyValueStore& store) { store.clear(); }},
  };
  for (const auto& [name, change] : changes) {
    TempFolder root;
    const fs::path folder = root.path() / "stores";
    fs::create_directory(folder);
    KeyValueStore store(folder / "s.json", files);
    store.set("a", 1);
    store.set("b", "kept");
    const json before = store.entries();
    fs::remove_all(folder);  // the next write cannot create its temporary file
    // The change must throw, and entries() must still equal the state before it, so memory is
    // updated only after the file write succeeds.
    EXPECT_THROW(change(store), std::runtime_error) << name;
    EXPECT_EQ(store.entries(), before) << name;
    // With the folder back, save() writes the current state, and a new store reading that file
    // sees the state before the failed change, so the change was not left pending.
    fs::create_directory(folder);
    store.save();
    EXPECT_EQ(KeyValueStore(folder / "s.json", files).entries(), before) << name;
  }
}

// The leftovers are a dot, a store file name, ".tmp-" and a six-character suffix. The second
// leftover belongs to a store that has no file here, so it is removed even without one. All of
// this happens in the StoreRegistry constructor, before any open.
TEST(StoreRegistry, TemporariesOfACutShortWriteAreRemovedAtStart) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.json";
  KeyValueStore(file, files).set("a", 1);
  const char* leftovers[] = {".settings.json.tmp-abc123", ".qm-session.json.tmp-Zx9_Q1"};
  for (const char* name : leftovers) writeRaw(folder.path() / name, "{\"a\": 2, \"b\"");
  // Files that only look alike are not the store's to remove.
  const char* others[] = {"notes.tmp-abc123", ".settings.json.tmp-ab", "settings.json.bak"};
  for (const char* name : others) writeRaw(folder.path() / name, "x");
  StoreRegistry stores(folder.path(), files);
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(folder.path() / name)) << name;
  for (const char* name : others) EXPECT_TRUE(fs::exists(folder.path() / name)) << name;
  // The half-written leftover held a=2, but the store still answers 1, so nothing from a leftover
  // is read back.
  EXPECT_EQ(stores.open("settings.json").get("a"), json(1));
}

// A writer killed at an arbitrary moment leaves a file holding one of the states it wrote.
TEST(KeyValueStore, AWriterKilledMidWriteLeavesAWholeState) {
  // Five rounds, each killing the writer a little later (1 ms, 2 ms, up to 5 ms after it signals),
  // to land in different parts of a write.
  for (int round = 0; round < 5; ++round) {
    TempFolder folder;
    const fs::path file = folder.path() / "session.json";
    const std::string padding(64 * 1024, 'x');  // large writes widen the window for a kill
    // The pipe makes the parent wait until the child has finished its fourth pair of writes (i ==
    // 3). That is why the surviving counter must be at least 3.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes counter, then padding ending in the same number, as a pair. It leaves with
    // _exit, so no test-framework cleanup runs in the forked copy.
    if (child == 0) {
      ::close(ready[0]);
      KeyValueStore store(file, files);
      for (int i = 0; i < 100000; ++i) {
        store.set("counter", i);
        store.set("padding", padding + std::to_string(i));
        if (i == 3) (void)!::write(ready[1], "r", 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(1000 * (round + 1)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    // The constructor throws on anything but a whole JSON object, so opening at all shows the file
    // was not left half-written.
    KeyValueStore store(file, files);
    const auto counter = store.get("counter");
    const auto paddingValue = store.get("padding");
    ASSERT_TRUE(counter && paddingValue) << "round " << round;
    const std::int64_t n = counter->get<std::int64_t>();
    EXPECT_GE(n, 3);
    // Either the pair was completed, or the kill fell between its two writes.
    const std::string text = paddingValue->get<std::string>();
    // Example: a kill between set("counter", 7) and the following set("padding", ...) leaves
    // counter 7 with padding ending in 6. Any mix of two writes fails the check.
    EXPECT_TRUE(text == padding + std::to_string(n) || text == padding + std::to_string(n - 1))
        << "round " << round << " counter " << n;
  }
}

// Refused names include separators of either kind, ".." and ".", absolute paths, a leading dot,
// the empty name, a newline, percent-encoding, a drive prefix and a tilde. A 129-character name is
// refused too.
TEST(StoreRegistry, HostileNamesAreRefusedAndNothingIsWrittenOutsideTheFolder) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  StoreRegistry stores(data, files);
  const char* hostile[] = {
      "../escape.json", "..", ".",          "/tmp/escape.json", "a/b.json", "a\\b.json",
      ".hidden",        "",   "name\nnext", "%2e%2e%2fescape",  "C:escape", "~/escape.json"};
  for (const char* name : hostile) {
    EXPECT_THROW(stores.open(name), CommandError) << name;
  }
  EXPECT_THROW(stores.open(std::string(129, 'a')), CommandError);
  // After all the refusals, the tree under root may hold only folders, so no refused name created
  // a file anywhere, inside the data folder or outside it.
  for (const auto& item : fs::recursive_directory_iterator(root.path())) {
    EXPECT_TRUE(item.is_directory()) << item.path();
  }
  // Ordinary names work and land in the folder.
  for (const char* name : {"session.json", "settings", "qm-auth_v2.dat", "a..b"}) {
    stores.open(name).set("k", name);
    EXPECT_TRUE(fs::exists(data / name)) << name;
  }
}

// open hands back a reference to one cached store per name. An outside edit of the file therefore
// stays unseen (a reads 1 while the file says 2) until forget drops the cached store and the next
// open reads the file again.
TEST(StoreRegistry, OpenReturnsTheSameStoreUntilForgotten) {
  TempFolder folder;
  StoreRegistry stores(folder.path(), files);
  KeyValueStore& first = stores.open("s.json");
  first.set("a", 1);
  EXPECT_EQ(&stores.open("s.json"), &first);
  writeRaw(folder.path() / "s.json", R"({"a": 2})");
  EXPECT_EQ(stores.open("s.json").get("a"), json(1));
  stores.forget("s.json");
  EXPECT_EQ(stores.open("s.json").get("a"), json(2));
}

// A data folder as an earlier host left it: stores beside the host's own files. They move into
// stores/ with every value; the host's files, foreign files and a differing copy stay put.
TEST(StoreRegistry, StoresOfAnEarlierHostMoveIntoTheirFolderOnce) {
  TempFolder data;
  const fs::path stores = data.path() / "stores";
  const std::pair<const char*, const char*> oldStores[] = {
      {"session.json", R"({"token":"kept","expires":1767225600})"},
      {"qm-printer-profiles.json", R"({"EPSON_TM":{"columns":42,"codePage":858}})"},
      {"empty", "{}"},
  };
  for (const auto& [name, text] : oldStores) writeRaw(data.path() / name, text);
  writeRaw(data.path() / "tray-icon.png", "\x89PNG\r\n");
  writeRaw(data.path() / "notes.json", "[1, 2]");
  writeRaw(data.path() / "half.json", R"({"cut": )");
  writeRaw(data.path() / ".session.json.tmp-Ab12Cd", R"({"token":"unfin)");
  fs::create_directories(data.path() / "updates");
  // One store was moved by a start cut short after its write; another has changed since.
  fs::create_directories(stores);
  // The two cart.json files differ only in spacing, so they count as the same store and the old
  // one is removed. The drafts.json files differ in value, so the copy in stores/ wins and the old
  // file is left where it is.
  writeRaw(data.path() / "cart.json", R"({"lines":2})");
  writeRaw(stores / "cart.json", R"({"lines": 2})");
  writeRaw(data.path() / "drafts.json", R"({"draft":"old"})");
  writeRaw(stores / "drafts.json", R"({"draft":"new"})");

  // The second start finds nothing left to move and must give the same result, so the move can run
  // at every start without changing anything.
  for (int start = 0; start < 2; ++start) {
    EXPECT_TRUE(moveStoresFromOldFolder(data.path(), stores, files).empty()) << start;
    StoreRegistry registry(stores, files);
    EXPECT_EQ(registry.open("session.json").get("token"), json("kept")) << start;
    EXPECT_EQ(registry.open("session.json").get("expires"), json(1767225600));
    EXPECT_EQ(registry.open("qm-printer-profiles.json").get("EPSON_TM"),
              json({{"columns", 42}, {"codePage", 858}}));
    EXPECT_EQ(registry.open("empty").size(), 0u);
    EXPECT_EQ(registry.open("cart.json").get("lines"), json(2));
    EXPECT_EQ(registry.open("drafts.json").get("draft"), json("new"));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(data.path())) {
      left.insert(entry.path().filename().string());
    }
    // Kept: the stores folder, the host's folder and image, the array and the cut-off JSON (which
    // are not stores), and the differing drafts.json. The moved stores, the matching cart.json and
    // the leftover temporary are gone.
    EXPECT_EQ(left, (std::set<std::string>{"stores", "updates", "tray-icon.png", "notes.json",
                                           "half.json", "drafts.json"}))
        << start;
  }
  EXPECT_EQ(readAll(data.path() / "drafts.json"), R"({"draft":"old"})");
  EXPECT_EQ(readAll(data.path() / "half.json"), R"({"cut": )");
}

// A store that cannot be written in its new place stays, whole, in the old one.
TEST(StoreRegistry, AStoreThatCannotMoveStaysWhereItWas) {
  TempFolder data;
  writeRaw(data.path() / "session.json", R"({"token":"kept"})");
  // Something that is not a folder has the stores folder's name.
  writeRaw(data.path() / "stores.d", "");
  const auto failures = moveStoresFromOldFolder(data.path(), data.path() / "stores.d", files);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("The store \"session.json\" stays in"), std::string::npos)
      << failures[0];
  EXPECT_EQ(readAll(data.path() / "session.json"), R"({"token":"kept"})");
  // An old folder that does not exist has nothing to move and gives no failures.
  EXPECT_TRUE(
      moveStoresFromOldFolder(data.path() / "missing", data.path() / "stores", files).empty());
}

}  // namespace
}  // namespace qm
