#pragma once

#include <string>

#include "core/assets.h"

namespace qm {

// The host's fixed configuration, built once at start.
struct HostConfig {
  std::string productName = "Quillmart";
  std::string version;          // dotted version number, e.g. "0.1.11"
  std::string identifier;       // reverse-domain application identifier
  std::string updateEndpoint;   // https://<host>/apps/desktop/latest.json
  std::string updatePublicKey;  // base64 of the minisign public key file text
  std::string entryDocument = "index.html";
  const AssetTable* assets = nullptr;
};

// The configuration compiled into this program around its embedded web client `assets`
// (settings come from the build). Throws std::runtime_error when the content has no entry
// document.
HostConfig buildHostConfig(const AssetTable& assets);

}  // namespace qm
