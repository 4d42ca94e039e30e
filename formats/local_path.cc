#include "local_path.h"

#include <cstring>
#include <vector>

#include "diagnostics.h"
#include "temp_names.h"

// File systems hold names of up to 255 bytes (255 UTF-16 units on Windows,
// never fewer than the UTF-8 bytes); the temporary beside a file needs room
// for its longer name too.
const size_t kLongestName = 255 - kTempNameExtraBytes;

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

result<std::string> map_local_path(std::string installation_path) {
  if (installation_path.empty()) return fail("the path is empty");
  if (has_control_character(installation_path)) return fail("the path holds a control character");
  if (is_separator(installation_path[0])) return fail("the path is absolute");
  if (installation_path.find(':') != std::string::npos)
    return fail("the path holds a drive letter or a colon");
  // The updater's folder is one level below the installation's root, so the
  // path may climb one level and no more. A name followed by ".." cancels out
  // here, so no folder on the way to the file is ever made for nothing.
  std::vector<std::string> components;
  std::string component;
  for (size_t i = 0; i <= installation_path.size(); ++i) {
    if (i < installation_path.size() && !is_separator(installation_path[i])) {
      component += installation_path[i];
      continue;
    }
    if (component == "..") {
      if (!components.empty() && components.back() != "..") {
        components.pop_back();
      } else if (components.empty()) {
        components.push_back(component);
      } else {
        return fail("the path leads outside the installation");
      }
    } else if (!component.empty() && component != ".") {
      std::string why = check_storable_name(component);
      if (why.empty() && component.size() > kLongestName)
        why = "the name is longer than " + std::to_string(kLongestName) + " bytes";
      if (!why.empty()) return fail("\"" + show_name(component) + "\": " + why);
      components.push_back(component);
    }
    component.clear();
  }
  if (components.empty() || components.back() == ".." || is_separator(installation_path.back()))
    return fail("the path names no file");
  std::string path;
  for (const std::string& part : components) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

std::string check_path_length(std::string folder, std::string relative, size_t longest_path) {
  size_t length = folder.size() + 1 + relative.size() + kTempNameExtraBytes;
  if (length <= longest_path) return "";
  return "the path is longer than the " + std::to_string(longest_path) +
         " bytes the system allows here";
}

std::string join_path(std::string folder, std::string relative) {
  if (folder.empty() || folder == ".") return relative;
  if (folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
}
