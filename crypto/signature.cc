/*
 * Checks minisign signatures with libsodium. decode_base64 and split_key_lines turn a .minisig or
 * .pub text into lines and bytes, and read_signature_line checks a signature file's four-line
 * layout. verify_signature builds on that to compare key ids, pick what was signed by algorithm,
 * and run Ed25519 twice; read_signature_key and parse_public_key parse only.
 */
#include "signature.h"

#include <sodium.h>

#include <vector>

#include "content_hash.h"
#include "result.h"
#include "text.h"

namespace {

// Each blob is 2 algorithm bytes, then this many key-id bytes, then the rest: a signature line
// decodes to 2 + 8 + 64 = 74 bytes, a public key to 2 + 8 + 32 = 42.
const size_t kKeyIdBytes = 8;
const char kTrustedPrefix[] = "trusted comment: ";

// The bytes of standard base64 `text`, surrounding white space ignored;
// fails when it is not base64.
result<std::string> decode_base64(std::string text) {
  const char* blanks = " \t\r";
  size_t first = text.find_first_not_of(blanks);
  size_t last = text.find_last_not_of(blanks);
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  // One byte more, so that an empty text still gives libsodium a buffer.
  std::vector<unsigned char> decoded(text.size() + 1);
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first non-base64 character instead of failing, so
  // the check on `end` is what rejects text with anything after the valid part.
  if (sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("it is not base64");
  return std::string(reinterpret_cast<const char*>(decoded.data()), length);
}

// The lines of a key or signature file, which an editor may have saved with
// carriage returns.
std::vector<std::string> split_key_lines(const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

bool check_ed25519(const std::string& signature, const std::string& message, const std::string& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// The signature line's bytes of a signature file split into `lines`: the
// algorithm, the key id and the signature; or why they are not there.
result<std::string> read_signature_line(const std::vector<std::string>& lines) {
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature; verify_signature reads lines[2] and lines[3] relying on this count.
  if (lines.size() < 4 || lines[0].compare(0, 19, "untrusted comment: ") != 0 ||
      lines[2].compare(0, sizeof kTrustedPrefix - 1, kTrustedPrefix) != 0)
    return fail("the signature file is not in minisign's format");
  result<std::string> bytes = decode_base64(lines[1]);
  if (!bytes.ok() || bytes.value.size() != 2 + kKeyIdBytes + crypto_sign_BYTES)
    return fail("the signature line is not a minisign signature");
  return bytes;
}

}  // namespace

signature_key read_signature_key(std::string signature_file) {
  signature_key key;
  result<std::string> bytes = read_signature_line(split_key_lines(signature_file));
  if (!bytes.ok()) {
    key.error = bytes.error;
    return key;
  }
  key.key_id = bytes.value.substr(2, kKeyIdBytes);
  key.ok = true;
  return key;
}

std::string format_key_id(std::string key_id) {
  // minisign prints the id reversed: bytes 01 02 03 04 05 06 07 08 show as 0807060504030201.
  return encode_hex(std::string(key_id.rbegin(), key_id.rend()), true);
}

public_key parse_public_key(std::string text) {
  public_key parsed;
  std::vector<std::string> lines = split_key_lines(text);
  // A whole .pub file has a comment line first.
  std::string encoded = lines.size() >= 2 ? lines[1] : (lines.empty() ? "" : lines[0]);
  result<std::string> decoded = decode_base64(encoded);
  const std::string& bytes = decoded.value;
  if (!decoded.ok() || bytes.size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      bytes.compare(0, 2, "Ed") != 0) {
    parsed.error = "the public key is not a minisign Ed25519 key";
    return parsed;
  }
  parsed.key_id = bytes.substr(2, kKeyIdBytes);
  parsed.key = bytes.substr(2 + kKeyIdBytes);
  parsed.ok = true;
  return parsed;
}

std::string verify_signature(std::string message, std::string signature_file, public_key key) {
  std::string unready = start_sodium();
  if (!unready.empty()) return unready;
  if (!key.ok) return key.error;
  std::vector<std::string> lines = split_key_lines(signature_file);
  result<std::string> signature_line = read_signature_line(lines);
  if (!signature_line.ok()) return signature_line.error;
  const std::string& signature_bytes = signature_line.value;
  // lines[3] exists because read_signature_line refused fewer than four lines.
  result<std::string> global_line = decode_base64(lines[3]);
  const std::string& global_signature = global_line.value;
  if (!global_line.ok() || global_signature.size() != crypto_sign_BYTES)
    return "the global signature is not a minisign signature";
  std::string algorithm = signature_bytes.substr(0, 2);
  std::string key_id = signature_bytes.substr(2, kKeyIdBytes);
  std::string signature = signature_bytes.substr(2 + kKeyIdBytes);
  // Compared before any cryptography; a key that only claims this id passes here and fails the
  // Ed25519 check instead.
  if (key_id != key.key_id) return "it is signed by another key";
  std::string signed_message;
  if (algorithm == "ED") {
    // "ED" signs the unkeyed 64-byte BLAKE2b of the message, not the message.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), nullptr, 0) != 0)
      return "the message's BLAKE2b-512 could not be computed";
    signed_message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  } else if (algorithm == "Ed") {
    signed_message = message;
  } else {
    return "the signature's algorithm is not one minisign makes";
  }
  if (!check_ed25519(signature, signed_message, key.key)) return "the signature does not match";
  std::string trusted_comment = lines[2].substr(sizeof kTrustedPrefix - 1);
  // The global signature covers the 64 signature bytes then the trusted comment, not the algorithm
  // or key id, so an altered comment or global line fails here.
  if (!check_ed25519(global_signature, signature + trusted_comment, key.key))
    return "the trusted comment's signature does not match";
  return "";
}
