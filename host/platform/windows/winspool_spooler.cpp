/*
 * Implements the print spooler over winspool and converts text at its boundary: UTF-8 from the
 * page becomes UTF-16 for the API, and UTF-16 from the spooler becomes UTF-8. Invalid text becomes
 * nullopt instead of being substituted. enumeratePrinters first asks for the list's size, then
 * reads the list, retrying a few times. open yields a WinspoolPrinter that owns the printer
 * handle; its document, page and write calls map one to one onto the spooler's, and its handle is
 * closed by close or by the destructor. describeWindowsError gives failed enumerations a one-line
 * message.
 */
#include "platform/windows/winspool_spooler.h"

#include <algorithm>
#include <limits>
#include <vector>
#include <windows.h>
#include <winspool.h>

namespace qm {
namespace {

// UTF-16 from the spooler as UTF-8; nullopt when it is not valid UTF-16 (a lone surrogate).
std::optional<std::string> toUtf8(std::wstring_view text) {
  // Empty text returns at once; a zero length would make the conversion return 0, which would read
  // as failure here.
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // The call without a buffer answers the byte count; WC_ERR_INVALID_CHARS makes a lone surrogate
  // fail the call instead of being replaced.
  const int needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                           nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  // The explicit length means no terminating NUL is counted; a count different from the first
  // call's is treated as failure.
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, utf8.data(), needed,
                            nullptr, nullptr) != needed) {
    return std::nullopt;
  }
  return utf8;
}

// UTF-8 from the page as UTF-16; nullopt when it is not valid UTF-8.
std::optional<std::wstring> toUtf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  // The API takes the length as an int, so longer text cannot be converted.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring utf16(static_cast<std::size_t>(needed), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, utf16.data(),
                            needed) != needed) {
    return std::nullopt;
  }
  return utf16;
}

// A failed result with ok false, the system's message and no names.
PrintSpooler::Enumeration failedEnumeration(DWORD error) {
  PrintSpooler::Enumeration enumeration;
  enumeration.ok = false;
  enumeration.error = describeWindowsError(error);
  return enumeration;
}

// Owns an open printer handle; copying is deleted so that only one object ever closes it.
class WinspoolPrinter : public PrintSpooler::Printer {
 public:
  explicit WinspoolPrinter(HANDLE handle) : handle_(handle) {}
  ~WinspoolPrinter() override { close(); }
  WinspoolPrinter(const WinspoolPrinter&) = delete;
  WinspoolPrinter& operator=(const WinspoolPrinter&) = delete;

  bool startDocument(std::string_view documentName) override {
    std::optional<std::wstring> name = toUtf16(documentName);
    if (!name) return false;
    // DOC_INFO_1W holds non-const string pointers, so the data type lives in a writable array.
    wchar_t rawDataType[] = L"RAW";
    // No output file is named; with the "RAW" data type the bytes go to the printer as written.
    DOC_INFO_1W document{name->data(), nullptr, rawDataType};
    return ::StartDocPrinterW(handle_, 1, reinterpret_cast<BYTE*>(&document)) != 0;
  }

  bool startPage() override { return ::StartPagePrinter(handle_) != FALSE; }

  std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    // The count travels as 32 bits: a longer stream cannot be sent in one call.
    if (bytes.size() > std::numeric_limits<DWORD>::max()) return std::nullopt;
    DWORD written = 0;
    // WritePrinter's buffer parameter is not const, so the constness is cast away.
    if (!::WritePrinter(handle_, const_cast<std::uint8_t*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()), &written)) {
      return std::nullopt;
    }
    // written may be smaller than the span; the caller gets the count the spooler reports.
    return written;
  }

  // The results of EndPagePrinter and EndDocPrinter are ignored.
  void endPage() override { ::EndPagePrinter(handle_); }
  void endDocument() override { ::EndDocPrinter(handle_); }

  void close() override {
    // Nulling the handle makes close idempotent, so the destructor's call after an explicit close
    // does nothing.
    if (handle_ == nullptr) return;
    ::ClosePrinter(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::string describeWindowsError(unsigned long error) {
  // FormatMessageW returns 0 when it has no text or cannot fill 512 characters, giving an empty
  // view and the fallback below.
  wchar_t buffer[512];
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::wstring_view text(buffer, length);
  // The message tables end each text with a line break.
  while (!text.empty() && std::wstring_view(L" \t\r\n").find(text.back()) != text.npos) {
    text.remove_suffix(1);
  }
  std::optional<std::string> description = toUtf8(text);
  // Text that is empty after trimming, or not valid UTF-16, gives "Windows error N." with the code
  // as N.
  if (!description || description->empty()) return "Windows error " + std::to_string(error) + ".";
  return *description;
}

PrintSpooler::Enumeration WinspoolSpooler::enumeratePrinters() {
  // Level 2 makes the spooler fill PRINTER_INFO_2W records, read below.
  constexpr DWORD kFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  constexpr DWORD kLevel = 2;
  constexpr int kAttempts = 3;
  DWORD needed = 0;
  DWORD returned = 0;
  // Asked without room, the spooler answers the size of the list; no printers at all succeeds.
  if (!::EnumPrintersW(kFlags, nullptr, kLevel, nullptr, 0, &needed, &returned)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return failedEnumeration(error);
  }
  // With nothing to list, a default Enumeration is returned without a second call.
  if (needed == 0) return {};

  std::vector<BYTE> buffer;
  // Each failed call updates needed to the new size before the buffer is resized. If the third
  // call still lacks room, the enumeration fails with that error.
  for (int attempt = 1;; ++attempt) {
    buffer.resize(needed);
    if (::EnumPrintersW(kFlags, nullptr, kLevel, buffer.data(), needed, &needed, &returned)) break;
    const DWORD error = ::GetLastError();
    // A printer installed between the two calls makes the list longer: ask again, a few times.
    if (error != ERROR_INSUFFICIENT_BUFFER || attempt == kAttempts) {
      return failedEnumeration(error);
    }
  }

  Enumeration enumeration;
  // The buffer begins with returned records; their strings point into the rest of the same buffer,
  // which outlives the loop.
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {
    const wchar_t* name = printers[i].pPrinterName;
    // A missing or invalid name still takes its slot, so names has one entry per printer the
    // spooler returned.
    enumeration.names.push_back(name == nullptr ? std::nullopt : toUtf8(name));
  }
  return enumeration;
}

std::optional<std::string> WinspoolSpooler::defaultPrinter() {
  DWORD length = 0;
  ::GetDefaultPrinterW(nullptr, &length);
  if (length == 0) return std::nullopt;
  std::vector<wchar_t> name(length);
  if (!::GetDefaultPrinterW(name.data(), &length)) return std::nullopt;
  // The name is cut at its first NUL, or the whole buffer is used when there is none.
  const auto end = std::find(name.begin(), name.end(), L'\0');
  return toUtf8(std::wstring_view(name.data(), static_cast<std::size_t>(end - name.begin())));
}

std::unique_ptr<PrintSpooler::Printer> WinspoolSpooler::open(std::string_view name) {
  std::optional<std::wstring> printerName = toUtf16(name);
  // An empty name would open the print server itself, not a printer.
  if (!printerName || printerName->empty()) return nullptr;
  HANDLE handle = nullptr;
  // On failure nothing is returned; on success the WinspoolPrinter takes ownership of the handle.
  if (!::OpenPrinterW(printerName->data(), &handle, nullptr)) return nullptr;
  return std::make_unique<WinspoolPrinter>(handle);
}

}  // namespace qm
