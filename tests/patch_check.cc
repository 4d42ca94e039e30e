// Test helper for Windows: applies a patch that the native test suite made and
// writes what it makes; the suite runs it under wine and compares the result
// with the new file.
//
// usage: patch-check BASE PATCH SIZE OUTPUT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "file_patch.h"
#include "platform.h"

namespace {

// Applies the patch in the file `patch_path` to the file `base_path`,
// expecting `size` bytes, into the file `output_path`. Returns an error text,
// empty on success.
std::string apply_into(std::string base_path, std::string patch_path, long long size,
                       std::string output_path) {
  result<file_ptr> opened = open_for_writing(output_path, false);
  if (!opened.ok()) return "cannot write " + output_path + ": " + opened.error;
  file_ptr out = std::move(opened.value);
  std::string error =
      apply_patch_file(base_path, patch_path, size, write_to_file(out.get(), output_path));
  std::string closed = close_file(std::move(out));
  if (!error.empty()) return error;
  return closed.empty() ? "" : "cannot write " + output_path + ": " + closed;
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  long long size = argc == 5 ? std::strtoll(argv[3], &end, 10) : -1;
  if (argc != 5 || *argv[3] == '\0' || *end != '\0')
    return std::printf("usage: patch-check BASE PATCH SIZE OUTPUT\n") < 0 ? 1 : 2;
  std::string error = apply_into(argv[1], argv[2], size, argv[4]);
  std::string said = error.empty() ? "patched " + std::string(argv[4]) : error;
  bool printed = std::printf("%s\n", said.c_str()) >= 0;
  return error.empty() && printed ? 0 : 1;
}
