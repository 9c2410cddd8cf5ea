/*
 * Fills the host configuration from build-time settings and refuses to start when the embedded
 * assets lack the entry document.
 */
#include "core/config.h"

#include <stdexcept>

#include "host_settings.h"

namespace qm {

HostConfig buildHostConfig(const AssetTable& assets) {
  HostConfig config;
  config.version = kSettingVersion;
  config.identifier = kSettingIdentifier;
  config.updateEndpoint =
      std::string("https://") + kSettingUpdateHost + "/apps/desktop/latest.json";
  config.updatePublicKey = kSettingUpdatePublicKey;
  config.assets = &assets;
  // Asset paths carry a leading slash, so the default entry is looked up as "/index.html".
  if (config.assets->find("/" + config.entryDocument) == nullptr) {
    throw std::runtime_error("the embedded web client has no " + config.entryDocument);
  }
  return config;
}

}  // namespace qm
