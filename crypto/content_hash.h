// SHA-256 of content, computed as it streams in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "result.h"

struct content_hasher_state;

// A SHA-256 being computed by the platform's library; copies share one state,
// so the steps below take it by value.
struct content_hasher {
  std::shared_ptr<content_hasher_state> state;
};

// Readies libsodium (the signatures), once for the whole program. Returns
// why it cannot start, empty when it is ready.
[[nodiscard]] std::string start_sodium();

// A hasher that has seen nothing yet. A system that cannot start one is
// reported by finish_hash.
content_hasher start_hash();

// A hasher like start_hash's that hashes on a thread of its own, so that a
// large body is hashed while the rest of it arrives; at most kHashAheadBytes
// wait for that thread. Where no other processor is free for it (a single
// core, or as many such threads running as the others), it hashes on the
// caller's thread like start_hash's.
content_hasher start_hash_beside();

// What a hasher of start_hash_beside's holds at most, not yet hashed.
extern const size_t kHashAheadBytes;

// Adds `size` bytes at `data` to what `hasher` has seen. A failure is kept
// for finish_hash to report.
void add_to_hash(content_hasher hasher, const char* data, size_t size);

// The SHA-256 of everything `hasher` has seen, in lower-case hex; fails with
// why the system could not compute it.
result<std::string> finish_hash(content_hasher hasher);

// The SHA-256 of `data`, in lower-case hex; fails as finish_hash does.
result<std::string> compute_sha256(std::string data);

// Adds the content of the file `path` to what `hasher` has seen. Its length;
// fails with why it cannot be read or hashed.
result<long long> add_file_to_hash(content_hasher hasher, std::string path);

// A file's SHA-256 and its size.
struct file_hash {
  std::string sha256;  // lower-case hex
  long long size = 0;  // bytes
};

// The SHA-256 of the file `path` and its size, read in pieces; fails with
// why it cannot be read or hashed.
result<file_hash> hash_file(std::string path);
