#include "content_hash.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

#include "platform.h"
#include "sha256.h"
#include "text.h"

struct content_hasher_state {
  sha256_context_ptr context;  // null once something failed
  std::string error;           // the first failure
};

bool start_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

content_hasher start_hash() {
  content_hasher hasher;
  hasher.state = std::make_shared<content_hasher_state>();
  hasher.state->context = start_sha256(&hasher.state->error);
  return hasher;
}

void add_to_hash(content_hasher hasher, const char* data, size_t size) {
  content_hasher_state& state = *hasher.state;
  if (!state.context) return;
  state.error = add_to_sha256(state.context.get(), data, size);
  if (!state.error.empty()) state.context.reset();
}

std::string finish_hash(content_hasher hasher, std::string* sha256) {
  content_hasher_state& state = *hasher.state;
  if (!state.context) return "cannot compute SHA-256: " + state.error;
  std::string digest;
  std::string error = finish_sha256(state.context.get(), &digest);
  state.context.reset();
  if (!error.empty()) {
    state.error = error;
    return "cannot compute SHA-256: " + error;
  }
  *sha256 = encode_hex(digest);
  return "";
}

std::string compute_sha256(std::string data) {
  content_hasher hasher = start_hash();
  add_to_hash(hasher, data.data(), data.size());
  std::string sha256;
  if (!finish_hash(hasher, &sha256).empty()) return "";
  return sha256;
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
  if (ferror(file.get()) || !hasher.state->context) return false;
  *size = total;
  return true;
}

bool hash_file(std::string path, std::string* sha256, long long* size) {
  content_hasher hasher = start_hash();
  long long length = 0;
  if (!add_file_to_hash(hasher, path, &length)) return false;
  std::string digest;
  if (!finish_hash(hasher, &digest).empty()) return false;
  *sha256 = digest;
  *size = length;
  return true;
}
