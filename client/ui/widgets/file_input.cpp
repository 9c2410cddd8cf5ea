/*
 * Checks a chosen file against an accept list and a size limit, formats sizes for people, and
 * renders the file input widget. acceptsFile, formatFileSize and fileProblem are free functions;
 * FileInput's chose() runs fileProblem on the first file the browser reports, keeps any message in
 * error_, and passes only an accepted file or an emptied choice to the owner's onChange. Each
 * choice or removal bumps generation_, which changes the input's key so a new element is drawn,
 * and focus moves to it after the next render. The chosen file itself is drawn from the props'
 * value, never from the element.
 */
#include "ui/widgets/file_input.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/widgets/ids.h"

namespace qm::ui {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps tolower defined for bytes above 127; only single-byte letters
  // change case.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool endsWith(std::string_view text, std::string_view end) {
  // The size test comes first so that the offset passed to substr can never wrap below zero.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// ".csv,text/csv" -> ".csv, text/csv": how the accepted types are named to a person.
std::string acceptedTypes(std::string_view accept) {
  std::string out;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    const std::string_view entry = trimmed(accept.substr(0, comma));
    // With no comma left the rest becomes empty, which ends the loop after this entry.
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    // Blank entries, as between ",,", add neither text nor a separator: " .csv , ,text/csv" gives
    // ".csv, text/csv".
    if (entry.empty()) continue;
    if (!out.empty()) out += ", ";
    out += entry;
  }
  return out;
}

}  // namespace

bool acceptsFile(std::string_view accept, const ChosenFile& file) {
  // Both sides are lowercased, so ".CSV" in the list takes "data.csv" and "TEXT/CSV" takes a
  // "text/csv" type.
  const std::string name = lower(file.name);
  const std::string type = lower(file.type);
  bool anyEntry = false;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    const std::string entry = lower(trimmed(accept.substr(0, comma)));
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    if (entry.empty()) continue;
    anyEntry = true;
    if (entry.front() == '.') {
      if (endsWith(name, entry)) return true;
    } else if (endsWith(entry, "/*")) {
      if (!type.empty() && type.rfind(entry.substr(0, entry.size() - 1), 0) == 0) return true;
    } else if (type == entry) {
      return true;
    }
  }
  // True only when the list had no non-blank entry ("" or " , "); a list with entries and no match
  // refuses the file.
  return !anyEntry;
}

std::string formatFileSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double size = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // The loop stops at TB, so anything larger is shown as a count of TB. Example: 1536 bytes gives
  // 1.5 KB; 12582912 bytes gives 12 MB.
  while (size >= 1024 && unit + 1 < std::size(kUnits)) {
    size /= 1024;
    ++unit;
  }
  char buffer[32];
  // One decimal below 10 ("1.5 KB"), none above ("12 MB"); a trailing ".0" is dropped.
  if (size < 10 && static_cast<std::uint64_t>(size * 10 + 0.5) % 10 != 0) {
    std::snprintf(buffer, sizeof buffer, "%.1f %s", size, kUnits[unit]);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.0f %s", size, kUnits[unit]);
  }
  return buffer;
}

std::optional<std::string> fileProblem(const ChosenFile& file, std::string_view accept,
                                       std::uint64_t maxBytes) {
  // The type is checked before the size, so a file that fails both gets only the type message.
  if (!acceptsFile(accept, file)) {
    return "\u201c" + file.name + "\u201d is not a file this takes. Choose a file of type " +
           acceptedTypes(accept) + ".";
  }
  // A maxBytes of 0 means no limit.
  if (maxBytes > 0 && file.size > maxBytes) {
    return "\u201c" + file.name + "\u201d is " + formatFileSize(file.size) + ", larger than the " +
           formatFileSize(maxBytes) + " this takes.";
  }
  return std::nullopt;
}

namespace {

class FileInput final : public Component<FileInputOptions> {
 public:
  using Component::Component;

  VNode render() override {
    const FileInputOptions& o = props();
    const std::string hintId = id_ + "-hint";
    const std::string errorId = id_ + "-error";
    // The hint id comes first, then the error id, separated by a space; an empty string drops the
    // attribute.
    std::string describedBy = o.hint.empty() ? std::string() : hintId;
    if (error_) describedBy += (describedBy.empty() ? "" : " ") + errorId;

    Children parts;
    parts.push_back(label({cls("qm-field__label"), attr("for", id_), key("label")}, o.label));
    // A new element after every choice: the browser lets a script empty a file input but
    // never fill it, so the input always starts empty and the chosen file is shown beside it.
    parts.push_back(el(
        "input",
        {key("input-" + std::to_string(generation_)), ref(input_), cls("qm-file__input"),
         attr("type", "file"), attr("id", id_), when(!o.accept.empty(), attr("accept", o.accept)),
         ariaInvalid(error_.has_value()), when(!describedBy.empty(), ariaDescribedBy(describedBy)),
         disabled(o.disabled), onChange([this](Event& event) { chose(event.files); })}));
    if (o.value) {
      parts.push_back(div({cls("qm-file__chosen"), key("chosen")},
                          {span({cls("qm-file__name")}, o.value->name),
                           span({cls("qm-file__size")}, formatFileSize(o.value->size)),
                           button({cls("qm-button"), cls("qm-button--ghost"),
                                   attr("type", "button"), ariaLabel("Remove " + o.value->name),
                                   disabled(o.disabled), onClick([this](Event&) { remove(); })},
                                  "Remove")}));
    }
    if (!o.hint.empty())
      parts.push_back(div({cls("qm-field__hint"), attr("id", hintId), key("hint")}, o.hint));
    if (error_) {
      parts.push_back(div({cls("qm-field__error"), attr("id", errorId), key("error")}, *error_));
    }
    return div({cls("qm-field"), cls("qm-file"), cls("qm-field--invalid", error_.has_value())},
               std::move(parts));
  }

 private:
  // Only the first file is considered. A refused file does not call tell, so the owner's earlier
  // value, if any, stays shown beside the message.
  void chose(const std::vector<ChosenFile>& files) {
    // The emptied choice (some browsers send it when the picker is cancelled) removes the file.
    error_ =
        files.empty() ? std::nullopt : fileProblem(files.front(), props().accept, props().maxBytes);
    // The element is renewed whether the file was taken or not, so the same file can be picked
    // again and fires a change.
    renewInput();
    if (files.empty()) {
      tell(std::nullopt);
    } else if (!error_) {
      tell(files.front());
    }
  }

  void remove() {
    // Removing clears a pending refusal message along with the file.
    error_.reset();
    renewInput();
    tell(std::nullopt);
  }

  // A new input element, which keeps the focus.
  void renewInput() {
    ++generation_;
    // Invalidated first: the focus then waits for the render that draws the new input.
    invalidate();
    focusAfterRender(input_);
  }

  void tell(std::optional<ChosenFile> file) {
    // Copied: the owner may re-render and replace these props.
    const auto onChange = props().onChange;
    if (onChange) onChange(std::move(file));
  }

  // Set once for each component instance, so the label's for, the hint and the error ids stay the
  // same across renders.
  std::string id_ = uniqueId("qm-file");
  std::uint64_t generation_ = 0;
  std::optional<std::string> error_;
  ElementRef input_;
};

}  // namespace

VNode fileInput(FileInputOptions options) { return component<FileInput>(std::move(options)); }

}  // namespace qm::ui
