// SHA-256 digests published with the algorithm, and the pieces a body is fed
// in, shared by the native test suite and the Windows check program so that
// both platforms' hashes answer the same table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "sha256.h"
#include "text.h"

struct sha256_known_answer {
  std::string name;
  std::string data;
  std::vector<size_t> pieces;  // fed in these sizes, cycling; empty: all at once
  std::string sha256;
};

inline std::vector<sha256_known_answer> get_sha256_known_answers() {
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string million_a(1000000, 'a');
  const std::string kTwoBlocks = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
  const std::string kMillionA = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  return {
      {"the empty string", "", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"\"abc\"", "abc", {}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", two_blocks, {}, kTwoBlocks},
      {"two blocks fed a byte at a time", two_blocks, {1}, kTwoBlocks},
      {"two blocks fed in uneven pieces", two_blocks, {3, 0, 50, 1}, kTwoBlocks},
      {"one million \"a\"", million_a, {}, kMillionA},
      // Pieces that end inside a 64-byte block, on one and across several.
      {"one million \"a\" fed in uneven pieces", million_a, {1, 63, 64, 65, 7, 4096, 100003},
       kMillionA},
  };
}

// Computes `answer`'s SHA-256 through the platform, piece by piece. Returns
// what went wrong, naming the case; empty when the digest is the known one.
inline std::string check_sha256_known_answer(const sha256_known_answer& answer) {
  result<sha256_context_ptr> started = start_sha256();
  if (!started.ok()) return answer.name + ": " + started.error;
  sha256_context_ptr context = std::move(started.value);
  size_t at = 0;
  for (size_t i = 0; at < answer.data.size(); ++i) {
    size_t piece = answer.pieces.empty() ? answer.data.size() : answer.pieces[i % answer.pieces.size()];
    piece = std::min(piece, answer.data.size() - at);
    std::string error = add_to_sha256(context.get(), answer.data.data() + at, piece);
    if (!error.empty()) return answer.name + ": " + error;
    at += piece;
  }
  result<std::string> digest = finish_sha256(context.get());
  if (!digest.ok()) return answer.name + ": " + digest.error;
  std::string hex = encode_hex(digest.value);
  if (hex != answer.sha256) return answer.name + ": got " + hex + ", expected " + answer.sha256;
  return "";
}
