/*
 * Decodes the page's arguments for message and file dialogs into request structs and registers the
 * three dialog commands. Their handlers show the dialog through the Dialogs interface and reply
 * from its close callback. Decoding throws ArgumentError before any dialog is shown. Paths chosen
 * in an open dialog are added to PickedFiles.
 */
#include "core/dialogs.h"

namespace qm {
namespace {

using json = nlohmann::ordered_json;

[[noreturn]] void invalidFilters(const CommandArgs& args, const std::string& why) {
  throw ArgumentError("Invalid argument \"filters\" for " + std::string(args.command()) + ": " +
                      why + ".");
}

// A missing `filters` gives an empty list. Any malformed entry rejects the whole call rather than
// being skipped. A filter may leave out its name (it stays empty) but must carry an extensions
// array, which may be empty.
std::vector<FileFilter> decodeFilters(const CommandArgs& args) {
  std::vector<FileFilter> filters;
  if (!args.has("filters")) return filters;
  const json& list = args.value("filters");
  if (!list.is_array()) invalidFilters(args, "expected an array");
  for (const json& entry : list) {
    if (!entry.is_object()) invalidFilters(args, "each filter is an object");
    FileFilter filter;
    const auto name = entry.find("name");
    if (name != entry.end()) {
      if (!name->is_string()) invalidFilters(args, "a filter's name is a string");
      filter.name = name->get<std::string>();
    }
    const auto extensions = entry.find("extensions");
    if (extensions == entry.end() || !extensions->is_array()) {
      invalidFilters(args, "a filter's extensions are an array of strings");
    }
    for (const json& extension : *extensions) {
      if (!extension.is_string()) {
        invalidFilters(args, "a filter's extensions are an array of strings");
      }
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

MessageDialogRequest decodeMessageDialog(const CommandArgs& args, const std::string& productName) {
  MessageDialogRequest request;
  request.message = args.optionalString("message").value_or("");
  request.title = args.optionalString("title").value_or(productName);
  // An absent kind means info. "info" keeps the default kInfo, which is why it is only tested by
  // inequality; any other string, such as "question", throws.
  const std::string kind = args.optionalString("kind").value_or("info");
  if (kind == "warning") {
    request.kind = MessageDialogRequest::Kind::kWarning;
  } else if (kind == "error") {
    request.kind = MessageDialogRequest::Kind::kError;
  } else if (kind != "info") {
    throw ArgumentError("Invalid argument \"kind\" for " + std::string(args.command()) +
                        ": expected \"info\", \"warning\" or \"error\".");
  }
  return request;
}

FileDialogRequest decodeFileDialog(const CommandArgs& args, FileDialogRequest::Purpose purpose) {
  FileDialogRequest request;
  request.purpose = purpose;
  request.title = args.optionalString("title").value_or("");
  const bool opening = purpose == FileDialogRequest::Purpose::kOpen;
  // The `&&` short-circuits, so for save these stay false and `directory` and `multiple` are never
  // read, not even to check their type.
  request.directory = opening && args.optionalBoolean("directory").value_or(false);
  request.multiple = opening && args.optionalBoolean("multiple").value_or(false);
  request.defaultPath = args.optionalString("defaultPath");
  request.filters = decodeFilters(args);
  return request;
}

void registerDialogCommands(BridgeDispatcher& dispatcher, Dialogs& dialogs, PickedFiles& picked,
                            std::string productName) {
  // `dialogs` is held by reference and must outlive the dispatcher; `productName` is copied into
  // the handler.
  dispatcher.on("dialog.message", [&dialogs, productName](const CommandArgs& args, Reply reply) {
    const MessageDialogRequest request = decodeMessageDialog(args, productName);
    dialogs.showMessage(request, [reply = std::move(reply)](bool confirmed) {
      reply(CallResult::resolved(confirmed));
    });
  });
  // Builds one handler per purpose. `opening` and `multiple` are copied into the close callback
  // because `request` no longer exists when the dialog closes.
  const auto fileDialog = [&dialogs, &picked](FileDialogRequest::Purpose purpose) {
    return [&dialogs, &picked, purpose](const CommandArgs& args, Reply reply) {
      const FileDialogRequest request = decodeFileDialog(args, purpose);
      const bool opening = purpose == FileDialogRequest::Purpose::kOpen;
      const bool multiple = request.multiple;
      dialogs.chooseFiles(request, [reply = std::move(reply), opening, multiple,
                                    &picked](std::vector<std::string> paths) {
        // Files chosen to open may be read back by the page (image.fromPath).
        if (opening) {
          for (const std::string& path : paths) picked.add(path);
        }
        json answer = nullptr;
        // With multiple, ["a","b"] answers the array and a cancel answers null rather than [].
        // Otherwise the answer is the first path, or null when none was chosen.
        if (multiple) {
          answer = paths.empty() ? json(nullptr) : json(paths);
        } else if (!paths.empty()) {
          answer = paths.front();
        }
        reply(CallResult::resolved(std::move(answer)));
      });
    };
  };
  dispatcher.on("dialog.open", fileDialog(FileDialogRequest::Purpose::kOpen));
  dispatcher.on("dialog.save", fileDialog(FileDialogRequest::Purpose::kSave));
}

}  // namespace qm
