#pragma once

// The frame the sign-in screens share, and small pieces they all use. Internal to the screens.

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/router.h"
#include "ui/vnode.h"
#include "ui/widgets/form.h"

namespace qm::auth_screens {

struct AuthCardProps {
  std::string screen;  // data-screen of the <main>
  std::string title;
  std::string subtitle;
};
// A centred card with the brand mark, the title (h1) and subtitle, the body and a footer (links
// to the other screens).
ui::VNode authCard(const AuthCardProps& props, ui::Children body, ui::Children footer = {});

// A message box above a form: role "alert" for failures, "status" for confirmations.
ui::VNode errorAlert(std::string_view message);
ui::VNode successAlert(std::string_view message);

// A submit button that shows `busyLabel` and aria-busy while `busy`, disabled while busy or
// when `enabled` is false.
ui::VNode submitButton(std::string_view label, std::string_view busyLabel, bool busy,
                       bool enabled = true);

// The rules of an e-mail field: "Email is required", "Invalid email address" (no "@").
std::vector<ui::Rule> emailRules();

// The account's "Email" field of `form` (its field "email"), disabled while `busy`.
ui::VNode emailField(ui::FormState& form, bool busy);

// "Password strength: weak|medium|strong" under a new-password field, nothing while empty.
ui::VNode passwordStrengthMeter(std::string_view password);

// Six-digit codes (authenticator, e-mailed): the digits of `typed`, at most six.
inline constexpr std::size_t kCodeLength = 6;
std::string codeDigits(std::string_view typed);

struct CodeFieldProps {
  std::string id;
  std::string label;
  const std::string* code = nullptr;  // the digits typed so far
  bool disabled = false;
  ui::ElementRef* ref = nullptr;
  std::function<void(std::string digits)> onChange;
};
// A labelled field for a six-digit code that keeps digits only.
ui::VNode codeField(CodeFieldProps props);

// The props of a code field whose digits the screen keeps in `code` and whose element is `ref`
// (both outlive the field): disabled while `busy`; typing stores the digits in `code` and calls
// `changed` (the screen's re-render).
CodeFieldProps codeFieldProps(std::string id, std::string label, std::string& code,
                              ui::ElementRef& ref, bool busy, std::function<void()> changed);

struct CodeFormProps {
  std::string ariaLabel;
  CodeFieldProps field;
  std::string submitLabel;
  std::function<void()> onSubmit;  // called on submit with six digits and not busy
  std::string secondaryLabel;
  std::function<void()> onSecondary;
};
// A form asking for a six-digit code: the field, the submit button ("Checking…" while
// `field.disabled`, enabled at six digits) and a secondary button under it.
ui::VNode codeForm(CodeFormProps props);

// The English name of the country with ISO 3166 alpha-2 code `code` ("KE" -> "Kenya"); the code
// itself when no name is known.
std::string countryDisplayName(std::string_view code);

// The page's address parts the screens need; tests install their own.
struct PageAddress {
  std::string origin;    // "https://shop.example"
  std::string fragment;  // without "#"
};
PageAddress readPageAddress();
// Loads app path `path` as a fresh page; without a page (page_facilities.h) the router replaces
// the current entry instead.
void loadAfresh(ui::Router& router, const std::string& path);
// Replaces how the address is read (nullptr: the page facilities' origin and fragment). Tests
// only.
void installPageAddressReader(std::function<PageAddress()> reader);

}  // namespace qm::auth_screens
