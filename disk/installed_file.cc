#include "installed_file.h"

#include <vector>

#include "content_hash.h"
#include "platform.h"

file_state check_installed_file(std::string path, std::string sha256, long long size) {
  result<file_ptr> opened = open_for_reading(path);
  if (!opened.ok()) return file_state::missing;
  file_ptr file = std::move(opened.value);
  content_hasher hasher = start_hash();
  // Large pieces keep the read at disk speed; one piece is all it holds.
  std::vector<char> buffer(1024 * 1024);
  long long total = 0;
  size_t got = 0;
  while ((got = fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    total += static_cast<long long>(got);
    if (total > size) return file_state::other_size;
    add_to_hash(hasher, buffer.data(), got);
  }
  if (ferror(file.get())) return file_state::missing;
  if (total != size) return file_state::other_size;
  // A hash the system could not finish proves nothing: the file is fetched
  // again, and the fetch's own check decides.
  result<std::string> found = finish_hash(hasher);
  if (!found.ok()) return file_state::other_content;
  return found.value == sha256 ? file_state::whole : file_state::other_content;
}

held_copy check_held_copy(std::string path, std::string sha256, long long size,
                          std::vector<std::string> bases) {
  held_copy held;
  if (bases.empty()) {
    held.state = check_installed_file(path, sha256, size);
    return held;
  }
  result<file_hash> found = hash_file(path);
  if (!found.ok()) return held;
  if (found.value.size != size) held.state = file_state::other_size;
  else held.state = found.value.sha256 == sha256 ? file_state::whole : file_state::other_content;
  if (held.state == file_state::whole) return held;
  for (size_t i = 0; i < bases.size(); ++i)
    if (bases[i] == found.value.sha256) held.base = static_cast<int>(i);
  return held;
}
