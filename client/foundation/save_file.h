#pragma once

// Files written for the merchant (receipts, exports, reports), offered as a download under a
// given name.

#include <functional>
#include <string>
#include <string_view>

namespace qm {

struct SaveFileOptions {
  // Names the kind of file in the toasts: "{label} saved", "{label} could not be saved".
  std::string label = "File";
  // No success toast (the caller says something of its own).
  bool silentSuccess = false;
  // The download's media type.
  std::string mimeType = "application/octet-stream";
};

// Hands `data` to the platform as a download named `fileName`. Throws std::exception on
// failure.
using FileOffer = std::function<void(std::string_view data, const std::string& fileName,
                                     const std::string& type)>;

// Replaces how files are offered (nullptr: the default: a download link in the page, which
// releases its temporary object address right after; natively, a failure). For tests.
void installFileOffer(FileOffer offer);

// Offers `data` as a download named `fileName` and returns whether that worked. Inside the
// desktop host or the mobile shell a success toast "{label} saved" with the file name follows,
// unless `silentSuccess`; a browser shows its own download. On failure: the console error
// "[saveFile] {fileName}: {error}", the error toast "{label} could not be saved" with the error's
// message, and false. Never throws.
bool saveFile(std::string_view data, const std::string& fileName,
              const SaveFileOptions& options = {});

}  // namespace qm
