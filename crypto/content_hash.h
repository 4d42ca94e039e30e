// SHA-256 of content, computed as it streams in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct content_hasher_state;

// A SHA-256 being computed by the platform's library; copies share one state,
// so the steps below take it by value.
struct content_hasher {
  std::shared_ptr<content_hasher_state> state;
};

// Readies libsodium (the signatures), once for the whole program; false when
// it cannot start.
bool start_sodium();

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

// Sets `*sha256` to the SHA-256 of everything `hasher` has seen, in
// lower-case hex. Returns why the system could not compute it, empty on
// success.
[[nodiscard]] std::string finish_hash(content_hasher hasher, std::string* sha256);

// The SHA-256 of `data`, in lower-case hex; empty, which matches no digest,
// when the system could not compute it.
std::string compute_sha256(std::string data);

// Adds the content of the file `path` to what `hasher` has seen and sets
// `*size` to its length; false when it cannot be read.
bool add_file_to_hash(content_hasher hasher, std::string path, long long* size);

// The SHA-256 of the file `path` and its size, read in pieces; false when it
// cannot be read or hashed.
bool hash_file(std::string path, std::string* sha256, long long* size);
