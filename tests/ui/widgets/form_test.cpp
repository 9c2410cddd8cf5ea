// Forms: the validation rules, and messages that appear on blur and submit,
// are tied to their fields for assistive technology, and clear when fixed.

#include "ui/widgets/form.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"
#include "ui/component.h"

namespace qm::ui {
namespace {

// validate runs the rules in order and returns the first broken rule's message, or nullopt. "ééé"
// is six bytes in UTF-8 but three characters, so minLength counts characters. minLength lets ""
// pass, leaving emptiness to required. A pattern must match the whole value, so "12a" fails. The
// range is inclusive at 99, while "12abc" and "inf" get "Enter a number." instead of the range
// message.
TEST(ValidationRules, ReportTheFirstBrokenRule) {
  struct Case {
    const char* name;
    std::vector<Rule> rules;
    const char* value;
    std::optional<std::string> expected;
  };
  // An empty optional: no message expected.
  const std::optional<std::string> ok;
  const Case cases[] = {
      {"required, empty", {rules::required()}, "", "This field is required."},
      {"required, blanks only", {rules::required()}, "  \t", "This field is required."},
      {"required, filled", {rules::required()}, "a", ok},
      {"min length counts characters", {rules::minLength(3)}, "\u00e9\u00e9\u00e9", ok},
      {"min length too short", {rules::minLength(3)}, "ab", "Use at least 3 characters."},
      {"min length lets empty pass", {rules::minLength(3)}, "", ok},
      {"max length at the limit", {rules::maxLength(2)}, "ab", ok},
      {"max length over", {rules::maxLength(2, "Too long.")}, "abc", "Too long."},
      {"pattern matches whole value",
       {rules::pattern("[0-9]+", "Digits only.")},
       "12a",
       "Digits only."},
      {"pattern match", {rules::pattern("[0-9]+", "Digits only.")}, "123", ok},
      {"range inside", {rules::numberRange(1, 99)}, "99", ok},
      {"range below", {rules::numberRange(1, 99)}, "0.5", "Enter a number from 1 to 99."},
      {"range above", {rules::numberRange(1, 99)}, "100", "Enter a number from 1 to 99."},
      {"range not a number", {rules::numberRange(1, 99)}, "12abc", "Enter a number."},
      {"range rejects words strtod takes",
       {rules::numberRange(-1e9, 1e9)},
       "inf",
       "Enter a number."},
      {"custom",
       {rules::custom([](std::string_view v) { return v != "admin"; }, "Taken.")},
       "admin",
       "Taken."},
      {"first broken rule wins",
       {rules::required("Need it."), rules::minLength(5)},
       "",
       "Need it."},
      {"later rule reported",
       {rules::required(), rules::minLength(5)},
       "abc",
       "Use at least 5 characters."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate(c.value, c.rules), c.expected) << c.name;
  }
}

TEST(ValidationRules, MalformedPatternIsAClearError) {
  // A bad regex is reported when the rule is built, not later in validate.
  EXPECT_THROW(rules::pattern("([", "x"), std::invalid_argument);
}

// Blanks around the number and a leading plus are accepted. A bare sign, a second dot, hex, an
// exponent and "nan" are all refused.
TEST(ValidationRules, ParseNumberAcceptsPlainDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {{"12", 12},
                        {" -3.5 ", -3.5},
                        {"+4", 4},
                        {"", std::nullopt},
                        {"-", std::nullopt},
                        {"1.2.3", std::nullopt},
                        {"0x10", std::nullopt},
                        {"1e3", std::nullopt},
                        {"nan", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parseNumber(c.text), c.expected) << c.text;
}

// A sign-up form: name (required, 2+), e-mail (pattern), quantity (1-99),
// terms (checkbox, required).
class SignUp final : public Component<NoProps> {
 public:
  // Fields are registered once with their rules. Only quantity gets a starting value, "1", which
  // already lies in 1..99.
  explicit SignUp(NoProps props) : Component(props) {
    form.addField("name", {rules::required("Enter a name."), rules::minLength(2)});
    // The pattern needs text, then "@", then text, a dot and more text.
    form.addField("email", {rules::pattern(".+@.+\\..+", "Enter an e-mail address.")});
    form.addField("quantity", {rules::numberRange(1, 99)}, "1");
    // An unchecked box fails required, as the submit test expects "Accept the terms." there.
    form.addField("terms", {rules::required("Accept the terms.")});
  }
  // formView calls onValidSubmit only when every field passes; sent counts those calls.
  VNode render() override {
    return formView(
        form, {.onValidSubmit = [this] { ++sent; }},
        {textField(form, "name", {.label = "Name", .hint = "As on the card.", .required = true}),
         textField(form, "email", {.label = "E-mail", .type = "email"}),
         numberField(form, "quantity", {.label = "Quantity"}),
         checkboxField(form, "terms", {.label = "I accept"}),
         button({attr("type", "submit")}, "Send")});
  }
  // Each change to the form state calls invalidate, so the component re-renders.
  FormState form{[this] { invalidate(); }};
  int sent = 0;
};

class FormScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { screen_.show(component<SignUp>(NoProps{}, signUp_)); }

  // Finds a control by the id the form gives that field.
  DomNode field(const char* id) { return screen_.dom.byId(signUp_->form.controlId(id)); }
  // The message the screen shows for a field: read through aria-describedby,
  // as a screen reader would; "" when the field is not marked invalid.
  std::string message(const char* id) {
    // Settles first so the messages reflect the latest events.
    screen_.settle();
    const DomNode control = field(id);
    if (screen_.attribute(control, "aria-invalid") != "true") return "";
    const std::string errorId = signUp_->form.errorId(id);
    const std::string describedBy = screen_.attribute(control, "aria-describedby");
    // A message that is shown but not linked returns this marker, so the comparison fails and
    // names the problem.
    if (describedBy.find(errorId) == std::string::npos) return "<not described by its message>";
    return screen_.dom.textContent(screen_.dom.byId(errorId));
  }
  // Submits as a person would, by clicking the button named "Send".
  void submit() { screen_.dom.click(screen_.dom.byRole("button", "Send")); }

  testing::Screen screen_;
  ComponentRef<SignUp> signUp_;
};

TEST_F(FormScreenTest, FieldsAreLabelledAndHinted) {
  const DomNode name = field("name");
  // The asterisk is hidden from assistive technology; aria-required says it.
  EXPECT_EQ(screen_.dom.accessibleName(name).rfind("Name", 0), 0u);
  EXPECT_EQ(screen_.attribute(name, "aria-required"), "true");
  // Here aria-describedby holds just the hint's id, so it resolves straight to the hint text.
  EXPECT_EQ(screen_.dom.textContent(screen_.dom.byId(screen_.attribute(name, "aria-describedby"))),
            "As on the card.");
  EXPECT_EQ(screen_.dom.accessibleName(field("terms")), "I accept");
}

TEST_F(FormScreenTest, NoMessagesBeforeBlurOrSubmit) {
  // Typing into e-mail without leaving it must not show its message yet.
  screen_.dom.type(field("email"), "x");
  for (const char* id : {"name", "email", "quantity", "terms"}) EXPECT_EQ(message(id), "") << id;
}

TEST_F(FormScreenTest, SubmitShowsEveryMessageAndFocusesTheFirstInvalidField) {
  // "nope" has no "@", so it breaks the e-mail pattern.
  screen_.dom.type(field("email"), "nope");
  submit();
  EXPECT_EQ(message("name"), "Enter a name.");
  EXPECT_EQ(message("email"), "Enter an e-mail address.");
  // Quantity still holds its starting "1", so it has no message.
  EXPECT_EQ(message("quantity"), "");
  EXPECT_EQ(message("terms"), "Accept the terms.");
  // Focus moves to name, the first invalid field in order.
  EXPECT_EQ(screen_.dom.activeElement(), field("name"));
  EXPECT_EQ(signUp_->sent, 0);
}

TEST_F(FormScreenTest, MessagesClearAsSoonAsFixedAndTheFormSends) {
  submit();
  screen_.dom.type(field("name"), "A");
  // After a submit, messages follow each keystroke: "A" is one character, under the minimum of 2.
  EXPECT_EQ(message("name"), "Use at least 2 characters.");
  screen_.dom.type(field("name"), "n");
  EXPECT_EQ(message("name"), "");
  EXPECT_EQ(screen_.dom.value(field("name")), "An") << "re-rendering lost the typed text";
  // Clicking checks the box, which satisfies required.
  screen_.dom.click(field("terms"));
  EXPECT_EQ(message("terms"), "");
  submit();
  // Empty e-mail passes, since pattern lets "" through just as minLength does.
  EXPECT_EQ(signUp_->sent, 1);
}

TEST_F(FormScreenTest, LeavingAFieldShowsOnlyItsMessage) {
  screen_.dom.focus(field("quantity"));
  // Backspace removes the starting "1", so the field then reads "150", above 99.
  screen_.dom.press(field("quantity"), "Backspace");
  screen_.dom.type(field("quantity"), "150");
  screen_.dom.focus(field("name"));  // blurs quantity
  EXPECT_EQ(message("quantity"), "Enter a number from 1 to 99.");
  EXPECT_EQ(message("name"), "");
  // The field's wrapper also gets the invalid class.
  EXPECT_NE(
      screen_.attribute(screen_.dom.parentOf(field("quantity")), "class").find("qm-field--invalid"),
      std::string::npos);
}

TEST_F(FormScreenTest, EnterInAFieldSubmits) {
  screen_.dom.type(field("name"), "Ann");
  screen_.dom.click(field("terms"));
  // Enter in a text field submits the form, and all fields are valid here.
  screen_.dom.press(field("name"), "Enter");
  EXPECT_EQ(signUp_->sent, 1);
}

// A product form whose values the backend checks too: each send waits until
// the test answers it.
class ProductForm final : public Component<NoProps> {
 public:
  // Both fields start filled, so submitting passes the local rules at once.
  explicit ProductForm(NoProps props) : Component(props) {
    form.addField("sku", {rules::required("Enter a SKU.")}, "MUG-1");
    form.addField("name", {rules::required("Enter a name.")}, "Mug");
  }
  // While a send is pending, busy() turns the button text to "Saving…". onSent runs once an answer
  // has no errors.
  VNode render() override {
    return formView(
        form,
        {.ariaLabel = "Product",
         .send = [this] { return sendToBackend(this); },
         .onSent = [this] { ++saved; }},
        {textField(form, "sku", {.label = "SKU"}), textField(form, "name", {.label = "Name"}),
         button({attr("type", "submit")}, form.busy() ? "Saving…" : "Save")});
  }
  // Records the SKU at sending time, then suspends until the test resolves or fails the Pending it
  // pushed to answers. The resolved FieldErrors become the task's result.
  static Task<FieldErrors> sendToBackend(ProductForm* self) {
    self->sentValues.push_back(self->form.value("sku"));
    co_return co_await awaitCallback<FieldErrors>(
        [self](Pending<FieldErrors> answer) { self->answers.push_back(answer); });
  }
  FormState form{[this] { invalidate(); }};
  std::vector<std::string> sentValues;
  // Kept in send order: at(0) answers the first send, at(1) the second.
  std::vector<Pending<FieldErrors>> answers;
  int saved = 0;
};

class BackendCheckedFormTest : public ::testing::Test {
 protected:
  void SetUp() override { screen_.show(component<ProductForm>(NoProps{}, product_)); }

  DomNode field(const char* name) { return screen_.dom.byId(product_->form.controlId(name)); }
  std::string message(const char* name) {
    screen_.settle();
    const DomNode error = screen_.dom.byId(product_->form.errorId(name));
    return error ? screen_.dom.textContent(error) : "";
  }
  // Reads the form's aria-busy, "true" while a send awaits its answer.
  std::string busy() { return screen_.attribute(screen_.find("form"), "aria-busy"); }
  void submit() {
    // Submits with Enter in the name field rather than by clicking.
    screen_.dom.press(field("name"), "Enter");
    screen_.settle();
  }
  void edit(const char* name, const char* text) {
    // A selection of 0..100 runs past the end of every value used here, so typing replaces the
    // whole text.
    screen_.dom.setSelection(field(name), {0, 100});
    screen_.dom.type(field(name), text);
    screen_.settle();
  }

  testing::Screen screen_;
  ComponentRef<ProductForm> product_;
};

TEST_F(BackendCheckedFormTest, TheAnswerPutsItsMessagesOnTheirFieldsAndTheFormStaysEditable) {
  edit("sku", "MUG-2");
  submit();
  EXPECT_EQ(busy(), "true");
  EXPECT_NE(screen_.dom.byRole("button", "Saving…"), 0u);
  // Still editable while the backend thinks.
  edit("name", "Big mug");
  EXPECT_EQ(screen_.dom.value(field("name")), "Big mug");

  product_->answers.at(0).resolve(FieldErrors{
      {"sku", "That SKU is already used by another product."}, {"", "Check the marked fields."}});
  screen_.settle();
  EXPECT_EQ(busy(), "false");
  EXPECT_EQ(message("sku"), "That SKU is already used by another product.");
  EXPECT_EQ(screen_.attribute(field("sku"), "aria-invalid"), "true");
  // Focus moves to the field that got a backend message.
  EXPECT_EQ(screen_.dom.activeElement(), field("sku"));
  EXPECT_EQ(screen_.dom.textContent(screen_.find("[role=alert]")), "Check the marked fields.");
  EXPECT_EQ(product_->saved, 0);
  // Nothing was saved, so the form stays dirty.
  EXPECT_TRUE(product_->form.dirty());

  // The message was about the value sent; a new value clears it and may be sent again.
  edit("sku", "MUG-3");
  // Changing the SKU clears the backend message about the old value.
  EXPECT_EQ(message("sku"), "");
  submit();
  product_->answers.at(1).resolve(FieldErrors{});
  screen_.settle();
  EXPECT_EQ(product_->sentValues, (std::vector<std::string>{"MUG-2", "MUG-3"}));
  EXPECT_EQ(product_->saved, 1);
  // An empty answer counts as saved: the form is no longer dirty and the alert is gone.
  EXPECT_FALSE(product_->form.dirty());
  EXPECT_EQ(screen_.dom.query("[role=alert]"), 0u);
  EXPECT_TRUE(screen_.errors.empty());
}

TEST_F(BackendCheckedFormTest, AnAnswerOvertakenByANewerSendIsDropped) {
  struct Case {
    const char* name;
    bool olderAnswersFirst;
  };
  // Both arrival orders must end the same: only the newer send's answer counts.
  for (const Case c : {Case{"older answer first", true}, Case{"older answer last", false}}) {
    // A fresh form for each case.
    screen_.show(div({}, {}));
    SetUp();
    edit("sku", "TAKEN");
    submit();
    edit("sku", "FREE");
    submit();
    const FieldErrors older{{"sku", "That SKU is already used by another product."}};
    if (c.olderAnswersFirst) {
      product_->answers.at(0).resolve(older);
      screen_.settle();
      // The older answer alone does not end the wait, because a newer send is still pending.
      EXPECT_EQ(busy(), "true") << c.name;
      product_->answers.at(1).resolve(FieldErrors{});
    } else {
      product_->answers.at(1).resolve(FieldErrors{});
      product_->answers.at(0).resolve(older);
    }
    screen_.settle();
    EXPECT_EQ(busy(), "false") << c.name;
    // The older "already used" message never appears, in either order.
    EXPECT_EQ(message("sku"), "") << c.name;
    EXPECT_EQ(product_->saved, 1) << c.name;
    EXPECT_FALSE(product_->form.dirty()) << c.name;
  }
}

TEST_F(BackendCheckedFormTest, ASendWithoutAnAnswerSaysSoAndKeepsTheValues) {
  edit("name", "Big mug");
  submit();
  // The send fails with an exception instead of an answer.
  product_->answers.at(0).fail(std::runtime_error("connection reset"));
  screen_.settle();
  EXPECT_EQ(busy(), "false");
  // A failed send shows kSendFailedText as the alert, keeps the typed values, leaves the form
  // dirty and adds nothing to screen_.errors.
  EXPECT_EQ(screen_.dom.textContent(screen_.find("[role=alert]")), kSendFailedText);
  EXPECT_EQ(screen_.dom.value(field("name")), "Big mug");
  EXPECT_TRUE(product_->form.dirty());
  EXPECT_EQ(product_->saved, 0);
  EXPECT_TRUE(screen_.errors.empty());
}

TEST_F(BackendCheckedFormTest, AnAnswerAfterTheFormWentAwayIsDropped) {
  edit("sku", "MUG-2");
  submit();
  // Holds the answer handle, then removes the form before resolving it. Resolving afterwards must
  // record no error.
  Pending<FieldErrors> answer = product_->answers.at(0);
  screen_.show(div({}, {}));
  answer.resolve(FieldErrors{{"sku", "Taken."}});
  EXPECT_TRUE(screen_.errors.empty());
}

}  // namespace
}  // namespace qm::ui
