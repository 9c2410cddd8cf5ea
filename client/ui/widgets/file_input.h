#pragma once

// A file input: choose one file, see its name and size, remove it again. A
// file of a type the input does not accept, or larger than it takes, is
// refused with a message on the field (the browser's picker filters by type,
// but a person may always switch it to "All files").
//
//   fileInput({.label = "Product list", .accept = ".csv,text/csv", .maxBytes = 5 << 20,
//              .value = chosen_, .onChange = [this](std::optional<ChosenFile> file) {
//                chosen_ = std::move(file);
//                invalidate();
//              }})

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/dom.h"
#include "ui/vnode.h"

namespace qm::ui {

struct FileInputOptions {
  std::string label;
  std::string hint;
  // The input's accept list: extensions (".csv") and media types ("text/csv", "image/*"),
  // separated by commas; "" takes any file.
  std::string accept;
  // The largest file taken, in bytes; 0 takes any size.
  std::uint64_t maxBytes = 0;
  // The file chosen (shown with its size and a "Remove" button), nothing when none.
  std::optional<ChosenFile> value;
  // A file was chosen that the input takes, or (nothing) the choice was removed.
  std::function<void(std::optional<ChosenFile>)> onChange;
  bool disabled = false;
};

VNode fileInput(FileInputOptions options);

// True when `file` is of a type `accept` names (always for an empty list).
bool acceptsFile(std::string_view accept, const ChosenFile& file);

// "0 bytes", "1 byte", "512 bytes", "1.5 KB", "12 MB" (1 KB = 1024 bytes).
std::string formatFileSize(std::uint64_t bytes);

// What is wrong with choosing `file` for an input with `accept` and `maxBytes`: a sentence for
// the person, nothing when the file is taken.
std::optional<std::string> fileProblem(const ChosenFile& file, std::string_view accept,
                                       std::uint64_t maxBytes);

}  // namespace qm::ui
