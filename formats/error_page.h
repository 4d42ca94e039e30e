// The server's error pages, which a 2xx answer may carry in place of a file:
// they are told apart by how they begin. Free of I/O.
#pragma once

#include <string>

// The 21 characters that begin the server's error pages.
extern const char kErrorPageSignature[];

// How many bytes of a body looks_like_error_page needs to see.
extern const size_t kErrorPageSignatureBytes;

// True when `text` begins with the error-page signature, byte for byte.
bool looks_like_error_page(std::string text);
