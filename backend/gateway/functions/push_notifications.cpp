// "push-notifications": the devices and browsers a person receives a store's notifications on.
// "subscribe" keeps a mobile shell's device token or a browser's web push subscription,
// "unsubscribe" drops one (or, without one, all of the person's in the store), "status" lists
// the device tokens; a body with `type` instead of `action` is a test notification. Everything
// is for the signed-in person only and runs as them. The stand-in sends no notification: a test
// answers how many subscriptions would have received it.

#include "gateway/functions/function_host.h"

namespace qm::backend {
namespace {

// The person the body names, which must be the caller: nobody manages another's devices.
std::string requireSelf(const FunctionCall& call, const std::string& userId) {
  const std::string self = call.caller.claims.value("sub", std::string());
  if (userId.empty()) throw FunctionError(400, "missing_required_fields", "userId is required");
  if (self.empty() || userId != self) {
    throw FunctionError(403, "forbidden", "Push subscriptions can be managed only for yourself");
  }
  return self;
}

std::string textField(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The subscription's target: {device token, platform} or {endpoint, keys}; both empty when the
// body names none.
struct Target {
  std::string deviceToken;
  std::string platform;
  std::string endpoint;
  nlohmann::json keys;
};

Target targetOf(const nlohmann::json& body) {
  Target target;
  auto subscription = body.find("subscription");
  if (subscription == body.end() || subscription->is_null()) return target;
  if (!subscription->is_object()) {
    throw FunctionError(400, "invalid_subscription", "subscription must be an object");
  }
  target.deviceToken = textField(*subscription, "deviceToken");
  target.platform = textField(*subscription, "platform");
  target.endpoint = textField(*subscription, "endpoint");
  if (!target.deviceToken.empty() == !target.endpoint.empty()) {
    throw FunctionError(400, "invalid_subscription",
                        "subscription needs either a deviceToken or an endpoint");
  }
  if (!target.endpoint.empty()) {
    if (target.endpoint.rfind("https://", 0) != 0) {
      throw FunctionError(400, "invalid_subscription", "endpoint must be an https address");
    }
    auto keys = subscription->find("keys");
    if (keys == subscription->end() || !keys->is_object() || textField(*keys, "p256dh").empty() ||
        textField(*keys, "auth").empty()) {
      throw FunctionError(400, "invalid_subscription", "keys needs p256dh and auth");
    }
    target.keys = {{"p256dh", textField(*keys, "p256dh")}, {"auth", textField(*keys, "auth")}};
  }
  return target;
}

nlohmann::json subscribe(FunctionCall& call, const std::string& user, const std::string& store) {
  const Target target = targetOf(call.body);
  if (target.deviceToken.empty() && target.endpoint.empty()) {
    throw FunctionError(400, "missing_required_fields", "subscription is required");
  }
  if (!target.deviceToken.empty()) {
    call.queryAsCaller(
        "INSERT INTO public.push_subscriptions (user_id, store_id, device_token, platform) "
        "VALUES ($1::uuid, $2::uuid, $3::text, NULLIF($4::text, '')) "
        "ON CONFLICT (user_id, store_id, device_token) WHERE device_token IS NOT NULL "
        "DO UPDATE SET platform = EXCLUDED.platform, updated_at = now() RETURNING to_json(true)",
        {user, store, target.deviceToken, target.platform});
  } else {
    call.queryAsCaller(
        "INSERT INTO public.push_subscriptions (user_id, store_id, endpoint, keys, user_agent) "
        "VALUES ($1::uuid, $2::uuid, $3::text, $4::jsonb, NULLIF($5::text, '')) "
        "ON CONFLICT (user_id, store_id, endpoint) WHERE endpoint IS NOT NULL "
        "DO UPDATE SET keys = EXCLUDED.keys, user_agent = EXCLUDED.user_agent, updated_at = now() "
        "RETURNING to_json(true)",
        {user, store, target.endpoint, target.keys.dump(), call.text("userAgent")});
  }
  return {{"success", true}};
}

nlohmann::json unsubscribe(FunctionCall& call, const std::string& user, const std::string& store) {
  const Target target = targetOf(call.body);
  // A missing target drops every subscription of the person in the store.
  nlohmann::json removed = call.queryAsCaller(
      "WITH gone AS (DELETE FROM public.push_subscriptions WHERE user_id = $1::uuid AND "
      "store_id = $2::uuid AND ($3::text = '' OR device_token = $3::text) AND ($4::text = '' OR "
      "endpoint = $4::text) "
      "RETURNING 1) SELECT count(*)::int FROM gone",
      {user, store, target.deviceToken, target.endpoint});
  return {{"success", true}, {"removed", removed}};
}

nlohmann::json status(FunctionCall& call, const std::string& user, const std::string& store) {
  nlohmann::json tokens = call.queryAsCaller(
      "SELECT coalesce(json_agg(device_token ORDER BY created_at), '[]') FROM "
      "public.push_subscriptions WHERE user_id = $1::uuid AND store_id = $2::uuid AND "
      "device_token IS NOT NULL",
      {user, store});
  return {{"success", true}, {"fcm", {{"deviceTokens", tokens}}}};
}

nlohmann::json testNotification(FunctionCall& call, const std::string& store) {
  auto data = call.body.find("data");
  if (data == call.body.end() || !data->is_object()) {
    throw FunctionError(400, "missing_required_fields", "data is required");
  }
  const std::string user = requireSelf(call, textField(*data, "userId"));
  const std::string deviceToken = textField(*data, "deviceToken");
  nlohmann::json reached = call.queryAsCaller(
      "SELECT count(*)::int FROM public.push_subscriptions WHERE user_id = $1::uuid AND "
      "store_id = $2::uuid AND ($3::text = '' OR device_token = $3::text)",
      {user, store, deviceToken});
  if (reached.get<int>() == 0) {
    throw FunctionError(404, "no_subscriptions",
                        "No device of yours receives this store's notifications");
  }
  return {{"success", true}, {"sent", reached}};
}

nlohmann::json pushNotifications(FunctionCall& call) {
  const std::string action = call.text("action");
  if (action.empty()) {
    if (call.text("type").empty()) {
      throw FunctionError(400, "missing_required_fields", "action or type is required");
    }
    return testNotification(call, call.requireStore());
  }
  if (action != "subscribe" && action != "unsubscribe" && action != "status") {
    throw FunctionError(400, "invalid_action",
                        "action must be \"subscribe\", \"unsubscribe\" or \"status\"");
  }
  const std::string user = requireSelf(call, call.text("userId"));
  const std::string store = call.requireStore();
  if (action == "subscribe") return subscribe(call, user, store);
  if (action == "unsubscribe") return unsubscribe(call, user, store);
  return status(call, user, store);
}

}  // namespace

void registerPushNotifications(FunctionRegistry& registry) {
  registry.add("push-notifications", pushNotifications);
}

}  // namespace qm::backend
