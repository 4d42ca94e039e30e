/*
 * Computes SHA-256 with Windows CNG: one algorithm provider, opened on first use and kept for the
 * program's life, serves every hash; start_sha256 makes a hash object in memory the context owns,
 * add_to_sha256 feeds it, and finish_sha256 takes out the 32-byte digest. Failures name the failed
 * call and its NTSTATUS in hex.
 */
#include "sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <vector>

namespace {

// These deleters let a unique_ptr close a provider or destroy a hash on every way out, early
// returns included.
struct algorithm_closer {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
using algorithm_ptr = std::unique_ptr<void, algorithm_closer>;

struct hash_destroyer {
  void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};
using hash_ptr = std::unique_ptr<void, hash_destroyer>;

std::string describe_status(std::string what, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return what + " failed with status " + code;
}

// CNG's SHA-256 provider, opened once: opening one is slow, and one serves
// every thread's hashes.
struct sha256_provider {
  algorithm_ptr algorithm;
  DWORD object_bytes = 0;
  // Empty when the provider opened; otherwise the reason, which each start_sha256 hands back,
  // since opening is not tried again.
  std::string error;
};

const sha256_provider& get_sha256_provider() {
  // A function-local static: C++ initializes it once, even when several threads call at the same
  // time, and a failure is kept rather than retried.
  static const sha256_provider provider = [] {
    sha256_provider opened;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
      opened.error = describe_status("BCryptOpenAlgorithmProvider", status);
      return opened;
    }
    opened.algorithm.reset(algorithm);
    DWORD object_bytes = 0, written = 0;
    status = BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_bytes),
                               sizeof object_bytes, &written, 0);
    // A property of another size than the DWORD asked for counts as a failure, and the provider is
    // closed so that a null algorithm marks it unusable.
    if (!BCRYPT_SUCCESS(status) || written != sizeof object_bytes) {
      opened.error = describe_status("BCryptGetProperty", status);
      opened.algorithm.reset();
      return opened;
    }
    opened.object_bytes = object_bytes;
    return opened;
  }();
  return provider;
}

}  // namespace

// Windows 7 wants the memory of the hash object from the caller; it must
// outlive the hash, which is declared after it and so destroyed first.
struct sha256_context {
  std::vector<UCHAR> object;
  hash_ptr hash;
};

void sha256_context_deleter::operator()(sha256_context* context) const { delete context; }

result<sha256_context_ptr> start_sha256() {
  const sha256_provider& provider = get_sha256_provider();
  // A provider that failed to open has a null algorithm and carries the stored reason.
  if (!provider.algorithm) return fail(provider.error);
  sha256_context_ptr context(new sha256_context);
  context->object.resize(provider.object_bytes);
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptCreateHash(provider.algorithm.get(), &hash, context->object.data(),
                                     static_cast<ULONG>(context->object.size()), nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) return fail(describe_status("BCryptCreateHash", status));
  context->hash.reset(hash);
  return context;
}

std::string add_to_sha256(sha256_context* context, const char* data, size_t size) {
  // CNG takes at most a ULONG's worth at a time.
  while (size > 0) {
    // Example: on 64-bit Windows, 5 GiB goes in as 4294967295 bytes, then the remaining
    // 1073741825.
    ULONG piece = static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX));
    NTSTATUS status = BCryptHashData(context->hash.get(),
                                     reinterpret_cast<PUCHAR>(const_cast<char*>(data)), piece, 0);
    if (!BCRYPT_SUCCESS(status)) return describe_status("BCryptHashData", status);
    data += piece;
    size -= piece;
  }
  return "";
}

result<std::string> finish_sha256(sha256_context* context) {
  UCHAR bytes[32];
  NTSTATUS status = BCryptFinishHash(context->hash.get(), bytes, sizeof bytes, 0);
  if (!BCRYPT_SUCCESS(status)) return fail(describe_status("BCryptFinishHash", status));
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}
