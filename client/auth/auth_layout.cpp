/*
 * Builds the shared pieces of the sign-in screens as virtual DOM nodes. These are the branded card
 * frame, alert boxes, the submit button, the e-mail field and its rules, the password strength
 * line and a six-digit code form. The code parts build on each other. codeFieldProps binds a field
 * to a string and a re-render callback owned by the screen. codeField filters typing down to
 * digits and reports them. codeForm wraps that field with submit and secondary buttons whose state
 * follows the digit count and the busy flag.
 */
#include "auth/auth_layout.h"

#include <stdexcept>
#include <utility>

#include "auth/auth_screens.h"
#include "foundation/auth/password_rules.h"
#include "ui/a11y.h"

namespace qm::auth_screens {

using namespace ui;

VNode authCard(const AuthCardProps& props, Children body, Children footer) {
  Children card;
  card.push_back(img(
      {cls("qm-auth__logo"), attr("src", "/branding/qm-logo-blue.svg"), attr("alt", "Quillmart")}));
  card.push_back(h1({cls("qm-auth__title")}, props.title));
  // Subtitle and footer are added only when non-empty, so screens without them get no empty
  // wrappers.
  if (!props.subtitle.empty()) card.push_back(p({cls("qm-auth__subtitle")}, props.subtitle));
  card.push_back(div({cls("qm-auth__body")}, std::move(body)));
  if (!footer.empty()) card.push_back(div({cls("qm-auth__footer")}, std::move(footer)));
  return el("main", {cls("qm-auth"), attr("data-screen", props.screen)},
            {section({cls("qm-card"), cls("qm-auth__card")}, std::move(card))});
}

VNode errorAlert(std::string_view message) {
  return div({cls("qm-alert"), cls("qm-alert--danger"), role("alert")}, message);
}

VNode successAlert(std::string_view message) {
  return div({cls("qm-alert"), cls("qm-alert--success"), role("status")}, message);
}

VNode submitButton(std::string_view label, std::string_view busyLabel, bool busy, bool enabled) {
  return button(
      {attr("type", "submit"), cls("qm-button"), cls("qm-button--primary"), cls("qm-button--block"),
       disabled(busy || !enabled), when(busy, attr("aria-busy", "true"))},
      busy ? busyLabel : label);
}

std::vector<Rule> emailRules() {
  return {rules::required("Email is required"),
          rules::custom(
              [](std::string_view email) { return email.find('@') != std::string_view::npos; },
              "Invalid email address")};
}

VNode emailField(FormState& form, bool busy) {
  return textField(form, "email",
                   {.label = "Email",
                    .placeholder = "you@example.com",
                    .required = true,
                    .type = "email",
                    .autocomplete = "email",
                    .disabled = busy});
}

VNode passwordStrengthMeter(std::string_view password) {
  // An empty password renders an empty node, so no strength line shows before typing.
  if (password.empty()) return VNode();
  const std::string strength(passwordStrengthName(passwordStrength(password)));
  return div({cls("qm-auth__strength"), cls("qm-auth__strength--" + strength),
              attr("data-strength", strength), role("status")},
             "Password strength: " + strength);
}

std::string codeDigits(std::string_view typed) {
  std::string digits;
  for (const char c : typed) {
    // Non-digits are dropped and digits past the sixth are ignored; for example "12-34 5678" gives
    // "123456".
    if (c >= '0' && c <= '9' && digits.size() < kCodeLength) digits += c;
  }
  return digits;
}

VNode codeField(CodeFieldProps props) {
  auto onChange = std::move(props.onChange);
  // maxlength "6" matches kCodeLength, while codeDigits still trims pasted or non-digit input to
  // six digits.
  return div({cls("qm-field")},
             {label({cls("qm-field__label"), attr("for", props.id)}, props.label),
              input({ref(*props.ref), attr("id", props.id), cls("qm-input"), cls("qm-auth__code"),
                     attr("type", "text"), attr("inputmode", "numeric"),
                     attr("autocomplete", "one-time-code"), attr("maxlength", "6"),
                     attr("pattern", "[0-9]*"), value(*props.code), disabled(props.disabled),
                     onInput([onChange](Event& e) { onChange(codeDigits(e.value)); })})});
}

CodeFieldProps codeFieldProps(std::string id, std::string label, std::string& code, ElementRef& ref,
                              bool busy, std::function<void()> changed) {
  return {.id = std::move(id),
          .label = std::move(label),
          .code = &code,
          .disabled = busy,
          .ref = &ref,
          .onChange = [&code, changed = std::move(changed)](std::string digits) {
            code = std::move(digits);
            changed();
          }};
}

VNode codeForm(CodeFormProps props) {
  const bool busy = props.field.disabled;
  const bool complete = props.field.code->size() == kCodeLength;
  auto submit = std::move(props.onSubmit);
  auto secondary = std::move(props.onSecondary);
  return form({cls("qm-form"), attr("novalidate", true), ariaLabel(props.ariaLabel),
               onSubmit([submit, busy, complete](Event& e) {
                 // preventDefault stops the browser's own submission. submit runs only with six
                 // digits and not busy, the same conditions that enable the button, so pressing
                 // Enter obeys them too.
                 e.preventDefault();
                 if (complete && !busy) submit();
               })},
              {codeField(std::move(props.field)),
               submitButton(props.submitLabel, "Checking…", busy, complete),
               button({attr("type", "button"), cls("qm-button"), cls("qm-button--ghost"),
                       cls("qm-button--block"), disabled(busy),
                       onClick([secondary](Event&) { secondary(); })},
                      props.secondaryLabel)});
}

}  // namespace qm::auth_screens
