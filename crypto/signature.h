// Checking that the operator's key vouches for a text: signatures in the
// format of the minisign tool (Ed25519), by the key built into the updater.
#pragma once

#include <string>

struct public_key {
  bool ok = false;
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes of an Ed25519 public key
  std::string error;   // why the text is not a key
};

// Reads a public key as minisign prints it: base64 of "Ed", the key id and
// the key (the second line of its .pub file; the whole file is taken too).
public_key parse_public_key(std::string text);

// The key a signature names: the key id of the key that made it.
struct signature_key {
  bool ok = false;
  std::string key_id;  // 8 bytes
  std::string error;   // why the text names no key
};

// The key id that `signature_file` (a .minisig file's text) names, in clear
// after the signature's 2-byte algorithm; nothing is verified.
signature_key read_signature_key(std::string signature_file);

// `key_id` (8 bytes) as minisign prints it in a key's comment: 16 upper-case
// hex digits, its last byte first.
std::string format_key_id(std::string key_id);

// Empty when `signature_file` (a .minisig file's text) signs `message` with
// `key`: its algorithm is "ED" (the signature covers the BLAKE2b-512 of the
// message) or the older "Ed" (it covers the message), its key id is the
// key's, and both the signature and the global signature over it and the
// trusted comment check out. Otherwise why not.
[[nodiscard]] std::string verify_signature(std::string message, std::string signature_file,
                                          public_key key);
