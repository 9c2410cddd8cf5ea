#pragma once

// Forms: validation rules, the state of a form's fields, labelled field
// controls and the form element that validates on submit.
//
//   class CustomerForm : public Component<NoProps> {
//     FormState form_{[this] { invalidate(); }};
//     CustomerForm(NoProps p) : Component(p) {
//       form_.addField("name", {rules::required()});
//       form_.addField("email", {rules::required(), rules::pattern(".+@.+", "Enter an e-mail
//       address.")});
//     }
//     VNode render() override {
//       return formView(form_, {.onValidSubmit = [this] { save(); }},
//                       {textField(form_, "name", {.label = "Name"}),
//                        textField(form_, "email", {.label = "E-mail", .type = "email"}),
//                        button({attr("type", "submit")}, "Save")});
//     }
//   };
//
// Messages appear once a field has been left (blur) or the form submitted,
// and follow the value from then on: they clear as soon as it is fixed.
//
// A form whose values the backend checks too (a taken SKU, an e-mail already
// in use) sends them with FormOptions::send: the form shows busy and stays
// editable meanwhile, the answer's messages appear on their fields, and an
// answer overtaken by a newer send is dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/listeners.h"
#include "runtime/task.h"
#include "ui/router.h"
#include "ui/vnode.h"

namespace qm::ui {

// A check of one field's value: a message when the value breaks it.
using Rule = std::function<std::optional<std::string>(std::string_view value)>;

namespace rules {
// Rules other than required() accept an empty value, so optional fields may
// stay blank.
Rule required(std::string message = "This field is required.");
// Lengths count characters (UTF-8 code points), not bytes.
Rule minLength(std::size_t length, std::string message = {});
Rule maxLength(std::size_t length, std::string message = {});
// The whole value must match the ECMAScript regular expression `regex`;
// throws std::invalid_argument for a malformed expression.
Rule pattern(std::string_view regex, std::string message);
// A decimal number ("12", "-3.5") from `min` to `max` inclusive.
Rule numberRange(double min, double max, std::string message = {});
// Any check: `valid` decides, `message` explains.
Rule custom(std::function<bool(std::string_view)> valid, std::string message);
}  // namespace rules

// The first message of the rules `value` breaks, nothing when it keeps all.
std::optional<std::string> validate(std::string_view value, const std::vector<Rule>& rules);

// "12.5" -> 12.5; nothing for anything but a whole decimal number (spaces
// around it allowed).
std::optional<double> parseNumber(std::string_view text);

// Counts the characters of UTF-8 `text`.
std::size_t characterCount(std::string_view text);

// The backend's messages for sent values, keyed by field name
// ({"sku", "That SKU is already used by another product."}). A message under
// "" or under a name the form does not have is about the form as a whole.
using FieldErrors = std::map<std::string, std::string>;

// The form's own message when a send fails without an answer.
inline constexpr std::string_view kSendFailedText =
    "Your changes could not be sent. Check the connection and try again.";

// Values, rules and message visibility of one form's fields. Checkboxes hold
// "true" when ticked and "" otherwise.
class FormState {
 public:
  // `onChange` runs after every change (the owner re-renders).
  explicit FormState(std::function<void()> onChange = {});
  FormState(const FormState&) = delete;
  FormState& operator=(const FormState&) = delete;

  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  // Declares a field; adding it again replaces its rules and value.
  void addField(std::string name, std::vector<Rule> rules = {}, std::string initial = {});

  // Unknown names read as "" and are ignored by the setters.
  const std::string& value(std::string_view name) const;
  bool checked(std::string_view name) const { return value(name) == "true"; }
  void setValue(std::string_view name, std::string value);
  // The user left the field: its message shows from now on.
  void blur(std::string_view name);

  // Shows every message; true when all fields are valid.
  bool submit();
  bool submitted() const { return submitted_; }

  // The message shown for `name` now (nothing until blurred or submitted).
  std::optional<std::string> visibleError(std::string_view name) const;
  // The message `name` has now, shown or not.
  std::optional<std::string> error(std::string_view name) const;
  bool valid() const;
  // The first field (in the order added) with a message, "" when none.
  std::string firstInvalid() const;

  // Back to the initial values with no message shown.
  void reset();

  // True while a value differs from its initial (or last saved) one.
  bool dirty() const;
  // The values shown now become the saved ones: the form is no longer dirty.
  void markSaved();

  // A send of the values to the backend starts; the form is busy until the
  // answer of its latest send. Returns this send's number for finishSend().
  std::uint64_t beginSend();
  // The answer to send `number`: the messages go onto their fields (shown at
  // once, until the field's value changes) or onto the form; no messages
  // mean the values are saved. An answer to any send but the latest is
  // dropped: false then. `failure` replaces the messages when the send got
  // no answer at all.
  bool finishSend(std::uint64_t number, FieldErrors errors);
  bool failSend(std::uint64_t number, std::string failure);
  // Drops whatever answer is still to come (the form went away).
  void abandonSend();
  bool busy() const { return busy_; }
  // The message about the form as a whole from the last answer ("" when none).
  const std::string& formError() const { return formError_; }

  // Element ids of a field's control, hint and message.
  std::string controlId(std::string_view name) const { return idPrefix_ + "-" + std::string(name); }
  std::string hintId(std::string_view name) const { return controlId(name) + "-hint"; }
  std::string errorId(std::string_view name) const { return controlId(name) + "-error"; }

  // The control of `name` while rendered (fields bind it).
  ElementRef& controlRef(std::string_view name);

 private:
  struct Field {
    std::string name;
    std::vector<Rule> rules;
    std::string initial;
    std::string value;
    // The backend's message for `value` as it was sent.
    std::optional<std::string> answer;
    bool touched = false;
    ElementRef control;
  };
  Field* find(std::string_view name);
  const Field* find(std::string_view name) const;
  void changed();

  std::function<void()> onChange_;
  // A list keeps the order fields were added in and the refs' addresses.
  std::vector<std::unique_ptr<Field>> fields_;
  std::string idPrefix_;
  bool submitted_ = false;
  std::uint64_t sends_ = 0;
  bool busy_ = false;
  std::string formError_;
  ElementRef unknownRef_;
};

struct FieldOptions {
  std::string label;
  std::string hint;
  std::string placeholder;
  // Marks the label with an asterisk and the control aria-required; the
  // rules decide what is accepted.
  bool required = false;
  // "text", "email", "tel", "search" for text fields.
  std::string type = "text";
  std::string autocomplete;
  // Select fields: (value, label) pairs.
  std::vector<std::pair<std::string, std::string>> options;
  // Textareas.
  int rows = 3;
  // Number fields: the browser's stepper settings ("" leaves them out).
  std::string min;
  std::string max;
  std::string step;
  bool disabled = false;
};

VNode textField(FormState& form, std::string_view name, FieldOptions options);
VNode numberField(FormState& form, std::string_view name, FieldOptions options);
VNode passwordField(FormState& form, std::string_view name, FieldOptions options);
VNode selectField(FormState& form, std::string_view name, FieldOptions options);
VNode checkboxField(FormState& form, std::string_view name, FieldOptions options);
VNode textareaField(FormState& form, std::string_view name, FieldOptions options);

// Sends the form's values to the backend and answers its messages (none when
// it accepted them).
using FormSend = std::function<Task<FieldErrors>()>;

struct FormOptions {
  // Runs on a submit with every field valid.
  std::function<void()> onValidSubmit;
  std::string ariaLabel;
  // Runs, after onValidSubmit, on a submit with every field valid; the
  // answer's messages go onto the fields. A throw counts as no answer.
  FormSend send;
  // After a send the backend accepted.
  std::function<void()> onSent;
  // While the form holds unsaved changes, leaving its screen through this router asks first
  // (see leave_question.h) and so does unloading the page. The router given when the form is
  // first shown.
  Router* guardLeaving = nullptr;
};

// A <form> over `form`'s fields: on submit it shows every message and either
// runs onValidSubmit and send or focuses the first invalid field. The form's
// own message shows after the fields; the form is aria-busy while sending,
// and the first field with a message from the answer takes the focus.
VNode formView(FormState& form, FormOptions options, Children children);

}  // namespace qm::ui
