// Local paths and names as a manifest may give them: a path judged safe,
// joined under the updater's folder, stays inside the installation and holds
// only names every platform can store.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "local_path.h"
#include "fuzz_check.h"
#include "native_path.h"

namespace {

const char kInstallation[] = "/installation";
const char kUpdaterFolder[] = "/installation/Updater";

// `path`'s components with "." dropped and each ".." taking away the one
// before it, the way the file system resolves them.
std::vector<std::string> resolve(const std::string& path) {
  std::vector<std::string> resolved;
  for (const std::string& component : split_path_components(path)) {
    if (component == ".") continue;
    if (component == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(component);
  }
  return resolved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  is_valid_utf8(text);
  choose_name_encoding(text);
  if (check_plain_name(text).empty())
    FUZZ_CHECK(!text.empty() && text != "." && text != ".." && !has_control_character(text) &&
               text.find_first_of("/\\:") == std::string::npos);
  if (check_storable_name(text).empty()) {
    FUZZ_CHECK(text.find_first_of("<>:\"|?*/\\") == std::string::npos);
    FUZZ_CHECK(!text.empty() && text.back() != '.' && text.back() != ' ');
  }

  result<std::string> mapped = map_local_path(text);
  if (!mapped.ok()) {
    FUZZ_CHECK(!mapped.error.empty());
    return 0;
  }
  const std::string& local = mapped.value;
  FUZZ_CHECK(!local.empty() && local[0] != '/');
  FUZZ_CHECK(local.find('\\') == std::string::npos);
  std::vector<std::string> components = split_path_components(local);
  FUZZ_CHECK(!components.empty());
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    FUZZ_CHECK(component != ".");
    // Only the first component may climb, to the installation's root.
    if (component == "..") {
      FUZZ_CHECK(i == 0 && components.size() > 1);
      continue;
    }
    FUZZ_CHECK(check_storable_name(component).empty());
    FUZZ_CHECK(component.size() <= kLongestName);
  }
  std::vector<std::string> installation = resolve(kInstallation);
  std::vector<std::string> resolved = resolve(join_path(kUpdaterFolder, local));
  FUZZ_CHECK(resolved.size() > installation.size());
  for (size_t i = 0; i < installation.size(); ++i) FUZZ_CHECK(resolved[i] == installation[i]);
  return 0;
}
