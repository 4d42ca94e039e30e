// Test helper for Windows: checks the platform's SHA-256 against the table of
// known answers and prints each one that does not match. The native test
// suite runs it under wine.
#include <cstdio>
#include <string>

#include "sha256_known_answers.h"

int main() {
  int failures = 0;
  std::vector<sha256_known_answer> answers = get_sha256_known_answers();
  for (const sha256_known_answer& answer : answers) {
    std::string error = check_sha256_known_answer(answer);
    if (error.empty()) continue;
    ++failures;
    if (std::printf("%s\n", error.c_str()) < 0) return 1;
  }
  if (failures == 0 && std::printf("%zu known answers match\n", answers.size()) < 0) return 1;
  return failures == 0 ? 0 : 1;
}
