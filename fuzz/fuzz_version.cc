// Version texts as a record or a server may hold them: a version read is in
// range, and the forms the updater writes read back as the same version.
#include <cstddef>
#include <cstdint>
#include <string>

#include "layout.h"
#include "version_text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  str_to_float(text);
  version_status version = parse_version_text(text);
  if (!version.ok) {
    FUZZ_CHECK(!version.error.empty());
    return 0;
  }
  FUZZ_CHECK(version.hundredths >= 0 && version.hundredths <= kMaxVersionHundredths);
  for (const std::string& written : {format_version(version.hundredths), to_str(version.hundredths)}) {
    version_status again = parse_version_text(written);
    FUZZ_CHECK(again.ok);
    FUZZ_CHECK(again.hundredths == version.hundredths);
  }
  return 0;
}
