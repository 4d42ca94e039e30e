/*
 * Converts versions between text and a whole count of hundredths. read_leading_number scans a
 * leading decimal number without consulting the locale. parse_version_text narrows it to float,
 * checks the range and rounds to hundredths. to_str gives the short form used in folder names, and
 * format_version the two-decimal form used in headings.
 */
#include "version_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "diagnostics.h"

// The highest version, 999.99.
const long long kMaxVersionHundredths = 99999;

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads optional white space, an optional sign, and digits with an optional point, at least one
// digit in all. An exponent counts only when digits follow it. The rest of the text is ignored:
// "1.5x" gives 1.5, "1e" gives 1, ".x" fails.
result<double> read_leading_number(std::string text) {
  size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  size_t end = start;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  size_t digits = 0;
  while (end < text.size() && is_digit(text[end])) ++end, ++digits;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && is_digit(text[end])) ++end, ++digits;
  }
  if (digits == 0) return fail("it does not begin with a number");
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (exponent < text.size() && is_digit(text[exponent])) {
      end = exponent;
      while (end < text.size() && is_digit(text[end])) ++end;
    }
  }
  // digits > 0 guarantees text[start] exists.
  bool negative = text[start] == '-';
  // from_chars takes no '+' and never looks at the locale.
  if (text[start] == '+' || negative) ++start;
  double magnitude = 0;
  std::from_chars_result parsed = std::from_chars(text.data() + start, text.data() + end, magnitude);
  // A value too large, such as "1e999", becomes infinity, and the sign is applied after.
  if (parsed.ec == std::errc::result_out_of_range) magnitude = HUGE_VAL;
  return negative ? -magnitude : magnitude;
}

float str_to_float(std::string x) {
  result<double> value = read_leading_number(x);
  // Text that does not begin with a number counts as 0.
  if (!value.ok()) return 0;
  return static_cast<float>(value.value);
}

long long to_hundredths(double value) {
  // llround rounds half away from zero. 1.01f widened is about 1.00999999; times 100 that is
  // 100.999999, which rounds to 101.
  return std::llround(value * 100.0);
}

version_status parse_version_text(std::string text) {
  version_status status;
  result<double> value = read_leading_number(text);
  if (!value.ok()) {
    status.error = "it does not begin with a version number";
    return status;
  }
  // Versions are single-precision numbers; narrowing first keeps 1.01 at 1.01.
  float version = static_cast<float>(value.value);
  // NaN and infinity fail isfinite. The float bound admits values up to about 999.995; any that
  // still round to 100000 are caught below.
  if (!std::isfinite(version) || version < 0 ||
      version > static_cast<float>(kMaxVersionHundredths) / 100.0f + 0.005f) {
    // Only the first 32 characters of the text are shown.
    status.error = "it names the version " + show_name(text.substr(0, 32)) +
                   ", which is not between 0.00 and " + format_version(kMaxVersionHundredths);
    return status;
  }
  status.hundredths = to_hundredths(version);
  if (status.hundredths > kMaxVersionHundredths) {
    status.error = "it names a version above " + format_version(kMaxVersionHundredths);
    return status;
  }
  status.ok = true;
  return status;
}

std::string to_str(long long hundredths) {
  // Six significant digits, trailing zeros and a bare point dropped: the way a
  // stream writes a number by default.
  char text[64];
  // 110 gives "1.1", 200 gives "2", 102 gives "1.02"; the largest version, 999.99, fits in six
  // digits.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(hundredths) / 100.0);
  return text;
}

std::string format_version(long long hundredths) {
  // From the count itself, so that no binary fraction can print 1.00 as 0.99.
  char text[64];
  // Division truncates toward zero: 102 gives 1 and 2, so "1.02"; -5 gives 0 and -5, so "-0.05"
  // with the sign written separately.
  long long whole = hundredths / 100, part = hundredths % 100;
  if (hundredths < 0)
    std::snprintf(text, sizeof text, "-%lld.%02lld", -whole, -part);
  else
    std::snprintf(text, sizeof text, "%lld.%02lld", whole, part);
  return text;
}
