/*
 * Implements validation rules, the per-form field state, labelled field controls and the form
 * component that validates and sends. A rule is a closure that returns a message or nothing, and
 * validate returns the first message in rule order. FormState holds fields in the order they were
 * added, each with its value, initial value, touched flag and backend answer; every change goes
 * through changed(), which runs the owner's callback so the owner re-renders. field() draws a
 * control bound to a FormState by name, reading value and visibleError and writing back through
 * setValue and blur. Form's submit calls FormState::submit, then onValidSubmit and a send
 * coroutine whose answer counts only when its number is still the latest.
 */
#include "ui/widgets/form.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/renderer.h"
#include "ui/widgets/ids.h"

namespace qm::ui {

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Continuation bytes (10xxxxxx) do not start a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::optional<double> parseNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // Plain decimals only: strtod would also take "inf", "nan" and hex.
  bool digits = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (!((c == '-' || c == '+') && i == 0) && c != '.') {
      return std::nullopt;
    }
  }
  // A lone sign or dot ("-", ".") has no digit and is refused.
  if (!digits) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so it is reset first.
  errno = 0;
  const double number = std::strtod(copy.c_str(), &end);
  // The end pointer must reach the end of the copy: for "1.2.3" strtod stops after "1.2". ERANGE
  // catches a run of digits too large for a double.
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

namespace {

// "12" rather than "12.000000"; the common subset has no floating to_chars.
std::string formatNumber(double number) {
  char buffer[32];
  // %g prints six significant digits: 12 gives "12", 0.5 gives "0.5", and 1234567 gives
  // "1.23457e+06".
  std::snprintf(buffer, sizeof buffer, "%g", number);
  return buffer;
}

}  // namespace

namespace rules {

Rule required(std::string message) {
  return [message = std::move(message)](std::string_view value) -> std::optional<std::string> {
    for (char c : value) {
      // A value of only spaces, tabs and line breaks counts as empty and breaks the rule.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
    }
    return message;
  };
}

Rule minLength(std::size_t length, std::string message) {
  if (message.empty()) message = "Use at least " + std::to_string(length) + " characters.";
  return
      [length, message = std::move(message)](std::string_view value) -> std::optional<std::string> {
        // Example: minLength(3) on "ab" counts 2, which is below 3, so the message is returned.
        if (value.empty() || characterCount(value) >= length) return std::nullopt;
        return message;
      };
}

Rule maxLength(std::size_t length, std::string message) {
  if (message.empty()) message = "Use at most " + std::to_string(length) + " characters.";
  return
      [length, message = std::move(message)](std::string_view value) -> std::optional<std::string> {
        // No empty check is needed: "" has 0 characters and always passes.
        if (characterCount(value) <= length) return std::nullopt;
        return message;
      };
}

Rule pattern(std::string_view regex, std::string message) {
  std::shared_ptr<const std::regex> compiled;
  try {
    // The expression is compiled once, when the rule is built, and the shared pointer lets every
    // copy of the Rule use it; a malformed expression throws here rather than during validation.
    compiled = std::make_shared<const std::regex>(std::string(regex), std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    throw std::invalid_argument("rules::pattern: malformed regular expression: " +
                                std::string(regex));
  }
  return [compiled,
          message = std::move(message)](std::string_view value) -> std::optional<std::string> {
    // regex_match needs the whole value to match: ".+@.+" takes "a@b" and refuses "@b".
    if (value.empty() || std::regex_match(value.begin(), value.end(), *compiled))
      return std::nullopt;
    return message;
  };
}

Rule numberRange(double min, double max, std::string message) {
  if (message.empty())
    message = "Enter a number from " + formatNumber(min) + " to " + formatNumber(max) + ".";
  return [min, max,
          message = std::move(message)](std::string_view value) -> std::optional<std::string> {
    if (value.empty()) return std::nullopt;
    const std::optional<double> number = parseNumber(value);
    // A value that is not a number gets this fixed message, not the caller's `message`.
    if (!number) return std::string("Enter a number.");
    if (*number < min || *number > max) return message;
    return std::nullopt;
  };
}

Rule custom(std::function<bool(std::string_view)> valid, std::string message) {
  return [valid = std::move(valid),
          message = std::move(message)](std::string_view value) -> std::optional<std::string> {
    // Unlike the other rules, `valid` is called for an empty value too.
    if (valid(value)) return std::nullopt;
    return message;
  };
}

}  // namespace rules

std::optional<std::string> validate(std::string_view value, const std::vector<Rule>& checks) {
  // The order of the rules decides which message shows: the first one broken wins.
  for (const Rule& rule : checks) {
    if (auto message = rule(value)) return message;
  }
  return std::nullopt;
}

// ---- FormState ----

FormState::FormState(std::function<void()> onChange)
    : onChange_(std::move(onChange)), idPrefix_(uniqueId("qm-form")) {}

// Re-adding an existing name keeps its place in the order, its touched flag and its control ref,
// and does not call changed().
void FormState::addField(std::string name, std::vector<Rule> checks, std::string initial) {
  Field* field = find(name);
  if (!field) {
    fields_.push_back(std::make_unique<Field>());
    field = fields_.back().get();
    field->name = std::move(name);
  }
  field->rules = std::move(checks);
  field->answer.reset();
  // Copied before `initial` is moved away below.
  field->value = initial;
  field->initial = std::move(initial);
}

FormState::Field* FormState::find(std::string_view name) {
  for (auto& field : fields_) {
    if (field->name == name) return field.get();
  }
  return nullptr;
}

const FormState::Field* FormState::find(std::string_view name) const {
  // The cast only lets the const overload share the search; find changes nothing.
  return const_cast<FormState*>(this)->find(name);
}

const std::string& FormState::value(std::string_view name) const {
  // A static empty string, so the returned reference stays valid for unknown names.
  static const std::string kNoValue;
  const Field* field = find(name);
  return field ? field->value : kNoValue;
}

void FormState::setValue(std::string_view name, std::string next) {
  Field* field = find(name);
  // An unchanged value returns early, so no re-render runs and the backend's answer is kept.
  if (!field || field->value == next) return;
  field->value = std::move(next);
  // The backend's message was about the value it was sent.
  field->answer.reset();
  changed();
}

void FormState::blur(std::string_view name) {
  Field* field = find(name);
  // Only the first blur of a field triggers a re-render.
  if (!field || field->touched) return;
  field->touched = true;
  changed();
}

bool FormState::submit() {
  // Set even when a field is invalid, so every message shows from now on.
  submitted_ = true;
  changed();
  return valid();
}

std::optional<std::string> FormState::error(std::string_view name) const {
  const Field* field = find(name);
  if (!field) return std::nullopt;
  // A broken rule takes precedence over the backend's answer.
  if (auto broken = validate(field->value, field->rules)) return broken;
  return field->answer;
}

std::optional<std::string> FormState::visibleError(std::string_view name) const {
  const Field* field = find(name);
  // A backend answer shows at once, even on a field never left or submitted.
  if (!field || !(field->touched || submitted_ || field->answer)) return std::nullopt;
  return error(name);
}

bool FormState::valid() const { return firstInvalid().empty(); }

std::string FormState::firstInvalid() const {
  for (const auto& field : fields_) {
    // A field with a backend answer counts as invalid even when its rules pass.
    if (field->answer || validate(field->value, field->rules)) return field->name;
  }
  return {};
}

// busy_ and the send counter are left unchanged.
void FormState::reset() {
  for (auto& field : fields_) {
    field->value = field->initial;
    field->answer.reset();
    field->touched = false;
  }
  submitted_ = false;
  formError_.clear();
  changed();
}

bool FormState::dirty() const {
  for (const auto& field : fields_) {
    if (field->value != field->initial) return true;
  }
  return false;
}

void FormState::markSaved() {
  // After this, dirty() is false until a value changes again.
  for (auto& field : fields_) field->initial = field->value;
  changed();
}

std::uint64_t FormState::beginSend() {
  busy_ = true;
  formError_.clear();
  changed();
  // The counter is incremented before it is returned, so the first send is number 1.
  return ++sends_;
}

bool FormState::finishSend(std::uint64_t number, FieldErrors errors) {
  // An answer to an older send is dropped: after beginSend returns 1 and then 2, finishSend(1,
  // ...) returns false and changes nothing. abandonSend also makes a pending number stale.
  if (number != sends_ || !busy_) return false;
  busy_ = false;
  formError_.clear();
  // Answers to the previous send are cleared before the new ones are applied.
  for (auto& field : fields_) field->answer.reset();
  for (auto& [name, message] : errors) {
    // Messages under "" or under an unknown name are joined with spaces into the form's message.
    Field* field = name.empty() ? nullptr : find(name);
    if (field) {
      field->answer = std::move(message);
    } else {
      formError_ += (formError_.empty() ? "" : " ") + message;
    }
  }
  if (errors.empty()) {
    // changed() runs there.
    markSaved();
    return true;
  }
  changed();
  return true;
}

bool FormState::failSend(std::uint64_t number, std::string failure) {
  if (number != sends_ || !busy_) return false;
  busy_ = false;
  formError_ = std::move(failure);
  changed();
  return true;
}

void FormState::abandonSend() {
  if (!busy_) return;
  // Bumping the counter makes the pending send's number stale, so its answer is later dropped.
  ++sends_;
  busy_ = false;
  changed();
}

ElementRef& FormState::controlRef(std::string_view name) {
  Field* field = find(name);
  // Unknown names, including the "" that firstInvalid returns when all fields are valid, get the
  // shared unknownRef_, so callers always receive a reference.
  return field ? field->control : unknownRef_;
}

void FormState::changed() {
  if (onChange_) onChange_();
}

// ---- Fields ----

namespace {

enum class Control { kText, kNumber, kPassword, kSelect, kCheckbox, kTextarea };

VNode field(FormState& form, std::string_view name, const FieldOptions& options, Control control) {
  const std::string fieldName(name);
  const std::string id = form.controlId(name);
  const std::optional<std::string> message = form.visibleError(name);
  const bool invalid = message.has_value();
  // The handlers keep this raw pointer, so the FormState must outlive the rendered controls.
  FormState* state = &form;

  std::string describedBy;
  if (!options.hint.empty()) describedBy = form.hintId(name);
  if (invalid) describedBy += (describedBy.empty() ? "" : " ") + form.errorId(name);

  Props props = {ref(form.controlRef(name)),
                 attr("id", id),
                 attr("name", fieldName),
                 ariaInvalid(invalid),
                 when(!describedBy.empty(), ariaDescribedBy(describedBy)),
                 when(options.required, attr("aria-required", "true")),
                 disabled(options.disabled),
                 onBlur([state, fieldName](Event&) { state->blur(fieldName); })};
  if (!options.placeholder.empty()) props.push_back(attr("placeholder", options.placeholder));
  if (!options.autocomplete.empty()) props.push_back(attr("autocomplete", options.autocomplete));

  auto onText = [state, fieldName](Event& e) { state->setValue(fieldName, e.value); };
  VNode input;
  switch (control) {
    case Control::kText:
    case Control::kNumber:
    case Control::kPassword: {
      props.push_back(cls("qm-input"));
      // Text fields take their type from options.type; number and password fields ignore it.
      const char* type = control == Control::kNumber     ? "number"
                         : control == Control::kPassword ? "password"
                                                         : nullptr;
      props.push_back(attr("type", type ? std::string(type) : options.type));
      if (control == Control::kNumber) {
        props.push_back(attr("inputmode", "decimal"));
        if (!options.min.empty()) props.push_back(attr("min", options.min));
        if (!options.max.empty()) props.push_back(attr("max", options.max));
        if (!options.step.empty()) props.push_back(attr("step", options.step));
      }
      // The control always shows the state's value, and every keystroke goes back through
      // setValue.
      props.push_back(value(form.value(name)));
      props.push_back(onInput(onText));
      input = el("input", std::move(props));
      break;
    }
    case Control::kTextarea:
      props.push_back(cls("qm-textarea"));
      props.push_back(attr("rows", std::to_string(options.rows)));
      props.push_back(value(form.value(name)));
      props.push_back(onInput(onText));
      input = textarea(std::move(props));
      break;
    case Control::kSelect: {
      props.push_back(cls("qm-select"));
      props.push_back(value(form.value(name)));
      // Selects report through change events rather than input events.
      props.push_back(onChange(onText));
      Children choices;
      for (const auto& [choice, text] : options.options) {
        choices.push_back(option(
            {key(choice), attr("value", choice), selected(choice == form.value(name))}, text));
      }
      input = select(std::move(props), std::move(choices));
      break;
    }
    case Control::kCheckbox:
      props.push_back(cls("qm-checkbox"));
      props.push_back(attr("type", "checkbox"));
      props.push_back(checked(form.checked(name)));
      props.push_back(onChange(
          [state, fieldName](Event& e) { state->setValue(fieldName, e.checked ? "true" : ""); }));
      input = el("input", std::move(props));
      break;
  }

  Children labelParts;
  labelParts.push_back(text(options.label));
  if (options.required) {
    labelParts.push_back(span({cls("qm-field__required"), ariaHidden(true)}, " *"));
  }
  VNode labelNode = label({cls("qm-field__label"), attr("for", id)}, std::move(labelParts));

  Children parts;
  if (control == Control::kCheckbox) {
    // A checkbox sits before its label in one row; other controls come after their label.
    parts.push_back(div({cls("qm-row")}, {std::move(input), std::move(labelNode)}));
  } else {
    parts.push_back(std::move(labelNode));
    parts.push_back(std::move(input));
  }
  if (!options.hint.empty()) {
    parts.push_back(div({cls("qm-field__hint"), attr("id", form.hintId(name))}, options.hint));
  }
  if (invalid) {
    parts.push_back(div({cls("qm-field__error"), attr("id", form.errorId(name))}, *message));
  }
  return div({cls("qm-field"), cls("qm-field--invalid", invalid),
              cls("qm-field--checkbox", control == Control::kCheckbox)},
             std::move(parts));
}

struct FormProps {
  FormState* form = nullptr;
  FormOptions options;
  Children children;
};

class Form final : public Component<FormProps> {
 public:
  using Component::Component;

  VNode render() override {
    // props().form is set by formView and must point to a FormState that is still alive.
    const FormState& state = *props().form;
    Children children = props().children;
    // After the fields, so that they keep their places in the document when it comes and goes.
    if (!state.formError().empty()) {
      children.push_back(div({cls("qm-form__error"), role("alert")}, state.formError()));
    }
    return form({cls("qm-form"), cls("qm-form--busy", state.busy()), attr("novalidate", true),
                 attr("aria-busy", state.busy() ? "true" : "false"),
                 when(!props().options.ariaLabel.empty(), ariaLabel(props().options.ariaLabel)),
                 onSubmit([this](Event& e) { submit(e); })},
                std::move(children));
  }

 protected:
  void onMount() override {
    // The guard is registered once, at mount, so only the router given when the form is first
    // shown is used; the subscription lives in unsaved_.
    if (Router* router = props().options.guardLeaving) {
      const FormState* state = props().form;
      unsaved_ = router->holdUnsavedWork([state] { return state->dirty(); });
    }
  }
  // An answer that comes after the form went away has nowhere to show.
  void onUnmount() override {
    unsaved_.reset();
    props().form->abandonSend();
  }

 private:
  void submit(Event& e) {
    // Stops the browser's own submission, which would navigate away.
    e.preventDefault();
    FormState& state = *props().form;
    if (state.submit()) {
      // Copied: the action may re-render the owner and replace these props.
      std::function<void()> action = props().options.onValidSubmit;
      FormSend send = props().options.send;
      if (action) action();
      // The coroutine gets raw pointers to this component and to the state, so both must stay
      // alive while the send is pending.
      if (send) spawn(sendValues(this, &state, std::move(send)));
      return;
    }
    focusFirstInvalid(state);
  }

  void focusFirstInvalid(FormState& state) {
    // With no invalid field this is unknownRef_; focus is moved only when the ref holds a node.
    const ElementRef& first = state.controlRef(state.firstInvalid());
    if (first) renderer().dom().focus(first.node);
  }

  static Task<void> sendValues(Form* self, FormState* state, FormSend send) {
    // beginSend runs before the first suspension, so the form shows busy at once.
    const std::uint64_t number = state->beginSend();
    FieldErrors errors;
    bool answered = true;
    try {
      errors = co_await send();
    } catch (...) {
      // The screen's send reports its own failures as messages; anything it let through
      // still must not leave the form busy for ever.
      answered = false;
    }
    // An exception from send is reported as kSendFailedText through failSend instead of field
    // messages.
    const bool latest = answered ? state->finishSend(number, std::move(errors))
                                 : state->failSend(number, std::string(kSendFailedText));
    // A stale answer ends here, with no focus change and no onSent.
    if (!latest) co_return;
    if (!state->valid()) {
      // The answer's messages render first, so focus waits for that render.
      self->focusAfterRender(state->controlRef(state->firstInvalid()));
    } else if (answered && self->props().options.onSent) {
      // Copied before the call, since onSent may re-render the owner and replace these props.
      const std::function<void()> sent = self->props().options.onSent;
      sent();
    }
  }

  Subscription unsaved_;
};

}  // namespace

VNode textField(FormState& form, std::string_view name, FieldOptions options) {
  return field(form, name, options, Control::kText);
}
VNode numberField(FormState& form, std::string_view name, FieldOptions options) {
  return field(form, name, options, Control::kNumber);
}
VNode passwordField(FormState& form, std::string_view name, FieldOptions options) {
  return field(form, name, options, Control::kPassword);
}
VNode selectField(FormState& form, std::string_view name, FieldOptions options) {
  return field(form, name, options, Control::kSelect);
}
VNode checkboxField(FormState& form, std::string_view name, FieldOptions options) {
  return field(form, name, options, Control::kCheckbox);
}
VNode textareaField(FormState& form, std::string_view name, FieldOptions options) {
  return field(form, name, options, Control::kTextarea);
}

VNode formView(FormState& form, FormOptions options, Children children) {
  // The component keeps the address of `form`, so the FormState must outlive it.
  return component<Form>(FormProps{&form, std::move(options), std::move(children)});
}

}  // namespace qm::ui
