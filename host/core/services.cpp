/*
 * Registers the host's smaller bridge commands: key-value stores opened by name through
 * StoreRegistry, page events forwarded to emit, opening outside addresses after a scheme check,
 * fixed app facts from HostConfig, and lexical path helpers built on std::filesystem. Each handler
 * runs synchronously and answers JSON, null where the command has no result.
 */
#include "core/services.h"

#include <cctype>
#include <filesystem>

namespace qm {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Normalises lexically with '/' separators, drops one trailing slash unless the text is just "/",
// and turns an empty result into ".". For example, "a/b/../" becomes "a/" and then "a".
std::string normalized(const fs::path& path) {
  std::string text = path.lexically_normal().generic_string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

}  // namespace

void registerStoreCommands(BridgeDispatcher& dispatcher, StoreRegistry& stores) {
  // Every store command first opens the store named by "name"; store.load does nothing more than
  // that open.
  auto store = [&stores](const CommandArgs& args) -> KeyValueStore& {
    return stores.open(args.string("name"));
  };
  dispatcher.onSync("store.load", [store](const CommandArgs& args) {
    store(args);
    return json(nullptr);
  });
  dispatcher.onSync("store.get", [store](const CommandArgs& args) {
    const auto value = store(args).get(args.string("key"));
    // A missing key and a stored null both answer null.
    return value ? *value : json(nullptr);
  });
  dispatcher.onSync("store.set", [store](const CommandArgs& args) {
    KeyValueStore& target = store(args);
    const std::string key = args.string("key");
    target.set(key, args.value("value"));
    return json(nullptr);
  });
  dispatcher.onSync("store.has", [store](const CommandArgs& args) {
    return json(store(args).has(args.string("key")));
  });
  dispatcher.onSync("store.delete", [store](const CommandArgs& args) {
    return json(store(args).erase(args.string("key")));
  });
  dispatcher.onSync("store.clear", [store](const CommandArgs& args) {
    store(args).clear();
    return json(nullptr);
  });
  dispatcher.onSync("store.keys", [store](const CommandArgs& args) { return store(args).keys(); });
  dispatcher.onSync("store.entries",
                    [store](const CommandArgs& args) { return store(args).entries(); });
  dispatcher.onSync("store.length",
                    [store](const CommandArgs& args) { return json(store(args).size()); });
  dispatcher.onSync("store.reload", [store](const CommandArgs& args) {
    store(args).reload();
    return json(nullptr);
  });
  dispatcher.onSync("store.save", [store](const CommandArgs& args) {
    store(args).save();
    return json(nullptr);
  });
}

void registerEventCommands(BridgeDispatcher& dispatcher, EmitEvent emit) {
  // event.emit and event.emitTo run this same handler; a missing payload is sent as null.
  const auto emitFromPage = [emit = std::move(emit)](const CommandArgs& args) {
    emit(args.string("event"), args.has("payload") ? args.value("payload") : json(nullptr));
    return json(nullptr);
  };
  dispatcher.onSync("event.emit", emitFromPage);
  dispatcher.onSync("event.emitTo", emitFromPage);
  dispatcher.onSync("event.listen", [](const CommandArgs& args) {
    // Only checks that "event" is a string argument; event.unlisten accepts any arguments.
    args.string("event");
    return json(nullptr);
  });
  dispatcher.onSync("event.unlisten", [](const CommandArgs&) { return json(nullptr); });
}

bool isOpenableAddress(std::string_view address) {
  for (const char c : address) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  for (const std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (address.size() <= scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      // The scheme literals are lowercase, so lowering only the address gives a case-insensitive
      // match.
      same = std::tolower(static_cast<unsigned char>(address[i])) == scheme[i];
    }
    if (same) return true;
  }
  return false;
}

void registerShellCommands(BridgeDispatcher& dispatcher,
                           std::function<void(const std::string&)> openAddress) {
  dispatcher.onSync("shell.open", [openAddress = std::move(openAddress)](const CommandArgs& args) {
    const std::string address = args.string("path");
    // The check runs before openAddress, so the platform opener receives only addresses that
    // passed it.
    if (!isOpenableAddress(address)) {
      throw CommandError("The host opens only web, mail and phone addresses.");
    }
    openAddress(address);
    return json(nullptr);
  });
}

void registerAppCommands(BridgeDispatcher& dispatcher, const HostConfig& config) {
  dispatcher.onSync("app.version",
                    [version = config.version](const CommandArgs&) { return json(version); });
  dispatcher.onSync("app.name",
                    [name = config.productName](const CommandArgs&) { return json(name); });
  dispatcher.onSync("app.identifier",
                    [id = config.identifier](const CommandArgs&) { return json(id); });
  dispatcher.onSync("app.bundleType", [](const CommandArgs&) {
#if defined(_WIN32)
    return json("nsis");
#else
    return json("deb");
#endif
  });
  // Answers the same config.version as app.version.
  dispatcher.onSync("app.hostVersion",
                    [version = config.version](const CommandArgs&) { return json(version); });
  dispatcher.onSync("app.supportsMultipleWindows", [](const CommandArgs&) { return json(false); });
}

void registerPathCommands(BridgeDispatcher& dispatcher) {
  dispatcher.onSync("path.join", [](const CommandArgs& args) {
    fs::path joined;
    // Each part is appended with /=, so an absolute part replaces what came before: on POSIX,
    // ["a", "/b", "c"] gives "/b/c".
    for (const std::string& part : args.stringList("paths")) joined /= part;
    return json(normalized(joined));
  });
  dispatcher.onSync("path.normalize", [](const CommandArgs& args) {
    return json(normalized(fs::path(args.string("path"))));
  });
  dispatcher.onSync("path.resolve", [](const CommandArgs& args) {
    // Starts from the process's current directory, so results depend on it; an absolute part
    // restarts the path as in path.join.
    fs::path resolved = fs::current_path();
    for (const std::string& part : args.stringList("paths")) resolved /= part;
    return json(normalized(resolved));
  });
  dispatcher.onSync("path.basename", [](const CommandArgs& args) {
    fs::path path(args.string("path"));
    // A trailing separator leaves no filename, so the last named component is used: "a/b/" gives
    // "b".
    if (!path.has_filename()) path = path.parent_path();
    return json(path.filename().string());
  });
  dispatcher.onSync("path.dirname", [](const CommandArgs& args) {
    fs::path path(args.string("path"));
    if (!path.has_filename()) path = path.parent_path();
    // "a/b/" gives "a", and a bare "file" with no parent gives ".".
    return json(path.has_parent_path() ? path.parent_path().generic_string() : ".");
  });
  dispatcher.onSync("path.extname", [](const CommandArgs& args) {
    const std::string extension = fs::path(args.string("path")).extension().string();
    // The leading dot is dropped: "x.tar.gz" gives "gz", while ".bashrc" has no extension and
    // gives "".
    return json(extension.empty() ? "" : extension.substr(1));
  });
  dispatcher.onSync("path.isAbsolute", [](const CommandArgs& args) {
    // Follows the build platform's rules: "/x" is absolute on POSIX but not on Windows, which also
    // needs a drive or share.
    return json(fs::path(args.string("path")).is_absolute());
  });
}

}  // namespace qm
