/*
 * Tests the multipart/form-data helpers. multipartBoundary must pull the boundary parameter from a
 * Content-Type header, and only for form-data. parseMultipart must split a body into parts that
 * keep their name, filename, content type and exact bytes. It must throw MultipartError for
 * malformed bodies, for an empty boundary, and when a body has more parts than its optional third
 * argument allows.
 */
#include "gateway/multipart.h"

#include <gtest/gtest.h>

namespace qm::backend {
namespace {

// The media type matches without regard to case. A quoted boundary may hold spaces and semicolons,
// and the boundary need not be the first parameter. A non-form-data type, a missing boundary or an
// empty boundary each yield an empty string.
TEST(MultipartBoundary, ReadsQuotedAndPlainBoundariesOfFormDataOnly) {
  struct Case {
    const char* contentType;
    const char* boundary;
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=----abc123", "----abc123"},
      {"Multipart/Form-Data;boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data; charset=utf-8; boundary=xyz", "xyz"},
      {"multipart/mixed; boundary=xyz", ""},
      {"multipart/form-data", ""},
      {"application/json", ""},
      {"multipart/form-data; boundary=", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(multipartBoundary(c.contentType), c.boundary) << c.contentType;
  }
  // Seventy-one characters is one past the 70 that RFC 2046 allows a boundary, so the helper
  // answers empty rather than the value.
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'x')), "");
}

TEST(ParseMultipart, SplitsFieldsAndBinaryFilesUnchanged) {
  // The length is passed explicitly because the literal holds a zero byte, where a constructor
  // taking only a const char* would stop. The bytes also include CR LF followed by dashes, so the
  // part must end only at the full delimiter.
  std::string binary("\x89PNG\r\n\x1a\n\0\xff\r\n--x", 15);
  std::string body =
      "--BOUNDARY\r\n"
      "Content-Disposition: form-data; name=\"cacheControl\"\r\n\r\n"
      "3600\r\n"
      "--BOUNDARY\r\n"
      "Content-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      binary +
      "\r\n"
      "--BOUNDARY--\r\n";
  std::vector<FormPart> parts = parseMultipart(body, "BOUNDARY");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "cacheControl");
  EXPECT_EQ(parts[0].body, "3600");
  EXPECT_EQ(parts[0].filename, "");
  EXPECT_EQ(parts[1].name, "");
  EXPECT_EQ(parts[1].filename, "blob");
  EXPECT_EQ(parts[1].contentType, "image/png");
  EXPECT_EQ(parts[1].body, binary);
}

TEST(ParseMultipart, RefusesMalformedBodies) {
  const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nvalue";
  const char* cases[] = {
      "",                                                   // nothing
      "preamble\r\n--B\r\n",                                // does not start with the boundary
      "--B\r\nContent-Disposition: form-data; name=\"a\"",  // headers never end
      "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue",  // no closing boundary
      "--B\r\nContent-Type: text/plain\r\n\r\nvalue\r\n--B--",           // not form-data
      "--Bjunk",                                                         // no line end
  };
  for (const char* body : cases) {
    EXPECT_THROW(parseMultipart(body, "B"), MultipartError) << body;
  }
  std::string many;
  // Three well-formed parts with no limit must all parse. The next line shows the third argument
  // caps the part count: a cap of 2 against 3 parts throws.
  for (int i = 0; i < 3; ++i) many += "--B\r\n" + part + "\r\n";
  many += "--B--";
  EXPECT_EQ(parseMultipart(many, "B").size(), 3u);
  EXPECT_THROW(parseMultipart(many, "B", 2), MultipartError);
  EXPECT_THROW(parseMultipart(many, ""), MultipartError);
}

}  // namespace
}  // namespace qm::backend
