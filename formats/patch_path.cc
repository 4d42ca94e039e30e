/*
 * Forms and reads the path "patches/PATH.HEX.zst" of a patch. parse_patch_path accepts exactly the
 * strings get_patch_path forms, with safe path components.
 */
#include "patch_path.h"

#include <cstring>
#include <vector>

#include "text.h"

const char kPatchFolder[] = "patches";
// This is 65536 bytes.
const long long kPatchMinimumBytes = 64 * 1024;

namespace {

const char kPatchSuffix[] = ".zst";
const size_t kHashDigits = 64;

}  // namespace

std::string get_patch_path(patch_target target) {
  return std::string(kPatchFolder) + "/" + target.file_path + "." + target.base_sha256 +
         kPatchSuffix;
}

result<patch_target> parse_patch_path(std::string path) {
  const std::string folder = std::string(kPatchFolder) + "/";
  if (path.compare(0, folder.size(), folder) != 0) return fail("it is not below " + folder);
  std::string name = path.substr(folder.size());
  const size_t suffix = std::strlen(kPatchSuffix);
  // ".", the hash and the suffix, after a file's path of at least one byte.
  const size_t tail = 1 + kHashDigits + suffix;
  // The tail is 1 + 64 + 4 = 69 bytes, so a name longer than 69 leaves at least one byte of file
  // path.
  bool has_tail = name.size() > tail &&
                  name.compare(name.size() - suffix, suffix, kPatchSuffix) == 0 &&
                  name[name.size() - tail] == '.' &&
                  is_lower_hex(name.substr(name.size() - tail + 1, kHashDigits));
  if (!has_tail) return fail("it does not end in a file's path, \".\", a SHA-256 and \".zst\"");
  patch_target target;
  target.file_path = name.substr(0, name.size() - tail);
  target.base_sha256 = name.substr(name.size() - tail + 1, kHashDigits);
  // Empty, "." or ".." components are refused so that the file path stays inside the version
  // folder.
  std::vector<std::string> components = split(target.file_path, "/");
  for (const std::string& component : components)
    if (component.empty() || component == "." || component == "..")
      return fail("its file's path has an empty, \".\" or \"..\" component");
  // A file below "patches/" itself is refused, so a patch is never made for another patch.
  if (components[0] == kPatchFolder) return fail("its file would be below patches/ itself");
  return target;
}
