/*
 * Renders a card where the user picks the thousands and decimal separators for a store and saves
 * them. Both separators start from numberSeparators(); each select writes its string and
 * re-renders, which rebuilds the sample number and the clash warning. Save is refused while the
 * two are equal or a save is running; it calls the upsert_store_settings RPC, refreshes the
 * currency provider, and toasts the outcome. A currency listener held from mount to unmount
 * re-renders the card when the currency changes.
 */
#include "settings/number_format_card.h"

#include "foundation/backend/backend_client.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/store_context.h"
#include "foundation/currency/currency_provider.h"
#include "foundation/notify.h"
#include "ui/a11y.h"
#include "ui/component.h"

namespace qm {
namespace {

using namespace ui;

struct Choice {
  const char* value;
  const char* label;
};
// The value strings are sent to the backend unchanged as the chosen separators.
constexpr Choice kThousandsChoices[] = {
    {",", "Comma (1,000)"}, {".", "Period (1.000)"}, {" ", "Space (1 000)"}};
constexpr Choice kDecimalChoices[] = {{".", "Period (0.50)"}, {",", "Comma (0,50)"}};

struct NumberFormatCardProps {
  std::string storeId;
  bool operator==(const NumberFormatCardProps&) const = default;
};

// Builds a labelled select; the option equal to chosen is marked selected, and each change passes
// the event's value to choose.
VNode choiceSelect(std::string_view name, const std::string& chosen, const auto& choices,
                   std::function<void(std::string)> choose) {
  Children options;
  for (const Choice& choice : choices) {
    options.push_back(
        option({attr("value", choice.value), selected(chosen == choice.value)}, choice.label));
  }
  return label({cls("field")}, {span({}, std::string(name)),
                                select({ariaLabel(name), value(chosen),
                                        onChange([choose](Event& event) { choose(event.value); })},
                                       std::move(options))});
}

class NumberFormatCard final : public Component<NumberFormatCardProps> {
 public:
  // Starts from the page's separators, which follow the active currency.
  explicit NumberFormatCard(NumberFormatCardProps props)
      : Component(std::move(props)),
        thousands_(1, numberSeparators().thousands),
        decimal_(1, numberSeparators().decimal) {}

  VNode render() override {
    // For example, the thousands "." with the decimal "." clash: Save is disabled and the alert
    // shows.
    bool clash = thousands_ == decimal_;
    // With "," and "." this gives "1,234,567.89"; with " " and "," it gives "1 234 567,89".
    std::string example = "1" + thousands_ + "234" + thousands_ + "567" + decimal_ + "89";
    return section(
        {cls("card"), ariaLabel("Number format")},
        {h3({}, "Number format"),
         p({}, "How amounts are written on screens and receipts. Currently: " +
                   useCurrency().formatPrice(1234567.89)),
         choiceSelect("Thousands separator", thousands_, kThousandsChoices,
                      [this](std::string chosen) { choose(thousands_, std::move(chosen)); }),
         choiceSelect("Decimal separator", decimal_, kDecimalChoices,
                      [this](std::string chosen) { choose(decimal_, std::move(chosen)); }),
         p({cls("example")}, "Example: " + example),
         when(clash, p({role("alert"), cls("error")},
                       "The thousands and decimal separators must be different.")),
         button({disabled(clash || saving_), onClick([this](Event&) { save(); })},
                saving_ ? "Saving…" : "Save")});
  }

 protected:
  void onMount() override {
    // The subscription is held in currencyListening_ and reset in onUnmount.
    currencyListening_ = useCurrency().listen([this] { invalidate(); });
  }
  void onUnmount() override { currencyListening_.reset(); }

 private:
  void choose(std::string& separator, std::string chosen) {
    separator = std::move(chosen);
    invalidate();
  }

  void save() {
    // Repeats the button's disabled checks for clicks that arrive while it is still enabled.
    if (thousands_ == decimal_ || saving_) return;
    saving_ = true;
    invalidate();
    // The separators are copied into the coroutine's parameters, so changing the selects during
    // the save does not alter the request.
    spawn(saveNumberFormat(this, props().storeId, thousands_, decimal_));
  }

  // Static and passed self, since coroutine lambdas must not capture.
  static Task<void> saveNumberFormat(NumberFormatCard* self, std::string storeId,
                                     std::string thousands, std::string decimal) {
    try {
      nlohmann::json arguments = {
          {"p_table", "localization_settings"},
          {"p_store_id", storeId},
          {"p_settings", {{"thousands_separator", thousands}, {"decimal_separator", decimal}}}};
      co_await backendClient().rpc("upsert_store_settings", std::move(arguments), storeId);
      // Runs only after the RPC succeeded; a throw from either await skips the success toast.
      co_await useCurrency().refreshCurrency();
      notifySuccess("Number format saved");
    } catch (...) {
      // Any failure shows an error toast built by errorMessage with the fallback text.
      notifyError(errorMessage(std::current_exception(), "Could not save the number format"));
    }
    // Reached on both paths, so Save is enabled again after either outcome.
    self->saving_ = false;
    self->invalidate();
  }

  std::string thousands_;
  std::string decimal_;
  bool saving_ = false;
  Subscription currencyListening_;
};

}  // namespace

VNode numberFormatCard(std::string storeId) {
  return component<NumberFormatCard>(NumberFormatCardProps{std::move(storeId)});
}

}  // namespace qm
