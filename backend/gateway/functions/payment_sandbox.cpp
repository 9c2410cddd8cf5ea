// The payment sandbox and its function "payment-sandbox": provider-independent actions to
// start a sandbox payment and read it, and the test controls that settle it.

#include "gateway/functions/payment_sandbox.h"

#include "gateway/crypto.h"
#include "gateway/functions/function_host.h"

namespace qm::backend {
namespace {

constexpr std::size_t kPaymentsKept = 10000;

std::optional<PaymentState> outcomeOfControl(const std::string& action) {
  if (action == "confirm") return PaymentState::kPaid;
  if (action == "fail") return PaymentState::kFailed;
  if (action == "timeout") return PaymentState::kExpired;
  return std::nullopt;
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
  return "pending";
}

nlohmann::json SandboxPayment::toJson() const {
  return {
      {"id", id},
      {"provider", provider},
      {"storeId", storeId},
      {"reference", reference},
      {"amount", amount},
      {"currency", currency},
      {"status", paymentStateName(state)},
      {"failureReason", failureReason.empty() ? nlohmann::json() : nlohmann::json(failureReason)}};
}

SandboxPayment PaymentSandbox::start(const std::string& provider, const std::string& storeId,
                                     const std::string& reference, double amount,
                                     const std::string& currency) {
  if (!(amount > 0)) throw PaymentSandboxError("invalid_amount", "The amount must be above 0");
  std::lock_guard lock(mutex_);
  auto known = byReference_.find({provider, reference});
  if (known != byReference_.end()) return payments_.at(known->second);
  SandboxPayment payment;
  payment.id = "sbx_" + randomHex(12);
  payment.provider = provider;
  payment.storeId = storeId;
  payment.reference = reference.empty() ? payment.id : reference;
  payment.amount = amount;
  payment.currency = currency;
  payment.createdAt = std::chrono::system_clock::now();
  if (oldestFirst_.size() >= kPaymentsKept) {
    const SandboxPayment& oldest = payments_.at(oldestFirst_.front());
    byReference_.erase({oldest.provider, oldest.reference});
    payments_.erase(oldestFirst_.front());
    oldestFirst_.pop_front();
  }
  byReference_[{provider, payment.reference}] = payment.id;
  oldestFirst_.push_back(payment.id);
  payments_[payment.id] = payment;
  return payment;
}

std::optional<SandboxPayment> PaymentSandbox::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = payments_.find(id);
  if (found == payments_.end()) return std::nullopt;
  return found->second;
}

std::optional<SandboxPayment> PaymentSandbox::findByReference(const std::string& provider,
                                                              const std::string& reference) const {
  std::lock_guard lock(mutex_);
  auto known = byReference_.find({provider, reference});
  if (known == byReference_.end()) return std::nullopt;
  return payments_.at(known->second);
}

SandboxPayment PaymentSandbox::settle(const std::string& id, PaymentState outcome,
                                      const std::string& reason) {
  std::lock_guard lock(mutex_);
  auto found = payments_.find(id);
  if (found == payments_.end()) {
    throw PaymentSandboxError("payment_not_found", "No sandbox payment " + id);
  }
  SandboxPayment& payment = found->second;
  if (payment.state != PaymentState::kPending) {
    throw PaymentSandboxError("payment_not_pending",
                              "The payment is already " + paymentStateName(payment.state));
  }
  payment.state = outcome;
  if (outcome == PaymentState::kFailed) {
    payment.failureReason = reason.empty() ? "Declined by the sandbox" : reason;
  } else if (outcome == PaymentState::kExpired) {
    payment.failureReason = "The customer did not answer in time";
  }
  return payment;
}

namespace {

// "payment-sandbox": `action` "start" (storeId, provider, reference, amount, currency) and
// "status" (storeId, id) for members of the store; with the test setting on, "confirm",
// "fail" (optional `reason`) and "timeout" (storeId, id) settle a pending payment. Errors use
// the bare-code shape.
nlohmann::json paymentSandboxCall(FunctionCall& call, PaymentSandbox& sandbox, bool testControls) {
  std::string action = call.text("action");
  std::string store = call.requireStore();
  auto storePayment = [&]() {
    std::optional<SandboxPayment> payment = sandbox.find(call.text("id"));
    // Another store's payment is as unknown as a missing one.
    if (!payment || payment->storeId != store) {
      throw FunctionError(404, "payment_not_found", "No such sandbox payment", true);
    }
    return *payment;
  };
  try {
    if (action == "start") {
      auto amount = call.body.find("amount");
      if (amount == call.body.end() || !amount->is_number()) {
        throw FunctionError(400, "invalid_amount", "amount must be a number", true);
      }
      std::string provider = call.text("provider");
      if (provider.empty()) {
        throw FunctionError(400, "missing_required_fields", "provider is required", true);
      }
      return sandbox
          .start(provider, store, call.text("reference"), amount->get<double>(),
                 call.text("currency"))
          .toJson();
    }
    if (action == "status") return storePayment().toJson();
    if (std::optional<PaymentState> outcome = outcomeOfControl(action)) {
      if (!testControls) {
        throw FunctionError(403, "test_controls_disabled",
                            "The sandbox test controls are off on this backend", true);
      }
      return sandbox.settle(storePayment().id, *outcome, call.text("reason")).toJson();
    }
  } catch (const PaymentSandboxError& failure) {
    int status = failure.code == "payment_not_found"     ? 404
                 : failure.code == "payment_not_pending" ? 409
                                                         : 400;
    throw FunctionError(status, failure.code, failure.what(), true);
  }
  throw FunctionError(400, "invalid_action", "Unknown action \"" + action + "\"", true);
}

}  // namespace

void registerPaymentSandbox(FunctionRegistry& registry, PaymentSandbox& sandbox,
                            bool testControls) {
  registry.add("payment-sandbox", [&sandbox, testControls](FunctionCall& call) {
    return paymentSandboxCall(call, sandbox, testControls);
  });
}

}  // namespace qm::backend
