#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm::backend {

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;         // the form field's name (may be empty)
  std::string filename;     // set when the part is a file
  std::string contentType;  // the part's Content-Type, "" when it has none
  std::string body;         // the bytes, unchanged
};

// A multipart body that cannot be read; the message says why.
struct MultipartError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The boundary named by a "multipart/form-data; boundary=…" Content-Type (quoted or not), or
// "" when the type is another or names none.
std::string multipartBoundary(std::string_view contentType);

// Splits a multipart/form-data body into its parts, at most `maxParts` of them. Throws
// MultipartError when the body does not start with the boundary, a part lacks its headers or
// a Content-Disposition of form-data, the closing boundary is missing, or there are too many
// parts.
std::vector<FormPart> parseMultipart(std::string_view body, std::string_view boundary,
                                     std::size_t maxParts = 64);

}  // namespace qm::backend
