#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/pg.h"

namespace qm::backend {

// Where a sandbox payment stands. Every payment starts pending; only a test control moves it.
enum class PaymentState { kPending, kPaid, kFailed, kExpired };

// The word a state is reported with: "pending", "paid", "failed" or "expired".
std::string paymentStateName(PaymentState state);

// One payment a provider function started in the sandbox.
struct SandboxPayment {
  std::string id;        // "sbx_" + 24 hex digits, the provider's own reference
  std::string provider;  // "mpesa", "paystack", "paypal", "stripe", or a custom method id
  std::string storeId;
  std::string reference;      // the client's reference, unique per store and provider
  long long amountMinor = 0;  // whole minor units of the currency (cents)
  int minorDigits = 2;        // digits of the minor unit: the amount is amountMinor / 10^digits
  std::string currency;
  PaymentState state = PaymentState::kPending;
  std::string failureReason;  // set when failed or expired

  // {id, provider, storeId, reference, amount (major units), amountMinor, currency, status,
  // failureReason}.
  nlohmann::json toJson() const;
};

// A refused sandbox operation; `code` is the machine code answered to the client.
struct PaymentSandboxError : std::runtime_error {
  PaymentSandboxError(std::string code, const std::string& message)
      : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

// The digits of a currency's minor unit (ISO 4217): 0 for yen-like currencies, 3 for the
// dinars that count in thousandths, else 2.
int minorDigitsOf(const std::string& currency);

// An amount in major units as whole minor units; throws PaymentSandboxError "invalid_amount"
// when it is not above 0, is not a whole number of minor units, or is too large.
long long toMinorUnits(double amount, int minorDigits);

// The payment providers' stand-in. Provider functions start payments here instead of calling
// a provider and read their state when the client polls; tests settle them with the controls
// below, so every path of a payment (paid, declined, never answered) can be driven on purpose.
// Payments are rows of the database (sandbox.payments), always named together with their
// store: another store's payment is as unknown as a missing one. Thread-safe (each call takes
// a pooled connection).
class PaymentSandbox {
 public:
  explicit PaymentSandbox(PgPool& pool) : pool_(pool) {}

  // Starts a pending payment of `amountMinor` minor units. A repeat of a reference within the
  // store and provider answers the payment it already started (providers treat references as
  // idempotency keys); an empty reference takes the payment's id.
  SandboxPayment start(const std::string& provider, const std::string& storeId,
                       const std::string& reference, long long amountMinor, int minorDigits,
                       const std::string& currency);

  // The store's payment with this id; nullopt when unknown or another store's.
  std::optional<SandboxPayment> find(const std::string& storeId, const std::string& id) const;

  // Test controls: moves a pending payment to paid, failed (with the reason) or expired.
  // Throws PaymentSandboxError "payment_not_found" or "payment_not_pending".
  SandboxPayment settle(const std::string& storeId, const std::string& id, PaymentState outcome,
                        const std::string& reason);

 private:
  PgPool& pool_;
};

}  // namespace qm::backend
