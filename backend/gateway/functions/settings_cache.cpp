// "settings-cache": the store's payment settings record for the counter and the settings
// screens. The stand-in keeps no copy: "get" reads the record as the caller and "refresh"
// (sent after the settings change) answers the same fresh record.

#include "gateway/functions/function_host.h"

namespace qm::backend {
namespace {

nlohmann::json settingsCache(FunctionCall& call) {
  std::string mode = call.text("mode");
  if (mode.empty()) mode = "get";
  if (mode != "get" && mode != "refresh") {
    throw FunctionError(400, "invalid_mode", "mode must be \"get\" or \"refresh\"");
  }
  std::string store = call.requireStore();
  nlohmann::json record = call.queryAsCaller(
      "SELECT row_to_json(p) FROM public.payment_settings p WHERE p.store_id = $1::uuid", {store});
  return {{"data", record}};
}

}  // namespace

void registerSettingsCache(FunctionRegistry& registry) {
  registry.add("settings-cache", settingsCache);
}

}  // namespace qm::backend
