/*
 * Reads multipart/form-data request bodies: multipartBoundary takes the boundary out of a
 * Content-Type header, and parseMultipart uses it to split a body into FormPart records, one per
 * part. Both use the local parameter reader for "; key=value" lists, which serves the Content-Type
 * and each part's Content-Disposition. parseMultipart keeps one cursor into the body. After each
 * boundary it checks what follows, reads the header block up to the blank line, and takes the
 * content up to the next CRLF-prefixed boundary. Any break in that shape throws MultipartError.
 */
#include "gateway/multipart.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace qm::backend {
namespace {

// Lowercases byte by byte through unsigned char, so bytes above 0x7F never reach std::tolower as
// negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Strips only spaces and tabs from both ends; other whitespace stays.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of `name` among "; name=value" parameters (quoted values may hold ";" and
// backslash escapes), or nullopt.
std::optional<std::string> parameter(std::string_view header, std::string_view name) {
  // Scanning starts at the first ';', so the leading value (media type or disposition) is never
  // taken as a parameter. Keys are compared after lowercasing, so callers pass `name` in
  // lowercase. Scanning stops with nullopt at the first ';' that has no '=' after it. Example:
  // `form-data; name="a;b"; filename=x.txt` with name "name" gives a;b.
  std::size_t at = header.find(';');
  while (at != std::string_view::npos) {
    std::size_t start = at + 1;
    std::size_t equals = header.find('=', start);
    if (equals == std::string_view::npos) return std::nullopt;
    std::string key = lower(trim(header.substr(start, equals - start)));
    std::size_t cursor = equals + 1;
    while (cursor < header.size() && header[cursor] == ' ') ++cursor;
    std::string value;
    // A quoted value runs to the next unescaped quote or to the end of the header; a backslash
    // keeps the character after it.
    if (cursor < header.size() && header[cursor] == '"') {
      for (++cursor; cursor < header.size() && header[cursor] != '"'; ++cursor) {
        if (header[cursor] == '\\' && cursor + 1 < header.size()) ++cursor;
        value += header[cursor];
      }
      at = header.find(';', cursor);
    } else {
      // An unquoted value ends at the next ';' and is trimmed.
      at = header.find(';', cursor);
      value =
          std::string(trim(header.substr(cursor, at == std::string_view::npos ? at : at - cursor)));
    }
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string multipartBoundary(std::string_view contentType) {
  std::size_t semicolon = contentType.find(';');
  // The media type before the first ';' is compared after trimming and lowercasing, so
  // `Multipart/Form-Data ; boundary=x` is accepted.
  if (lower(trim(contentType.substr(0, semicolon))) != "multipart/form-data") return "";
  std::optional<std::string> boundary = parameter(contentType, "boundary");
  // RFC 2046 allows 1 to 70 characters.
  if (!boundary || boundary->empty() || boundary->size() > 70) return "";
  return *boundary;
}

std::vector<FormPart> parseMultipart(std::string_view body, std::string_view boundary,
                                     std::size_t maxParts) {
  if (boundary.empty()) throw MultipartError("the multipart body names no boundary");
  // The separator makes the CRLF before each later boundary part of the boundary itself, so that
  // CRLF never ends up in a part's body.
  const std::string delimiter = "--" + std::string(boundary);
  const std::string separator = "\r\n" + delimiter;
  // No preamble is accepted: the body's first bytes must be the delimiter.
  if (body.substr(0, delimiter.size()) != delimiter) {
    throw MultipartError("the multipart body does not start with its boundary");
  }
  std::vector<FormPart> parts;
  std::size_t cursor = delimiter.size();
  while (true) {
    // After each delimiter, "--" ends the body and anything after it is ignored, while CRLF starts
    // another part.
    if (body.substr(cursor, 2) == "--") return parts;  // the closing boundary
    if (body.substr(cursor, 2) != "\r\n") {
      throw MultipartError("a multipart boundary is not followed by a line end");
    }
    // The limit is checked only when another part begins, so with maxParts 64 a body of exactly 64
    // parts passes and a 65th part throws.
    if (parts.size() == maxParts) throw MultipartError("the multipart body has too many parts");
    cursor += 2;
    std::size_t headersEnd = body.find("\r\n\r\n", cursor);
    if (headersEnd == std::string_view::npos) {
      throw MultipartError("a multipart part has no end of headers");
    }
    FormPart part;
    bool formData = false;
    std::string_view headers = body.substr(cursor, headersEnd - cursor);
    // Using `<=` lets the last header line, which has no CRLF after it, still be read. Lines
    // without a colon are skipped, and header names match case-insensitively.
    for (std::size_t lineStart = 0; lineStart <= headers.size();) {
      std::size_t lineEnd = headers.find("\r\n", lineStart);
      std::string_view line = headers.substr(
          lineStart, lineEnd == std::string_view::npos ? lineEnd : lineEnd - lineStart);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name = lower(trim(line.substr(0, colon)));
        std::string_view value = trim(line.substr(colon + 1));
        // When a part repeats Content-Disposition, the last one decides formData, name and
        // filename.
        if (name == "content-disposition") {
          formData = lower(trim(value.substr(0, value.find(';')))) == "form-data";
          part.name = parameter(value, "name").value_or("");
          part.filename = parameter(value, "filename").value_or("");
        } else if (name == "content-type") {
          part.contentType = std::string(value);
        }
      }
      if (lineEnd == std::string_view::npos) break;
      lineStart = lineEnd + 2;
    }
    if (!formData) throw MultipartError("a multipart part is not form-data");
    std::size_t contentStart = headersEnd + 4;
    // The content ends at the next CRLF plus delimiter. The cursor then lands just after that
    // boundary, where the loop checks again for "--" or CRLF.
    std::size_t contentEnd = body.find(separator, contentStart);
    if (contentEnd == std::string_view::npos) {
      throw MultipartError("the multipart body has no closing boundary");
    }
    part.body = std::string(body.substr(contentStart, contentEnd - contentStart));
    parts.push_back(std::move(part));
    cursor = contentEnd + separator.size();
  }
}

}  // namespace qm::backend
