// Paths below a version folder, as its index lists them: a path read as a
// patch names a file and a base that form that same path again, and nothing
// else is taken for a patch.
#include <cstddef>
#include <cstdint>
#include <string>

#include "patch_path.h"
#include "text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  result<patch_target> parsed = parse_patch_path(path);
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.error.empty());
    return 0;
  }
  FUZZ_CHECK(parsed.value.base_sha256.size() == 64 && is_lower_hex(parsed.value.base_sha256));
  FUZZ_CHECK(!parsed.value.file_path.empty());
  FUZZ_CHECK(get_patch_path(parsed.value) == path);
  return 0;
}
