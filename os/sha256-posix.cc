/*
 * Computes SHA-256 with OpenSSL's EVP digest calls: start_sha256 sets a context to SHA-256,
 * add_to_sha256 feeds it bytes, and finish_sha256 takes out the digest. Each failure names the
 * failed call and OpenSSL's reason.
 */
#include "sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace {

struct evp_context_freer {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using evp_context_ptr = std::unique_ptr<EVP_MD_CTX, evp_context_freer>;

// OpenSSL's reason for the call `what` that just failed; its queue of errors
// is emptied, so a later failure on this thread is not taken for this one.
std::string describe_openssl_error(std::string what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  // A failed call may leave nothing queued; then only the call's name is given.
  if (code == 0) return what + " failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + " failed: " + text;
}

}  // namespace

// Wraps the EVP context so the header's opaque type owns it; deleting a context frees the EVP one
// through its unique_ptr.
struct sha256_context {
  evp_context_ptr evp;
};

void sha256_context_deleter::operator()(sha256_context* context) const { delete context; }

result<sha256_context_ptr> start_sha256() {
  sha256_context_ptr context(new sha256_context);
  context->evp.reset(EVP_MD_CTX_new());
  if (!context->evp) return fail(describe_openssl_error("EVP_MD_CTX_new"));
  if (EVP_DigestInit_ex(context->evp.get(), EVP_sha256(), nullptr) != 1)
    return fail(describe_openssl_error("EVP_DigestInit_ex"));
  return context;
}

std::string add_to_sha256(sha256_context* context, const char* data, size_t size) {
  // Adding nothing succeeds without calling OpenSSL.
  if (size == 0) return "";
  if (EVP_DigestUpdate(context->evp.get(), data, size) != 1)
    return describe_openssl_error("EVP_DigestUpdate");
  return "";
}

result<std::string> finish_sha256(sha256_context* context) {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context->evp.get(), bytes, &length) != 1)
    return fail(describe_openssl_error("EVP_DigestFinal_ex"));
  // The header promises 32 bytes; any other length is turned into a failure rather than handed
  // back.
  if (length != 32)
    return fail("EVP_DigestFinal_ex gave " + std::to_string(length) + " bytes, not 32");
  return std::string(reinterpret_cast<const char*>(bytes), length);
}
