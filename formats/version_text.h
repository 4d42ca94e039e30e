// A version: a count of hundredths, read from text the way the record and the
// server's version file hold it, and written in its two text forms. Free of
// I/O.
#pragma once

#include <string>

#include "result.h"

// A version read from text, or why the text holds none.
struct version_status {
  bool ok = false;
  long long hundredths = 0;
  std::string error;  // why there is no version
};

// The highest version a record or the server may name (999.99), so that no
// run steps through millions of versions.
extern const long long kMaxVersionHundredths;

// The number at the start of `x` after white space (sign, digits with at most
// one full stop, optional exponent), in single precision; 0 when there is none.
float str_to_float(std::string x);

// Like str_to_float, in double precision; fails when `text` does not begin
// with a number at all.
result<double> read_leading_number(std::string text);

// `value` rounded to the nearest hundredth, as a count.
long long to_hundredths(double value);

// The version that `text` begins with; fails when it holds no number or one
// that is negative, not finite or above kMaxVersionHundredths.
version_status parse_version_text(std::string text);

// The version's folder text on the server: 1.10 gives "1.1", 2.00 gives "2".
std::string to_str(long long hundredths);

// The version with two decimals, as the console and the record show it.
std::string format_version(long long hundredths);
