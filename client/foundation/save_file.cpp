#include "foundation/save_file.h"

#include <stdexcept>
#include <utility>

#include "foundation/console.h"
#include "foundation/notify.h"
#include "foundation/platform.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>

#include "runtime/page/js_bytes.h"
#endif

namespace qm {
namespace {

#ifdef __EMSCRIPTEN__
// clang-format off
// Answers -1 when the download started, else parks the error's message in Module.qmBytes and
// answers its length.
EM_JS(int, offerDownloadJs, (const char* data, size_t size, const char* name, const char* type), {
  let address = null;
  try {
    const bytes = HEAPU8.slice(data, data + size);
    address = URL.createObjectURL(new Blob([bytes], { type: UTF8ToString(type) }));
    const link = document.createElement("a");
    link.href = address;
    link.download = UTF8ToString(name);
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    link.remove();
    return -1;
  } catch (error) {
    Module.qmBytes = new TextEncoder().encode(String(error && error.message ? error.message : error));
    return Module.qmBytes.length;
  } finally {
    if (address) URL.revokeObjectURL(address);
  }
});
// clang-format on

void offerDownload(std::string_view data, const std::string& fileName, const std::string& type) {
  const int failure = offerDownloadJs(data.data(), data.size(), fileName.c_str(), type.c_str());
  if (failure < 0) return;
  throw std::runtime_error(page::takeParkedBytes(failure));
}
#else
void offerDownload(std::string_view, const std::string&, const std::string&) {
  throw std::runtime_error("There is no page to download the file in.");
}
#endif

FileOffer installedOffer;

}  // namespace

void installFileOffer(FileOffer offer) { installedOffer = std::move(offer); }

bool saveFile(std::string_view data, const std::string& fileName, const SaveFileOptions& options) {
  try {
    if (installedOffer) {
      installedOffer(data, fileName, options.mimeType);
    } else {
      offerDownload(data, fileName, options.mimeType);
    }
  } catch (const std::exception& error) {
    consoleError("[saveFile] " + fileName + ": " + error.what());
    notifyError(options.label + " could not be saved", error.what());
    return false;
  }
  if (platformFeatures().fileSavedToast && !options.silentSuccess)
    notifySuccess(options.label + " saved", fileName);
  return true;
}

}  // namespace qm
