// Snapshots as a server may send them: parsing never faults, and what it
// accepts names only plain installation paths, versions up to its own, and
// writes back out as the same text once put in order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "snapshot.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  snapshot_parse parsed = parse_snapshot(text);
  if (!parsed.ok) {
    FUZZ_CHECK(!parsed.error.empty());
    return 0;
  }
  for (const auto& [path, entry] : parsed.snapshot.entries) {
    FUZZ_CHECK(path == entry.install_path);
    FUZZ_CHECK(get_install_path(get_local_path_of(path)) == path);
    FUZZ_CHECK(entry.hundredths <= parsed.snapshot.hundredths);
    FUZZ_CHECK(entry.server_path.find('\t') == std::string::npos);
  }
  std::string formatted = format_snapshot(parsed.snapshot);
  snapshot_parse again = parse_snapshot(formatted);
  FUZZ_CHECK(again.ok);
  FUZZ_CHECK(format_snapshot(again.snapshot) == formatted);
  return 0;
}
