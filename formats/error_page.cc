/*
 * Recognises the server's error pages by comparing a body's first bytes with a fixed signature.
 */
#include "error_page.h"

const char kErrorPageSignature[] = "<!DOCTYPE HTML PUBLIC";
const size_t kErrorPageSignatureBytes = sizeof kErrorPageSignature - 1;

bool looks_like_error_page(std::string text) {
  // compare reads at most the body's length, so a shorter body differs from the signature and
  // fails.
  return text.compare(0, kErrorPageSignatureBytes, kErrorPageSignature) == 0 &&
         text.size() >= kErrorPageSignatureBytes;
}
