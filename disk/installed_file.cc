#include "installed_file.h"

#include <vector>

#include "content_hash.h"
#include "platform.h"

file_state check_installed_file(std::string path, std::string sha256, long long size) {
  std::string error;
  file_ptr file = open_for_reading(path, &error);
  if (!file) return file_state::missing;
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
  std::string found;
  if (!finish_hash(hasher, &found).empty()) return file_state::other_content;
  return found == sha256 ? file_state::whole : file_state::other_content;
}
