// The payment sandbox and its function "payment-sandbox": provider-independent actions to
// start a sandbox payment and read it, and the test controls that settle it.

#include "gateway/functions/payment_sandbox.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "gateway/crypto.h"
#include "gateway/functions/function_host.h"

namespace qm::backend {
namespace {

// paymentAt reads these nine columns by index in this order. A null failure_reason comes back as
// '', which toJson turns into null.
constexpr const char* kPaymentColumns =
    "id, provider, store_id::text, reference, amount_minor, minor_digits, currency, status, "
    "coalesce(failure_reason, '')";

// Only the three test controls map to an outcome; every other action, including "start" and
// "status", gives nullopt.
std::optional<PaymentState> outcomeOfControl(const std::string& action) {
  if (action == "confirm") return PaymentState::kPaid;
  if (action == "fail") return PaymentState::kFailed;
  if (action == "timeout") return PaymentState::kExpired;
  return std::nullopt;
}

// Any status text other than paid, failed or expired reads as pending.
PaymentState stateNamed(const std::string& name) {
  if (name == "paid") return PaymentState::kPaid;
  if (name == "failed") return PaymentState::kFailed;
  if (name == "expired") return PaymentState::kExpired;
  return PaymentState::kPending;
}

// The payment in row `row` of a result selecting kPaymentColumns.
SandboxPayment paymentAt(const PgResult& result, int row) {
  SandboxPayment payment;
  payment.id = result.text(row, 0);
  payment.provider = result.text(row, 1);
  payment.storeId = result.text(row, 2);
  payment.reference = result.text(row, 3);
  // std::stoll and std::stoi throw std::invalid_argument or std::out_of_range when the column text
  // is not a number that fits.
  payment.amountMinor = std::stoll(result.text(row, 4));
  payment.minorDigits = std::stoi(result.text(row, 5));
  payment.currency = result.text(row, 6);
  payment.state = stateNamed(result.text(row, 7));
  payment.failureReason = result.text(row, 8);
  return payment;
}

// Multiplies 1 by ten `digits` times: 0 gives 1, 2 gives 100 and 3 gives 1000.
long long powerOfTen(int digits) {
  long long value = 1;
  for (int i = 0; i < digits; ++i) value *= 10;
  return value;
}

}  // namespace

std::string paymentStateName(PaymentState state) {
  switch (state) {
    case PaymentState::kPending:
      return "pending";
    case PaymentState::kPaid:
      return "paid";
    case PaymentState::kFailed:
      return "failed";
    case PaymentState::kExpired:
      return "expired";
  }
  // Reached only for a value outside the four enumerators.
  return "pending";
}

nlohmann::json SandboxPayment::toJson() const {
  // amount is the minor units divided by 10^minorDigits as a double; 1234 with 2 digits gives
  // 12.34, and 500 with 0 digits gives 500.
  return {
      {"id", id},
      {"provider", provider},
      {"storeId", storeId},
      {"reference", reference},
      {"amount", static_cast<double>(amountMinor) / static_cast<double>(powerOfTen(minorDigits))},
      {"amountMinor", amountMinor},
      {"currency", currency},
      {"status", paymentStateName(state)},
      {"failureReason", failureReason.empty() ? nlohmann::json() : nlohmann::json(failureReason)}};
}

// Currencies with no minor unit answer 0, those in thousandths answer 3, and every other code,
// empty or unknown ones included, answers 2. For example, "JPY" gives 0, "KWD" gives 3 and "EUR"
// gives 2.
int minorDigitsOf(const std::string& currency) {
  static const std::set<std::string> kWhole = {"BIF", "CLP", "DJF", "GNF", "ISK", "JPY",
                                               "KMF", "KRW", "PYG", "RWF", "UGX", "VND",
                                               "VUV", "XAF", "XOF", "XPF"};
  static const std::set<std::string> kThousandths = {"BHD", "IQD", "JOD", "KWD",
                                                     "LYD", "OMR", "TND"};
  if (kWhole.count(currency)) return 0;
  if (kThousandths.count(currency)) return 3;
  return 2;
}

long long toMinorUnits(double amount, int minorDigits) {
  // Below 2^53 minor units a double holds every whole number exactly.
  constexpr double kLargest = 9007199254740991.0;
  // 12.34 with 2 digits scales to about 1234 and rounds to 1234. Its leftover is far below 1e-6 ×
  // 1234, so 1234 is answered. 12.345 scales to about 1234.5, leaves about 0.5 and is refused.
  double scaled = amount * static_cast<double>(powerOfTen(minorDigits));
  double whole = std::round(scaled);
  // The negated comparisons also refuse NaN, zero, negative amounts, and infinite or huge amounts
  // whose rounded value passes 2^53 − 1.
  if (!(amount > 0) || !(whole <= kLargest)) {
    throw PaymentSandboxError("invalid_amount", "The amount must be above 0");
  }
  // A decimal amount is read with a binary fraction's error; more than that is a fraction
  // of the minor unit.
  if (std::fabs(scaled - whole) > 1e-6 * std::max(1.0, whole)) {
    throw PaymentSandboxError("invalid_amount", "The amount has more decimals than the currency");
  }
  return static_cast<long long>(whole);
}

SandboxPayment PaymentSandbox::start(const std::string& provider, const std::string& storeId,
                                     const std::string& reference, long long amountMinor,
                                     int minorDigits, const std::string& currency) {
  // When the caller gives no reference, this generated id also serves as the reference.
  std::string id = "sbx_" + randomHex(12);
  // When the insert wins, the statement answers the new row. Otherwise the UNION's second arm
  // answers the stored row with the same key, so a repeated start gets the first payment's amount
  // and currency back, not its own.
  PgPool::Lease connection = pool_.acquire();
  // The unique (store, provider, reference) makes a repeated start answer the first payment,
  // also when two arrive at once.
  PgResult started = connection->exec(
      std::string("WITH added AS (INSERT INTO sandbox.payments (id, store_id, provider, "
                  "reference, amount_minor, minor_digits, currency) VALUES ($1, $2::uuid, $3, "
                  "coalesce(nullif($4, ''), $1), $5::bigint, $6::smallint, $7) ON CONFLICT "
                  "(store_id, provider, reference) DO NOTHING RETURNING *) SELECT ") +
          kPaymentColumns + " FROM added UNION ALL SELECT " + kPaymentColumns +
          " FROM sandbox.payments WHERE store_id = $2::uuid AND provider = $3 AND reference = "
          "coalesce(nullif($4, ''), $1) LIMIT 1",
      {id, storeId, provider, reference, std::to_string(amountMinor), std::to_string(minorDigits),
       currency});
  if (started.rows() == 0) {
    // The conflicting row was written by a transaction that had not committed yet.
    started = connection->exec(std::string("SELECT ") + kPaymentColumns +
                                   " FROM sandbox.payments WHERE store_id = $1::uuid AND "
                                   "provider = $2 AND reference = $3",
                               {storeId, provider, reference});
  }
  // Neither query found the row.
  if (started.rows() == 0) {
    throw PaymentSandboxError("payment_not_found", "The payment could not be started");
  }
  return paymentAt(started, 0);
}

std::optional<SandboxPayment> PaymentSandbox::find(const std::string& storeId,
                                                   const std::string& id) const {
  // The lookup is scoped by store, so another store's id answers nullopt just as an unknown one
  // does.
  PgPool::Lease connection = pool_.acquire();
  PgResult found = connection->exec(std::string("SELECT ") + kPaymentColumns +
                                        " FROM sandbox.payments WHERE store_id = $1::uuid AND "
                                        "id = $2",
                                    {storeId, id});
  if (found.rows() == 0) return std::nullopt;
  return paymentAt(found, 0);
}

SandboxPayment PaymentSandbox::settle(const std::string& storeId, const std::string& id,
                                      PaymentState outcome, const std::string& reason) {
  // A failed payment gets the caller's reason or a default, and an expired one a fixed text. A
  // paid payment keeps it empty, which nullif stores as null.
  std::string failureReason;
  if (outcome == PaymentState::kFailed) {
    failureReason = reason.empty() ? "Declined by the sandbox" : reason;
  } else if (outcome == PaymentState::kExpired) {
    failureReason = "The customer did not answer in time";
  }
  PgPool::Lease connection = pool_.acquire();
  // Only a pending payment moves, once: the condition and the change are one statement.
  PgResult settled = connection->exec(
      std::string("UPDATE sandbox.payments SET status = $3, failure_reason = nullif($4, ''), "
                  "settled_at = now() WHERE store_id = $1::uuid AND id = $2 AND status = "
                  "'pending' RETURNING ") +
          kPaymentColumns,
      {storeId, id, paymentStateName(outcome), failureReason});
  // One row means this call moved the payment out of pending. No row means it is absent or already
  // settled, which the next query tells apart.
  if (settled.rows() == 1) return paymentAt(settled, 0);
  PgResult current = connection->exec(
      "SELECT status FROM sandbox.payments WHERE store_id = $1::uuid AND id = $2", {storeId, id});
  if (current.rows() == 0) {
    throw PaymentSandboxError("payment_not_found", "No sandbox payment " + id);
  }
  // For example, "The payment is already paid".
  throw PaymentSandboxError("payment_not_pending", "The payment is already " + current.text(0, 0));
}

namespace {

// "payment-sandbox": `action` "start" (storeId, provider, reference, amount, currency) and
// "status" (storeId, id) for members of the store; with the test setting on, "confirm",
// "fail" (optional `reason`) and "timeout" (storeId, id) settle a pending payment. Errors use
// the bare-code shape.
nlohmann::json paymentSandboxCall(FunctionCall& call, PaymentSandbox& sandbox, bool testControls) {
  std::string action = call.text("action");
  // The store is checked before the action, so every action, an unknown one included, first needs
  // a store the caller may reach.
  std::string store = call.requireStore();
  auto storePayment = [&]() {
    // An absent id reads as "" and finds nothing, so it answers 404.
    std::optional<SandboxPayment> payment = sandbox.find(store, call.text("id"));
    if (!payment) throw FunctionError(404, "payment_not_found", "No such sandbox payment", true);
    return *payment;
  };
  try {
    if (action == "start") {
      auto amount = call.body.find("amount");
      // A numeric string such as "12.34" is refused. provider is required, while reference and
      // currency may be empty.
      if (amount == call.body.end() || !amount->is_number()) {
        throw FunctionError(400, "invalid_amount", "amount must be a number", true);
      }
      std::string provider = call.text("provider");
      if (provider.empty()) {
        throw FunctionError(400, "missing_required_fields", "provider is required", true);
      }
      std::string currency = call.text("currency");
      int digits = minorDigitsOf(currency);
      return sandbox
          .start(provider, store, call.text("reference"),
                 toMinorUnits(amount->get<double>(), digits), digits, currency)
          .toJson();
    }
    if (action == "status") return storePayment().toJson();
    // These controls settle a payment only when registered with testControls on; otherwise they
    // answer 403 whatever the payment.
    if (std::optional<PaymentState> outcome = outcomeOfControl(action)) {
      if (!testControls) {
        throw FunctionError(403, "test_controls_disabled",
                            "The sandbox test controls are off on this backend", true);
      }
      return sandbox.settle(store, call.text("id"), *outcome, call.text("reason")).toJson();
    }
  } catch (const PaymentSandboxError& failure) {
    // Sandbox codes map to statuses: payment_not_found to 404, payment_not_pending to 409, and any
    // other, such as invalid_amount, to 400.
    int status = failure.code == "payment_not_found"     ? 404
                 : failure.code == "payment_not_pending" ? 409
                                                         : 400;
    throw FunctionError(status, failure.code, failure.what(), true);
  }
  // Reached only for an action none of the branches handles.
  throw FunctionError(400, "invalid_action", "Unknown action \"" + action + "\"", true);
}

}  // namespace

void registerPaymentSandbox(FunctionRegistry& registry, PaymentSandbox& sandbox,
                            bool testControls) {
  // The lambda holds the sandbox by reference, so the sandbox must outlive any call through the
  // registry. testControls is copied and fixed at registration.
  registry.add("payment-sandbox", [&sandbox, testControls](FunctionCall& call) {
    return paymentSandboxCall(call, sandbox, testControls);
  });
}

}  // namespace qm::backend
