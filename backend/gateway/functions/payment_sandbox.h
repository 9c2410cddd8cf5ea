#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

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
  std::string reference;  // the client's reference, unique per provider
  double amount = 0;
  std::string currency;
  PaymentState state = PaymentState::kPending;
  std::string failureReason;  // set when failed or expired
  std::chrono::system_clock::time_point createdAt;

  nlohmann::json toJson() const;
};

// A refused sandbox operation; `code` is the machine code answered to the client.
struct PaymentSandboxError : std::runtime_error {
  PaymentSandboxError(std::string code, const std::string& message)
      : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

// The payment providers' stand-in. Provider functions start payments here instead of calling
// a provider and read their state when the client polls; tests settle them with the controls
// below, so every path of a payment (paid, declined, never answered) can be driven on purpose.
// Payments live in memory for the gateway's life (the oldest are forgotten beyond 10000).
// Thread-safe.
class PaymentSandbox {
 public:
  // Starts a pending payment. A repeat of a provider's reference answers the payment it
  // already started (providers treat references as idempotency keys). Throws
  // PaymentSandboxError "invalid_amount" for an amount that is not above 0.
  SandboxPayment start(const std::string& provider, const std::string& storeId,
                       const std::string& reference, double amount, const std::string& currency);

  // The payment with this id, or with this provider's reference; nullopt when unknown.
  std::optional<SandboxPayment> find(const std::string& id) const;
  std::optional<SandboxPayment> findByReference(const std::string& provider,
                                                const std::string& reference) const;

  // Test controls: moves a pending payment to paid, failed (with the reason) or expired.
  // Throws PaymentSandboxError "payment_not_found" or "payment_not_pending".
  SandboxPayment settle(const std::string& id, PaymentState outcome,
                        const std::string& reason = "");

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SandboxPayment> payments_;  // by id
  std::map<std::pair<std::string, std::string>, std::string> byReference_;
  std::deque<std::string> oldestFirst_;  // ids in the order they started
};

}  // namespace qm::backend
