// SHA-256 by the system's own library: OpenSSL's libcrypto on POSIX, CNG on
// Windows. sha256-posix.cc and sha256-win32.cc implement this header.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "result.h"

// A SHA-256 being computed. Both libraries use the processor's SHA instructions where
// it has them, which the portable code in the signature library does not.
struct sha256_context;
struct sha256_context_deleter {
  void operator()(sha256_context* context) const;
};
using sha256_context_ptr = std::unique_ptr<sha256_context, sha256_context_deleter>;

// A SHA-256 that has seen nothing yet; fails with the system's reason when
// none can be started.
result<sha256_context_ptr> start_sha256();

// Adds `size` bytes at `data` to what `context` has seen. Returns the
// system's reason for a failure, empty on success.
[[nodiscard]] std::string add_to_sha256(sha256_context* context, const char* data, size_t size);

// The 32 bytes of the SHA-256 of everything `context` has seen; `context`
// takes nothing more afterwards. Fails with the system's reason.
result<std::string> finish_sha256(sha256_context* context);
