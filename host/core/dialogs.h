#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "core/resources.h"

namespace qm {

// What a message box shows.
struct MessageDialogRequest {
  enum class Kind { kInfo, kWarning, kError };
  std::string message;
  std::string title;  // the program's name when the page gives none
  Kind kind = Kind::kInfo;
};

// A group of file name extensions the file dialog offers ("Pictures": png, jpg).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// What an open-file or save-file dialog asks.
struct FileDialogRequest {
  enum class Purpose { kOpen, kSave };
  Purpose purpose = Purpose::kOpen;
  std::string title;                       // empty: the platform's own title
  bool directory = false;                  // open: pick a folder instead of files
  bool multiple = false;                   // open: several files may be picked
  std::optional<std::string> defaultPath;  // a file name (save), folder or file to start at
  std::vector<FileFilter> filters;
};

// The platform's native dialogs. Each call shows a dialog over the main window and answers
// through its callback exactly once, on the event loop, when the person closes it.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Shows a message box with one button; `closed(confirmed)` tells whether it was confirmed.
  virtual void showMessage(const MessageDialogRequest& request,
                           std::function<void(bool confirmed)> closed) = 0;

  // Shows a file chooser; `closed` receives the chosen paths, none when it was cancelled.
  virtual void chooseFiles(const FileDialogRequest& request,
                           std::function<void(std::vector<std::string> paths)> closed) = 0;
};

// Decodes dialog.message {message?, title?, kind?: "info"|"warning"|"error"}; throws
// ArgumentError for a value of the wrong type or an unknown kind.
MessageDialogRequest decodeMessageDialog(const CommandArgs& args, const std::string& productName);

// Decodes dialog.open / dialog.save {title?, directory?, multiple?, defaultPath?,
// filters?: [{name, extensions: [..]}]}; throws ArgumentError for anything malformed.
FileDialogRequest decodeFileDialog(const CommandArgs& args, FileDialogRequest::Purpose purpose);

// dialog.message, dialog.open and dialog.save over `dialogs`. Arguments are decoded before any
// dialog is created, so bad arguments answer an argument error and show nothing. dialog.message
// answers whether it was confirmed; dialog.open answers a path, or an array of paths when
// `multiple`, or null when cancelled (opened files are added to `picked`); dialog.save answers a
// path or null.
void registerDialogCommands(BridgeDispatcher& dispatcher, Dialogs& dialogs, PickedFiles& picked,
                            std::string productName);

}  // namespace qm
