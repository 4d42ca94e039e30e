// Test helper for Windows: writes the table of mapped files into the working
// folder, maps each back, and prints each case that does not match. The
// native test suite runs it under wine.
#include <cstdio>
#include <string>
#include <vector>

#include "mapped_file_cases.h"

int main() {
  std::vector<std::string> errors;
  std::vector<mapped_file_case> cases = get_mapped_file_cases();
  for (const mapped_file_case& file : cases) errors.push_back(check_mapped_file_case(".", file));
  errors.push_back(check_unmappable("."));
  int failures = 0;
  for (const std::string& error : errors) {
    if (error.empty()) continue;
    ++failures;
    if (std::printf("%s\n", error.c_str()) < 0) return 1;
  }
  if (failures == 0 && std::printf("%zu files map whole\n", cases.size()) < 0) return 1;
  return failures == 0 ? 0 : 1;
}
