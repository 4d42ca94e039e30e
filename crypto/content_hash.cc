#include "content_hash.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

#include "platform.h"
#include "text.h"

struct content_hasher_state {
  crypto_hash_sha256_state sha256;
};

bool start_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

content_hasher start_hash() {
  // SHA-256 has no code chosen at start, so it works even if this failed.
  start_sodium();
  content_hasher hasher;
  hasher.state = std::make_shared<content_hasher_state>();
  crypto_hash_sha256_init(&hasher.state->sha256);
  return hasher;
}

void add_to_hash(content_hasher hasher, const char* data, size_t size) {
  crypto_hash_sha256_update(&hasher.state->sha256, reinterpret_cast<const unsigned char*>(data), size);
}

std::string finish_hash(content_hasher hasher) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hasher.state->sha256, digest);
  return encode_hex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string compute_sha256(std::string data) {
  content_hasher hasher = start_hash();
  add_to_hash(hasher, data.data(), data.size());
  return finish_hash(hasher);
}

bool add_file_to_hash(content_hasher hasher, std::string path, long long* size) {
  std::string error;
  file_ptr file = open_for_reading(path, &error);
  if (!file) return false;
  std::vector<char> buffer(256 * 1024);
  long long total = 0;
  size_t got = 0;
  while ((got = fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    add_to_hash(hasher, buffer.data(), got);
    total += static_cast<long long>(got);
  }
  if (ferror(file.get())) return false;
  *size = total;
  return true;
}

bool hash_file(std::string path, std::string* sha256, long long* size) {
  content_hasher hasher = start_hash();
  if (!add_file_to_hash(hasher, path, size)) return false;
  *sha256 = finish_hash(hasher);
  return true;
}
