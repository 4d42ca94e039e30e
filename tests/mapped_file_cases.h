// Files of several sizes and names, written through the platform layer and
// mapped back, shared by the native test suite and the Windows check program
// so that both halves of mapped_file answer the same table.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mapped_file.h"
#include "platform.h"

struct mapped_file_case {
  std::string name;
  std::string content;
};

// `size` bytes of every value, zeros among them, in no simple repetition.
inline std::string make_patterned_bytes(size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 23);
  }
  return bytes;
}

// The files each half of mapped_file must map back byte for byte.
inline std::vector<mapped_file_case> get_mapped_file_cases() {
  return {
      {"empty.bin", ""},
      {"one byte.bin", "x"},
      // A page and a bit, and more than Windows' 64 KiB granularity of views.
      {"page and a bit.bin", make_patterned_bytes(4096 + 17)},
      {"several views.bin", make_patterned_bytes(3 * 65536 + 5)},
      // A UTF-8 name, which Windows must open by its wide form.
      {"Canci\xc3\xb3n \xc3\xbc.bin", make_patterned_bytes(1000)},
  };
}

// Writes `file` into `folder` through the platform layer, maps it, and
// compares the view (and one moved on from it) with what was written.
// Returns what went wrong, naming the case; empty when all matches.
inline std::string check_mapped_file_case(std::string folder, const mapped_file_case& file) {
  std::string path = folder + "/" + file.name;
  result<file_ptr> opened = open_for_writing(path, false);
  if (!opened.ok()) return file.name + ": cannot write it: " + opened.error;
  file_ptr out = std::move(opened.value);
  size_t written = std::fwrite(file.content.data(), 1, file.content.size(), out.get());
  if (written != file.content.size() || std::fclose(out.release()) != 0)
    return file.name + ": cannot write it";
  result<mapped_file> mapped = map_file(path);
  if (!mapped.ok()) return file.name + ": " + mapped.error;
  mapped_file view = std::move(mapped.value);
  if (mapped.value.size() != 0 || mapped.value.data() != nullptr)
    return file.name + ": a map moved away still holds a view";
  if (view.size() != file.content.size())
    return file.name + ": mapped " + std::to_string(view.size()) + " bytes, not " +
           std::to_string(file.content.size());
  if (view.bytes() != file.content) return file.name + ": the view holds other bytes";
  if (file.content.empty() && view.data() != nullptr) return file.name + ": an empty view has data";
  return "";
}

// Maps what is no regular file: a missing file and a folder. Returns what
// went wrong; empty when each fails with a reason.
inline std::string check_unmappable(std::string folder) {
  std::string error = make_folder(folder + "/a folder");
  if (!error.empty()) return error;
  for (std::string name : {"missing.bin", "a folder"}) {
    result<mapped_file> mapped = map_file(folder + "/" + name);
    if (mapped.ok()) return name + ": mapped though it is no file";
    if (mapped.error.empty()) return name + ": failed without a reason";
  }
  return "";
}
