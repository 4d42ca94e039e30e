#include "publishable.h"

#include <filesystem>

#include "layout.h"
#include "local_path.h"
#include "manifest.h"
#include "text.h"
#include "windows_name.h"

std::string fold_name_case(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

std::string check_publishable_name(std::string name) {
  std::string why = check_plain_name(name);
  if (!why.empty()) return why;
  for (char c : name) {
    // The updater escapes these, but a name that needs them is not worth the
    // risk of a server or proxy reading the address differently.
    if (c == '%' || c == '#' || c == '?')
      return std::string("the name holds \"") + c + "\", which is not published in addresses";
  }
  if (has_byte_order_mark(name))
    return "the name begins with a byte-order mark, which the updater drops from a manifest";
  // The updater's own rule: a name Windows cannot store or takes for a device
  // is skipped by every updater, whatever platform it runs on.
  return check_storable_name(name);
}

std::string check_publishable_local_path(std::string local_path) {
  result<std::string> mapped = map_local_path(local_path);
  if (!mapped.ok()) return mapped.error;
  for (const std::string& part : split(mapped.value, "/")) {
    if (part == "..") continue;
    std::string why = check_publishable_name(part);
    if (!why.empty()) return "\"" + part + "\": " + why;
  }
  // Lexically, so that a detour through another folder does not hide it; without
  // case, for installations on file systems that ignore it.
  auto normal = [](std::string path) {
    return fold_name_case(std::filesystem::path(path).lexically_normal().generic_string());
  };
  if (normal(mapped.value) == normal(map_local_path(kVersionRecordPath).value))
    return "it is the installed version record, which only the updater writes";
  return "";
}
