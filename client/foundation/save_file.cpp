/*
 * Offers a file for download through the FileOffer installed for tests, or else through the page
 * facilities, and reports the outcome. Any std::exception from either path becomes a console
 * error, an error toast and false.
 */
#include "foundation/save_file.h"

#include <stdexcept>
#include <utility>

#include "foundation/console.h"
#include "foundation/notify.h"
#include "foundation/page_facilities.h"
#include "foundation/platform.h"

namespace qm {
namespace {

FileOffer installedOffer;

}  // namespace

void installFileOffer(FileOffer offer) { installedOffer = std::move(offer); }

bool saveFile(std::string_view data, const std::string& fileName, const SaveFileOptions& options) {
  try {
    if (installedOffer) {
      installedOffer(data, fileName, options.mimeType);
    } else {
      pageFacilities().offerDownload(data, fileName, options.mimeType);
    }
  } catch (const std::exception& error) {
    consoleError("[saveFile] " + fileName + ": " + error.what());
    notifyError(options.label + " could not be saved", error.what());
    return false;
  }
  // A success toast needs the platform's fileSavedToast feature and no silentSuccess.
  if (platformFeatures().fileSavedToast && !options.silentSuccess)
    notifySuccess(options.label + " saved", fileName);
  return true;
}

}  // namespace qm
