/*
 * Implements the print spooler over CUPS's default connection. enumeratePrinters and
 * defaultPrinter read destinations, and open confirms that a named destination exists before
 * returning a CupsPrinter for it. A CupsPrinter drives one job through startDocument (create the
 * job), startPage (open its raw document), one write (send the bytes and finish the document) and
 * endDocument, which cancels a job that was created but never finished.
 */
#include "platform/linux/cups_spooler.h"

#include <cups/cups.h>

namespace qm {
namespace {

class CupsPrinter : public PrintSpooler::Printer {
 public:
  explicit CupsPrinter(std::string name) : name_(std::move(name)) {}

  bool startDocument(std::string_view documentName) override {
    // The name is kept because startPage passes it again as the document's title.
    documentName_ = documentName;
    jobId_ = cupsCreateJob(CUPS_HTTP_DEFAULT, name_.c_str(), documentName_.c_str(), 0, nullptr);
    return jobId_ > 0;
  }

  bool startPage() override {
    documentOpen_ =
        cupsStartDocument(CUPS_HTTP_DEFAULT, name_.c_str(), jobId_, documentName_.c_str(),
                          CUPS_FORMAT_RAW, 1) == HTTP_STATUS_CONTINUE;
    return documentOpen_;
  }

  std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    const bool sent =
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(bytes.data()),
                             bytes.size()) == HTTP_STATUS_CONTINUE;
    // The document counts as closed even when sending failed, so endDocument does not finish it
    // again; it still cancels the job, since documentFinished_ stays false.
    documentOpen_ = false;
    const bool accepted = isIppSuccess(cupsFinishDocument(CUPS_HTTP_DEFAULT, name_.c_str()));
    if (!sent || !accepted) return std::nullopt;
    documentFinished_ = true;
    return bytes.size();
  }

  void endPage() override {}

  void endDocument() override {
    if (jobId_ > 0 && !documentFinished_) {
      if (documentOpen_) cupsFinishDocument(CUPS_HTTP_DEFAULT, name_.c_str());
      cupsCancelJob2(CUPS_HTTP_DEFAULT, name_.c_str(), jobId_, 0);
    }
  }

  void close() override {}

 private:
  std::string name_;
  std::string documentName_;
  int jobId_ = 0;
  bool documentOpen_ = false;
  bool documentFinished_ = false;
};

}  // namespace

// Statuses 0x0000 through 0x00FF pass; anything from 0x0100 up fails.
bool isIppSuccess(ipp_status_t status) { return status >= IPP_STATUS_OK && status <= 0x00FF; }

PrintSpooler::Enumeration CupsSpooler::enumeratePrinters() {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  Enumeration enumeration;
  if (count == 0) {
    const ipp_status_t status = cupsLastError();
    // "No destinations" is an empty list, not a failure.
    if (!isIppSuccess(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
      enumeration.ok = false;
      enumeration.error = cupsLastErrorString();
    }
    return enumeration;
  }
  for (int i = 0; i < count; ++i) {
    // An instance is a named option set of a printer that is also listed under its own name, so
    // only base destinations are kept.
    if (dests[i].instance != nullptr) continue;
    if (dests[i].name == nullptr) {
      // A destination without a name is still listed, as nullopt, keeping one entry per base
      // destination.
      enumeration.names.emplace_back(std::nullopt);
    } else {
      enumeration.names.emplace_back(dests[i].name);
    }
  }
  cupsFreeDests(count, dests);
  return enumeration;
}

std::optional<std::string> CupsSpooler::defaultPrinter() {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (dest == nullptr) return std::nullopt;
  std::optional<std::string> name;
  if (dest->name != nullptr) name = dest->name;
  cupsFreeDests(1, dest);
  return name;
}

std::unique_ptr<PrintSpooler::Printer> CupsSpooler::open(std::string_view name) {
  const std::string printer(name);
  if (printer.empty()) return nullptr;
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr);
  if (dest == nullptr) return nullptr;
  // Only the destination's existence matters; the CupsPrinter keeps just its name.
  cupsFreeDests(1, dest);
  return std::make_unique<CupsPrinter>(printer);
}

}  // namespace qm
