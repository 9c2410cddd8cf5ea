/*
 * Reads and writes fixed-point numbers kept as integer units (the value times 10^decimals), checks
 * ISO dates, and builds two field components on top of them. readDecimal walks the text once,
 * checking sign, digits and separators; writeDecimal groups the whole part and zero-pads the
 * fraction. DecimalInput keeps the typed text apart from shown_, the value last reported. Typing
 * reports through onChange only when the text reads and the value changed, blur reformats the
 * text, and step moves by whole units within min and max. DateInput passes on only empty or valid
 * ISO text. Both frame their control with fieldFrame and show their own message only once touched,
 * unless the owner supplies an error.
 */
#include "ui/widgets/number_input.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/widgets/ids.h"

namespace qm::ui {

namespace {

// Decimals are clamped to this range, so the largest scale is 10^6.
constexpr int kMaxDecimals = 6;
// Bounds the total digits of a value in units; 10^15 stays far below the int64 limit, so parsing
// and scaling cannot overflow.
constexpr int kMaxDigits = 15;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::int64_t powerOfTen(int exponent) {
  std::int64_t out = 1;
  // A loop rather than pow, so the result is exact; an exponent of 0 or less gives 1.
  for (int i = 0; i < exponent; ++i) out *= 10;
  return out;
}

// Whole parts below this keep the units within kMaxDigits digits.
std::int64_t wholeLimit(int decimals) { return powerOfTen(kMaxDigits - decimals); }

// Length of the separator at `text[i]`: the separator itself, or for a space
// separator also a no-break space (U+00A0) or narrow one (U+202F).
std::size_t separatorAt(std::string_view text, std::size_t i, char separator) {
  if (text[i] == separator) return 1;
  if (separator != ' ') return 0;
  // In UTF-8 these are two and three bytes long, so the length returned tells the caller how far
  // to skip.
  for (std::string_view space : {std::string_view("\u00a0"), std::string_view("\u202f")}) {
    if (text.substr(i, space.size()) == space) return space.size();
  }
  return 0;
}

// Only ASCII spaces are trimmed.
std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string shapeMessage(int decimals, NumberSeparators separators) {
  // With 2 decimals, 123450 * 100 / 100 = 123450 units, written "1,234.50" with comma thousands
  // and a point decimal. With 0 decimals it is 1234 units, written "1,234".
  return "Enter a number like " +
         writeDecimal(123450 * powerOfTen(decimals) / 100, decimals, separators) + ".";
}

}  // namespace

DecimalReading readDecimal(std::string_view text, int decimals, NumberSeparators separators,
                           bool allowNegative) {
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  text = trimSpaces(text);
  // Blank text reads as no value and no error; the field's required check decides what that means.
  if (text.empty()) return {};
  const std::string shape = shapeMessage(decimals, separators);
  bool negative = false;
  // Only a leading minus counts; a minus anywhere else fails the shape check.
  if (text.front() == '-') {
    if (!allowNegative) return {std::nullopt, "Enter a number of zero or more."};
    negative = true;
    text.remove_prefix(1);
  }
  std::int64_t whole = 0;
  std::int64_t fraction = 0;
  bool anyDigit = false;
  bool tooManyDecimals = false;
  int fractionDigits = 0;
  bool inFraction = false;
  bool lastWasDigit = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (isDigit(c)) {
      anyDigit = true;
      if (inFraction) {
        // Said only when the rest reads as a number too: "1.234,50" in a store writing
        // "1,234.50" is the wrong shape, not too many decimals.
        if (++fractionDigits > decimals) {
          tooManyDecimals = true;
        } else {
          fraction = fraction * 10 + (c - '0');
        }
      } else {
        whole = whole * 10 + (c - '0');
        // Checked after each digit, so whole never overflows. With 2 decimals the limit is 10^13,
        // so a 14-digit whole part is refused.
        if (whole >= wholeLimit(decimals)) return {std::nullopt, "This number is too large."};
      }
      lastWasDigit = true;
      ++i;
    } else if (c == separators.decimal && !inFraction) {
      // With 0 decimals, any decimal separator is refused.
      if (decimals == 0) return {std::nullopt, "Enter a whole number."};
      inFraction = true;
      lastWasDigit = false;
      ++i;
    } else if (const std::size_t length = separatorAt(text, i, separators.thousands);
               length > 0 && !inFraction && lastWasDigit && i + length < text.size() &&
               isDigit(text[i + length])) {
      // A thousands separator counts only between two digits before the decimal separator: "1,234"
      // reads, but ",1", "1," and "1.2,3" do not.
      lastWasDigit = false;
      i += length;
    } else {
      return {std::nullopt, shape};
    }
  }
  // Text with no digit at all, such as "-" or ".", has the wrong shape.
  if (!anyDigit) return {std::nullopt, shape};
  // Reported only now, after the whole text has read cleanly.
  if (tooManyDecimals) {
    return {std::nullopt,
            "Use at most " + std::to_string(decimals) + " digits after the decimal separator."};
  }
  // "12.5" with 2 decimals gives whole 12 and fraction 5 from 1 digit, so 12 * 100 + 5 * 10 =
  // 1250.
  std::int64_t units =
      whole * powerOfTen(decimals) + fraction * powerOfTen(decimals - fractionDigits);
  // "-0" reads as 0.
  return {negative ? -units : units, ""};
}

std::string writeDecimal(std::int64_t units, int decimals, NumberSeparators separators) {
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  const bool negative = units < 0;
  // Magnitude as unsigned: the most negative value has no positive twin.
  const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(units)
                                           : static_cast<std::uint64_t>(units);
  // 10^decimals; dividing units by it gives the whole part, and the remainder is the fraction.
  const auto scale = static_cast<std::uint64_t>(powerOfTen(decimals));
  const std::string whole = std::to_string(magnitude / scale);
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A separator goes before each digit that has a multiple of 3 digits after it, so "1234567"
    // becomes "1,234,567".
    if (i > 0 && (whole.size() - i) % 3 == 0) out += separators.thousands;
    out += whole[i];
  }
  if (decimals > 0) {
    std::string fraction = std::to_string(magnitude % scale);
    out += separators.decimal;
    // Pads the remainder to the number of decimals: units 5 with 2 decimals give "0" and "05", so
    // "0.05".
    out += std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return out;
}

bool isIsoDate(std::string_view text) {
  // Checks the YYYY-MM-DD shape first, then that the date is a real calendar day.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!isDigit(text[i])) return false;
  }
  auto number = [&](std::size_t at, std::size_t length) {
    int out = 0;
    for (std::size_t i = at; i < at + length; ++i) out = out * 10 + (text[i] - '0');
    return out;
  };
  const int year = number(0, 4);
  const int month = number(5, 2);
  const int day = number(8, 2);
  // Year 0000, month 00 or 13, and day 00 are refused.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  // Gregorian leap years: 2000-02-29 passes and 1900-02-29 does not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return day <= kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
}

namespace {

// The label, the control row, the hint and the message of one input.
VNode fieldFrame(const std::string& id, const std::string& labelText, bool required,
                 const std::string& hint, const std::string& message, VNode control) {
  Children labelParts;
  labelParts.push_back(text(labelText));
  // The asterisk is hidden from assistive technology; the control carries aria-required instead.
  if (required) labelParts.push_back(span({cls("qm-field__required"), ariaHidden(true)}, " *"));
  Children parts;
  parts.push_back(label({cls("qm-field__label"), attr("for", id)}, std::move(labelParts)));
  parts.push_back(std::move(control));
  // The -hint and -error ids are the ones that describedBy lists.
  if (!hint.empty()) parts.push_back(div({cls("qm-field__hint"), attr("id", id + "-hint")}, hint));
  if (!message.empty()) {
    parts.push_back(div({cls("qm-field__error"), attr("id", id + "-error")}, message));
  }
  return div({cls("qm-field"), cls("qm-field--invalid", !message.empty())}, std::move(parts));
}

// What the control's aria-describedby lists.
std::string describedBy(const std::string& id, bool hint, bool message) {
  // Id "qm-decimal-4" with both gives "qm-decimal-4-hint qm-decimal-4-error"; with neither it
  // gives "", and no attribute is set.
  std::string out = hint ? id + "-hint" : "";
  if (message) out += (out.empty() ? "" : " ") + id + "-error";
  return out;
}

class DecimalInput final : public Component<DecimalInputProps> {
 public:
  explicit DecimalInput(DecimalInputProps props)
      : Component(std::move(props)), id_(uniqueId("qm-decimal")) {
    // The text starts as the written value prop, or blank when there is none.
    shown_ = this->props().value;
    text_ = shown_ ? write(*shown_) : "";
  }

  VNode render() override {
    const DecimalInputProps& p = props();
    // The owner's error wins; the field's own check shows only after the first blur.
    const std::string message = !p.error.empty() ? p.error : touched_ ? problem() : "";
    const std::string described = describedBy(id_, !p.hint.empty(), !message.empty());
    Children row;
    if (!p.prefix.empty()) row.push_back(span({cls("qm-number-input__affix")}, p.prefix));
    if (p.stepper) row.push_back(stepButton(-1, "\u2212", "Decrease " + p.label));
    row.push_back(
        input({cls("qm-input"), cls("qm-number-input__field"), attr("id", id_),
               attr("type", "text"), attr("inputmode", p.decimals > 0 ? "decimal" : "numeric"),
               attr("autocomplete", "off"), value(text_), ariaInvalid(!message.empty()),
               when(!described.empty(), ariaDescribedBy(described)),
               when(p.required, attr("aria-required", "true")), disabled(p.disabled),
               onInput([this](Event& e) { typed(e.value); }), onBlur([this](Event&) { left(); }),
               onKeyDown([this](Event& e) { keyPressed(e); })}));
    if (p.stepper) row.push_back(stepButton(1, "+", "Increase " + p.label));
    if (!p.suffix.empty()) row.push_back(span({cls("qm-number-input__affix")}, p.suffix));
    return fieldFrame(id_, p.label, p.required, p.hint, message,
                      div({cls("qm-number-input")}, std::move(row)));
  }

 protected:
  void onPropsChanged(const DecimalInputProps& /*previous*/) override {
    // A value set from outside replaces the text; the echo of our own change does not.
    if (props().value != shown_) {
      shown_ = props().value;
      text_ = shown_ ? write(*shown_) : "";
    }
  }

 private:
  // Separators given in props take precedence over numberSeparators().
  NumberSeparators separators() const { return props().separators.value_or(numberSeparators()); }
  std::string write(std::int64_t units) const {
    return writeDecimal(units, props().decimals, separators());
  }
  DecimalReading read(std::string_view text) const {
    return readDecimal(text, props().decimals, separators(), props().allowNegative);
  }

  // The message for the text as it stands, "" when it is fine.
  std::string problem() const {
    const DecimalInputProps& p = props();
    const DecimalReading reading = read(text_);
    if (!reading.error.empty()) return reading.error;
    // Blank text gives the required message, or nothing.
    if (!reading.units) return p.required ? "This field is required." : "";
    // min and max are in units, written back in the field's own format for the message.
    if (p.min && *reading.units < *p.min) return "Enter at least " + write(*p.min) + ".";
    if (p.max && *reading.units > *p.max) return "Enter at most " + write(*p.max) + ".";
    return "";
  }

  VNode stepButton(int direction, const char* glyph, const std::string& name) {
    return button({cls("qm-icon-button"), cls("qm-number-input__step"), attr("type", "button"),
                   ariaLabel(name), disabled(props().disabled),
                   onClick([this, direction](Event&) { step(direction); })},
                  glyph);
  }

  void typed(const std::string& text) {
    text_ = text;
    const DecimalReading reading = read(text);
    // Text that does not read keeps the last reported value; blank text reports no value.
    if (reading.error.empty()) report(reading.units);
    invalidate();
  }

  void left() {
    touched_ = true;
    const DecimalReading reading = read(text_);
    // Tidies a valid entry: "1234.5" with 2 decimals and comma-point separators becomes
    // "1,234.50".
    if (reading.error.empty() && reading.units) text_ = write(*reading.units);
    invalidate();
  }

  void keyPressed(Event& e) {
    // Arrow keys step only when there is a stepper and no modifier key is held.
    if (!props().stepper || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key == "ArrowUp" || e.key == "ArrowDown") {
      e.preventDefault();
      step(e.key == "ArrowUp" ? 1 : -1);
    }
  }

  void step(int direction) {
    const DecimalInputProps& p = props();
    const DecimalReading reading = read(text_);
    // Text that does not read is left as it is; blank text steps from 0.
    if (!reading.error.empty()) return;
    // A step is one whole: 10^decimals units, so with 2 decimals a step of 1.00 is 100 units.
    std::int64_t next = reading.units.value_or(0) + direction * powerOfTen(p.decimals);
    if (p.min && next < *p.min) next = *p.min;
    if (p.max && next > *p.max) next = *p.max;
    // Applied after min and max, so a negative min still gives way to the sign rule.
    if (!p.allowNegative && next < 0) next = 0;
    text_ = write(next);
    report(next);
    invalidate();
  }

  void report(std::optional<std::int64_t> units) {
    // Unchanged values are not reported, so typing "1.5" then "1.50" calls onChange once.
    if (units == shown_) return;
    shown_ = units;
    // Copied: the owner may re-render and replace these props.
    auto onChange = props().onChange;
    if (onChange) onChange(units);
  }

  std::string id_;
  std::string text_;
  std::optional<std::int64_t> shown_;  // the value the text stands for, as last reported
  bool touched_ = false;
};

class DateInput final : public Component<DateInputProps> {
 public:
  explicit DateInput(DateInputProps props)
      : Component(std::move(props)), id_(uniqueId("qm-date")) {}

  VNode render() override {
    const DateInputProps& p = props();
    const std::string message = !p.error.empty() ? p.error : touched_ ? problem() : "";
    const std::string described = describedBy(id_, !p.hint.empty(), !message.empty());
    return fieldFrame(
        id_, p.label, p.required, p.hint, message,
        input({cls("qm-input"), attr("id", id_), attr("type", "date"),
               when(!p.min.empty(), attr("min", p.min)), when(!p.max.empty(), attr("max", p.max)),
               value(p.value), ariaInvalid(!message.empty()),
               when(!described.empty(), ariaDescribedBy(described)),
               when(p.required, attr("aria-required", "true")), disabled(p.disabled),
               onChange([this](Event& e) { chosen(e.value); }), onBlur([this](Event&) {
                 touched_ = true;
                 invalidate();
               })}));
  }

 private:
  std::string problem() const {
    const DateInputProps& p = props();
    // An empty value is blank, not invalid.
    if (p.value.empty()) return p.required ? "This field is required." : "";
    // ISO dates compare as text.
    if (!p.min.empty() && p.value < p.min) return "Choose " + p.min + " or later.";
    if (!p.max.empty() && p.value > p.max) return "Choose " + p.max + " or earlier.";
    return "";
  }

  void chosen(const std::string& text) {
    // Marked touched even when the text is refused, so the field's own message can show.
    touched_ = true;
    // The browser gives "" for a date it cannot read; nothing else reaches the owner.
    if (!text.empty() && !isIsoDate(text)) return;
    auto onChange = props().onChange;
    // onChange runs only when the date differs from the value the owner gave.
    if (onChange && text != props().value) onChange(text);
    invalidate();
  }

  std::string id_;
  bool touched_ = false;
};

}  // namespace

VNode moneyInput(DecimalInputProps props) { return component<DecimalInput>(std::move(props)); }

VNode quantityInput(DecimalInputProps props) {
  // A quantity input always has a stepper; moneyInput keeps whatever stepper setting the caller
  // gave.
  props.stepper = true;
  return component<DecimalInput>(std::move(props));
}

VNode dateInput(DateInputProps props) { return component<DateInput>(std::move(props)); }

}  // namespace qm::ui
