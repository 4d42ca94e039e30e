// Manifest bodies as a server may send them: every kind parses them without
// fault, a list written back out reads back as the same entries, and the
// names as warnings show them cannot steer a terminal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnostics.h"
#include "layout.h"
#include "manifest.h"
#include "fuzz_check.h"

namespace {

bool holds_control_byte(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// True when format_manifest can write `entries` so that they read back the
// same: no name ends in the carriage return that reading drops, none is empty
// and the first does not begin with a byte-order mark.
bool can_round_trip(const parsed_manifest& manifest) {
  for (const manifest_entry& entry : manifest.entries)
    for (const std::string& line : {entry.name, entry.second})
      if (!line.empty() && line.back() == '\r') return false;
  return manifest.entries.empty() || !has_byte_order_mark(manifest.entries[0].name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  for (manifest_kind kind : {manifest_kind::pair_list, manifest_kind::name_list, manifest_kind::flag}) {
    parsed_manifest manifest = parse_manifest(kind, body, "metrics");
    manifest_counts(kind, body);
    for (const manifest_entry& entry : manifest.entries) {
      FUZZ_CHECK(entry.name.find('\n') == std::string::npos);
      FUZZ_CHECK(entry.second.find('\n') == std::string::npos);
      for (const std::string& name : {entry.name, entry.second}) {
        std::string shown = show_name(name);
        FUZZ_CHECK(!holds_control_byte(shown));
        FUZZ_CHECK(shown.size() <= kShownNameBytes + 3);
      }
    }
    for (const std::string& warning : manifest.warnings)
      FUZZ_CHECK(!holds_control_byte(warning));
    if (kind == manifest_kind::flag) {
      FUZZ_CHECK(manifest.entries.size() <= 1);
      continue;
    }
    if (!can_round_trip(manifest)) continue;
    parsed_manifest again = parse_manifest(kind, format_manifest(kind, manifest.entries), "metrics");
    FUZZ_CHECK(again.entries.size() == manifest.entries.size());
    for (size_t i = 0; i < again.entries.size(); ++i) {
      FUZZ_CHECK(again.entries[i].name == manifest.entries[i].name);
      FUZZ_CHECK(again.entries[i].second == manifest.entries[i].second);
    }
  }
  return 0;
}
