/*
 * Runs owner sign-up in three steps chosen by step_. The account form sends an e-mail code, the
 * code step checks it, and the store form creates the store through auth().registerOwner and goes
 * to the path that call answers. Two FormStates hold the fields of the two forms. store_'s change
 * callback runs followStoreFields, which proposes a store code from the name after a typing pause
 * and a currency from the country, each only until the person types their own. The code check
 * reports whether the e-mail already has an account, and that flag goes with the registration.
 */
#include <cctype>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth_layout.h"
#include "auth/auth_screens.h"
#include "foundation/auth/auth_context.h"
#include "foundation/auth/password_rules.h"
#include "foundation/backend/errors.h"
#include "foundation/money/country_currency.h"
#include "foundation/stores/roles.h"
#include "foundation/stores/store_codes.h"
#include "runtime/event_loop.h"
#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/widgets/form.h"

namespace qm {
namespace {

using namespace ui;
using auth_screens::authCard;
using auth_screens::countryDisplayName;
using auth_screens::errorAlert;
using auth_screens::submitButton;

// Milliseconds without a store-name change before a code suggestion is requested.
constexpr double kSuggestionPauseMs = 400;
// The same text labels the checkbox and is sent with the registration, so the recorded wording
// matches what was shown.
constexpr std::string_view kMarketingBoxText = "Send me product updates and tips by email";

// The sentence for a failed e-mail code check, from the server's raw message.
std::string signupCodeFailureText(const std::exception_ptr& failure) {
  try {
    // Rethrown to sort the failure by type: function errors by their raw message, everything else
    // through errorMessage.
    std::rethrow_exception(failure);
  } catch (const EdgeFunctionError& error) {
    const std::string& raw = error.rawMessage;
    // rfind with position 0 tests for a prefix. For example, "invalid_code: 2 attempts left" gives
    // "That code is not right. 2 attempts left."; a raw message without ": " gives only the first
    // sentence.
    if (raw.rfind("invalid_code", 0) == 0) {
      const auto colon = raw.find(": ");
      return "That code is not right." +
             (colon == std::string::npos ? std::string() : " " + raw.substr(colon + 2) + ".");
    }
    if (raw.rfind("expired", 0) == 0) return "That code has expired. Send a new one.";
    if (raw.rfind("locked", 0) == 0) {
      return "Too many wrong codes. Wait a few minutes, then send a new code.";
    }
    // A raw message that matches none of the prefixes falls back to the error's own what() text.
    return error.what();
  } catch (...) {
    return errorMessage(std::current_exception(), "Could not check the code.");
  }
}

struct RegisterProps {
  Router* router = nullptr;
};

class RegisterOwnerScreen final : public Component<RegisterProps> {
 public:
  explicit RegisterOwnerScreen(RegisterProps props) : Component(std::move(props)) {
    account_.addField("name", {rules::required("Please enter your name.")});
    account_.addField("email", auth_screens::emailRules());
    account_.addField("password", {rules::required("Password is required")});
    // No rules: the checkbox is optional and is read with checked() when the store is created.
    account_.addField("marketing");
    store_.addField("storeName", {rules::required("Please enter the store's name.")});
    // Lower-case letters pass here; creatingStore upper-cases the code before using it.
    store_.addField("storeCode",
                    {rules::required("Please choose a store code."),
                     rules::pattern("[A-Za-z0-9]{6}", "Use exactly 6 letters or digits.")});
    // The third argument starts the field at "retail", the only option the select offers.
    store_.addField("businessType", {}, "retail");
    store_.addField("country", {rules::required("Please choose the store's country.")});
    store_.addField("currency", {rules::required("Please choose the store's currency."),
                                 rules::pattern("[A-Za-z]{3}", "Use a 3-letter currency code.")});
    store_.addField("phone");
    store_.addField("fullAddress");
    store_.addField("storeEmail");
    store_.addField("description");
  }

  VNode render() override {
    switch (step_) {
      case Step::kAccount:
        return accountStep();
      case Step::kCode:
        return codeStep();
      case Step::kStore:
        return storeStep();
    }
    // Reached only if step_ holds none of the listed steps.
    return VNode();
  }

 private:
  enum class Step { kAccount, kCode, kStore };

  VNode footer() {
    return p({}, {text("Already have an account? "),
                  link(*props().router, "/login", {cls("qm-auth__link")}, "Sign in")});
  }

  VNode accountStep() {
    const std::string& password = account_.value("password");
    return authCard(
        {"register-owner", "Create your store", "Start with your account. Step 1 of 3."},
        {when(error_.has_value(), errorAlert(error_.value_or(""))),
         formView(account_, {.onValidSubmit = [this] { sendCode(); }, .ariaLabel = "Your account"},
                  {textField(account_, "name",
                             {.label = "Your name",
                              .required = true,
                              .autocomplete = "name",
                              .disabled = busy_}),
                   auth_screens::emailField(account_, busy_),
                   passwordField(account_, "password",
                                 {.label = "Password",
                                  .hint = "At least 8 characters with an uppercase letter, a "
                                          "lowercase letter and a number. Already have an "
                                          "account? Enter its password to add another store.",
                                  .required = true,
                                  .autocomplete = "new-password",
                                  .disabled = busy_}),
                   auth_screens::passwordStrengthMeter(password),
                   checkboxField(account_, "marketing",
                                 {.label = std::string(kMarketingBoxText), .disabled = busy_}),
                   submitButton("Send verification code", "Sending…", busy_)})},
        {footer()});
  }

  VNode codeStep() {
    return authCard({"register-owner-code", "Check your email",
                     "We sent a 6-digit code to " + account_.value("email") + ". Step 2 of 3."},
                    {when(error_.has_value(), errorAlert(error_.value_or(""))),
                     auth_screens::codeForm({.ariaLabel = "Email code",
                                             .field = auth_screens::codeFieldProps(
                                                 "register-email-code", "Verification code", code_,
                                                 codeField_, busy_, [this] { invalidate(); }),
                                             .submitLabel = "Verify email",
                                             .onSubmit = [this] { verifyCode(); },
                                             .secondaryLabel = "Send a new code",
                                             .onSecondary = [this] { sendCode(); }})},
                    {footer()});
  }

  VNode storeStep() {
    // The first option has an empty value, so leaving the country unchosen fails its required
    // rule.
    std::vector<std::pair<std::string, std::string>> countries{{"", "Choose a country"}};
    for (const std::string& code : countriesWithCurrency()) {
      // Each code is the option's value the form keeps; its English display name is the label.
      countries.emplace_back(code, countryDisplayName(code));
    }
    return authCard(
        {"register-owner-store", "Your store",
         existingAccount_ ? "Your account is confirmed: add another store to it. Step 3 of 3."
                          : "Tell us about your store. Step 3 of 3."},
        {when(error_.has_value(), errorAlert(error_.value_or(""))),
         formView(
             store_, {.onValidSubmit = [this] { createStore(); }, .ariaLabel = "Your store"},
             {textField(store_, "storeName",
                        {.label = "Store name", .required = true, .disabled = busy_}),
              textField(store_, "storeCode",
                        {.label = "Store code",
                         .hint = "6 letters or digits that identify your store.",
                         .required = true,
                         .disabled = busy_}),
              selectField(
                  store_, "businessType",
                  {.label = "Business type", .options = {{"retail", "Retail"}}, .disabled = busy_}),
              selectField(store_, "country",
                          {.label = "Country",
                           .required = true,
                           .options = std::move(countries),
                           .disabled = busy_}),
              textField(store_, "currency",
                        {.label = "Currency",
                         .hint = "Suggested from the country; amounts are kept in it.",
                         .required = true,
                         .disabled = busy_}),
              textField(
                  store_, "phone",
                  {.label = "Phone", .type = "tel", .autocomplete = "tel", .disabled = busy_}),
              textField(store_, "fullAddress",
                        {.label = "Address", .autocomplete = "street-address", .disabled = busy_}),
              textField(store_, "storeEmail",
                        {.label = "Store email", .type = "email", .disabled = busy_}),
              textareaField(store_, "description",
                            {.label = "Description", .rows = 2, .disabled = busy_}),
              submitButton("Create store", "Creating your store…", busy_)})},
        {footer()});
  }

  // Suggestions follow the fields until the person types their own: the code from the store's
  // name, the currency from the country.
  void followStoreFields() {
    const std::string& name = store_.value("storeName");
    // A code is requested only on the store step, for a new non-empty name, and while the code
    // field is empty or still holds the last suggestion. suggestedFor_ limits this to one request
    // per distinct name.
    if (step_ == Step::kStore && name != suggestedFor_ && !codeTyped() && !name.empty()) {
      suggestedFor_ = name;
      spawn(suggestCode(this, name));
    }
    const std::string& country = store_.value("country");
    if (country != currencyFor_) {
      currencyFor_ = country;
      // The currency is replaced only while it still equals the last suggestion. Both start as "",
      // so the first country choice fills it in; if the person then types "EUR", a later country
      // change leaves it alone.
      if (store_.value("currency") == suggestedCurrency_) {
        suggestedCurrency_ = currencyForCountry(country).value_or("");
        // currencyFor_ is already updated, so a re-entry through the change callback finds this
        // country handled.
        store_.setValue("currency", suggestedCurrency_);
      }
    }
  }

  // A code counts as typed when it is non-empty and differs from the last suggestion.
  bool codeTyped() const {
    const std::string& code = store_.value("storeCode");
    return !code.empty() && code != suggestedCode_;
  }

  void sendCode() {
    // The form rule only requires a password; the strength rules are checked here before any
    // request. The code step's "Send a new code" also comes through here.
    if (std::string rules = passwordRulesMessage(account_.value("password")); !rules.empty()) {
      error_ = rules;
      invalidate();
      return;
    }
    busy_ = true;
    error_.reset();
    invalidate();
    spawn(sendingCode(this));
  }

  void verifyCode() {
    // Submits are ignored until the code has kCodeLength characters, and while a check is running.
    if (code_.size() != auth_screens::kCodeLength || busy_) return;
    busy_ = true;
    error_.reset();
    invalidate();
    spawn(verifyingCode(this));
  }

  void createStore() {
    busy_ = true;
    error_.reset();
    invalidate();
    spawn(creatingStore(this));
  }

  static Task<void> sendingCode(RegisterOwnerScreen* self) {
    try {
      Task<void> sending =
          sendOwnerSignupCode(self->account_.value("email"), self->account_.value("password"));
      co_await std::move(sending);
      // The code step opens only after the send succeeded. On failure the current step stays up
      // with the error.
      self->step_ = Step::kCode;
      self->code_.clear();
      self->focusAfterRender(self->codeField_);
    } catch (...) {
      self->error_ = errorMessage(std::current_exception(), "Could not send the code.");
    }
    self->busy_ = false;
    self->invalidate();
  }

  static Task<void> verifyingCode(RegisterOwnerScreen* self) {
    try {
      Task<SignupCodeCheck> checking =
          verifyOwnerSignupCode(self->account_.value("email"), self->code_);
      const SignupCodeCheck check = co_await std::move(checking);
      // Kept for the step-3 wording and for creatingStore, which sends it with the registration.
      self->existingAccount_ = check.existingAccount;
      self->step_ = Step::kStore;
    } catch (...) {
      // A failed check keeps the code step up, with a sentence from signupCodeFailureText.
      self->error_ = signupCodeFailureText(std::current_exception());
    }
    self->busy_ = false;
    self->invalidate();
  }

  static Task<void> suggestCode(RegisterOwnerScreen* self, std::string name) {
    // Waits for a pause in the typing: one availability check per name, not per key.
    Task<void> pause = sleepFor(kSuggestionPauseMs);
    co_await std::move(pause);
    // The name changed during the pause, and the task started for the newer name handles it.
    if (self->store_.value("storeName") != name) co_return;
    std::string code;
    try {
      Task<std::string> generating = generateStoreCode(name);
      code = co_await std::move(generating);
    } catch (const std::exception&) {
      co_return;  // the person types one instead
    }
    // Only when the name is still the one asked about and no code was typed meanwhile.
    if (self->store_.value("storeName") != name || self->codeTyped()) co_return;
    self->suggestedCode_ = code;
    self->store_.setValue("storeCode", code);
  }

  static Task<void> creatingStore(RegisterOwnerScreen* self) {
    OwnerRegistration registration;
    const FormState& account = self->account_;
    const FormState& store = self->store_;
    registration.name = account.value("name");
    registration.email = account.value("email");
    registration.password = account.value("password");
    registration.existingAccount = self->existingAccount_;
    registration.marketingOptIn = account.checked("marketing");
    registration.marketingCheckboxText = std::string(kMarketingBoxText);
    registration.storeName = store.value("storeName");
    registration.storeCode = store.value("storeCode");
    // Upper-cased in place, for example "abc123" becomes "ABC123", before both the availability
    // check and the registration.
    for (char& c : registration.storeCode) c = static_cast<char>(std::toupper(c));
    registration.businessType = store.value("businessType");
    // The country goes out as its English display name, not as the code the select keeps.
    registration.country = countryDisplayName(store.value("country"));
    registration.currency = store.value("currency");
    for (char& c : registration.currency) c = static_cast<char>(std::toupper(c));
    registration.phone = store.value("phone");
    registration.fullAddress = store.value("fullAddress");
    // An empty store e-mail falls back to the owner's e-mail.
    registration.storeEmail =
        store.value("storeEmail").empty() ? registration.email : store.value("storeEmail");
    // The description stays unset when the field is empty.
    if (!store.value("description").empty()) registration.description = store.value("description");
    registration.ownerPermissions = legacyPermissionsFor("owner");
    std::optional<std::string> target;
    try {
      // Availability is checked right before registering. A taken code becomes a runtime_error,
      // caught below like any other failure, and its text shows as the error.
      Task<bool> checkingCode = isStoreCodeAvailable(registration.storeCode);
      if (!co_await std::move(checkingCode)) {
        throw std::runtime_error("That store code is taken. Please choose another.");
      }
      Task<std::string> registering = auth().registerOwner(std::move(registration));
      target = co_await std::move(registering);
    } catch (...) {
      self->error_ = errorMessage(std::current_exception(), "Registration failed");
    }
    self->busy_ = false;
    if (target) {
      // On success the router moves on and the final invalidate is skipped.
      self->props().router->replace(*target);
      co_return;
    }
    self->invalidate();
  }

  FormState account_{[this] { invalidate(); }};
  // Every store field change first updates the suggestions, then re-renders.
  FormState store_{[this] {
    followStoreFields();
    invalidate();
  }};
  Step step_ = Step::kAccount;
  std::string code_;
  bool busy_ = false;
  bool existingAccount_ = false;
  std::optional<std::string> error_;
  // The store name for which the last code suggestion was requested.
  std::string suggestedFor_;
  // The last code the suggestion filled in; codeTyped compares against it.
  std::string suggestedCode_;
  // The country the currency was last suggested for.
  std::string currencyFor_;
  // The last currency filled in from a country; "" until the first suggestion.
  std::string suggestedCurrency_;
  ElementRef codeField_;
};

}  // namespace

VNode registerOwnerScreen(Router& router) {
  return component<RegisterOwnerScreen>(RegisterProps{&router});
}

}  // namespace qm
