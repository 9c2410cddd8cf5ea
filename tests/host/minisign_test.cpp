/*
 * Tests the minisign public-key parser and signature verifier against fixture files read from the
 * QM_HOST_FIXTURES folder. Altered copies of those files are built in the test with base64 and
 * replaceOnce. One test covers the key forms the configuration may hold. Another runs a table of
 * good and tampered signatures, checking either the exact error text or the returned trusted
 * comment. The last one uses a signature whose key id was rewritten to match the key.
 */
#include "core/minisign.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Vectors made with Debian's minisign: key.pub/other.pub, update.bin signed with the default
// (hashed) algorithm, with the legacy one (-l), and with the other key.
std::string fixture(const std::string& name) {
  // Binary read so signature and data bytes compare exactly. A missing fixture fails the test
  // through EXPECT_TRUE and yields an empty string.
  std::ifstream in(std::string(QM_HOST_FIXTURES) + "/minisign/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Encodes with the standard alphabet, four characters per three input bytes. Example: a 5-byte
// input gives one full group plus a two-byte tail, which becomes three characters and one '='. A
// one-byte tail becomes two characters and "==".
std::string base64(const std::string& text) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                       (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (i < text.size()) {
    // The tail's one or two bytes are placed in the top bits as in a full group, so the same
    // shifts of 18, 12 and 6 pick out its characters.
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Replaces only the first match. A pattern that is not found marks the test as failed and returns
// the text unchanged.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Minisign, PublicKeyParsesInEveryFormTheConfigurationMayUse) {
  const std::string file = fixture("key.pub");
  const std::string keyLine = file.substr(file.find('\n') + 1);
  const MinisignPublicKey fromFile = parseMinisignPublicKey(file);
  // The configured form: 152 characters of base64 of the two-line key text.
  ASSERT_EQ(base64(file).size(), 152u);
  // Accepted forms: base64 of the whole file, the bare key line after the comment, and the file
  // with surrounding whitespace. Each must give the same key and key id as parsing the file
  // itself.
  for (const std::string& form : {base64(file), keyLine, "  " + file + "\n"}) {
    const MinisignPublicKey key = parseMinisignPublicKey(form);
    EXPECT_EQ(key.key, fromFile.key);
    EXPECT_EQ(key.keyId, fromFile.keyId);
  }
  // Refused forms: empty input, a truncated key, base64 of text that is not a key, a comment line
  // alone, and a key file with an extra line after it.
  for (const std::string& bad : {std::string(""), std::string("RWQ"), base64("hello\nworld\n"),
                                 std::string("untrusted comment: x\n"), file + "extra line\n"}) {
    EXPECT_THROW(parseMinisignPublicKey(bad), std::runtime_error) << bad;
  }
}

struct VerifyCase {
  const char* label;
  std::string publicKey;
  std::string signature;
  std::string data;
  const char* error;  // nullptr: verifies
  // Compared only for cases that verify, so error cases leave it empty.
  const char* trustedComment = "";
};

TEST(Minisign, VerifiesGoodSignaturesAndRejectsEveryTampering) {
  const std::string data = fixture("update.bin");
  const std::string hashed = fixture("update.bin.minisig");
  const std::string legacy = fixture("update.bin.legacy.minisig");
  std::string flippedData = data;
  // Flipping the lowest bit of the middle byte changes the data by exactly one bit.
  flippedData[flippedData.size() / 2] ^= 0x01;
  const VerifyCase cases[] = {
      {"default algorithm", fixture("key.pub"), hashed, data, nullptr,
       "file:update.bin version:0.1.12"},
      {"legacy algorithm", fixture("key.pub"), legacy, data, nullptr, "legacy signature"},
      {"signature given base64-encoded", fixture("key.pub"), base64(hashed), data, nullptr,
       "file:update.bin version:0.1.12"},
      {"tampered file", fixture("key.pub"), hashed, flippedData,
       "the signature does not match the file"},
      {"tampered file, legacy", fixture("key.pub"), legacy, flippedData,
       "the signature does not match the file"},
      {"truncated file", fixture("key.pub"), hashed, data.substr(0, data.size() - 1),
       "the signature does not match the file"},
      {"tampered trusted comment", fixture("key.pub"),
       replaceOnce(hashed, "version:0.1.12", "version:9.9.99"), data,
       "the trusted comment does not match its signature"},
      {"trusted comment removed", fixture("key.pub"),
       replaceOnce(hashed, "\ntrusted comment: ", "\ntrusted-comment: "), data,
       "the signature has no trusted comment"},
      {"wrong key", fixture("other.pub"), hashed, data,
       "the signature was made with a different key"},
      {"signed by the other key", fixture("key.pub"), fixture("update.bin.otherkey.minisig"), data,
       "the signature was made with a different key"},
      {"not a signature", fixture("key.pub"), "hello", data,
       "the signature is not a minisign signature"},
      {"missing lines", fixture("key.pub"), hashed.substr(0, hashed.find("trusted")), data,
       "the signature is not a minisign signature"},
  };
  // Each case keeps either the exception text or the returned trusted comment. Errors are compared
  // as whole strings, not as fragments.
  for (const auto& test : cases) {
    std::string error;
    std::string comment;
    try {
      comment =
          verifyMinisign(parseMinisignPublicKey(test.publicKey), test.signature, bytes(test.data));
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, test.error ? test.error : "") << test.label;
    if (!test.error) {
      EXPECT_EQ(comment, test.trustedComment) << test.label;
    }
  }
}

TEST(Minisign, AKeyIdForgedToMatchStillFailsOnTheKeyItself) {
  // The other key's signature relabelled with this key's id must not verify.
  const MinisignPublicKey key = parseMinisignPublicKey(fixture("key.pub"));
  const std::string other = fixture("update.bin.otherkey.minisig");
  // The second line of a signature file is its base64 signature. The decoded bytes get this key's
  // id written from offset 2 onward, and are then encoded again between the untouched lines.
  const auto lineStart = other.find('\n') + 1;
  const auto lineEnd = other.find('\n', lineStart);
  std::string raw = decodeBase64(other.substr(lineStart, lineEnd - lineStart));
  std::copy(key.keyId.begin(), key.keyId.end(), raw.begin() + 2);
  const std::string forged = other.substr(0, lineStart) + base64(raw) + other.substr(lineEnd);
  // Only the exception type is checked: with the ids now matching, the refusal has to come from
  // the signature check against the key.
  EXPECT_THROW(verifyMinisign(key, forged, bytes(fixture("update.bin"))), std::runtime_error);
}

}  // namespace
}  // namespace qm
