// Names as they go into addresses: the escaped form holds only bytes that
// cannot change what the address means, and decoding it gives the name back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "layout.h"
#include "fuzz_check.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string escaped = escape_url_path(text);
  std::string decoded;
  for (size_t i = 0; i < escaped.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(escaped[i]);
    FUZZ_CHECK(c >= 0x21 && c <= 0x7E && c != '#' && c != '?');
    if (c != '%') {
      decoded += static_cast<char>(c);
      continue;
    }
    FUZZ_CHECK(i + 2 < escaped.size());
    int high = hex_value(escaped[i + 1]), low = hex_value(escaped[i + 2]);
    FUZZ_CHECK(high >= 0 && low >= 0);
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  FUZZ_CHECK(decoded == text);
  return 0;
}
