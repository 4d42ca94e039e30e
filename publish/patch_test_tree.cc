/*
 * Builds the game files and published versions that the patch tests share. Each variant lays its
 * own runs over the same seeded noise, so versions differ only a little. publish_files stages
 * files in a temporary folder and publishes them as the tree's next version. list_patches and
 * sha_of read back what was published.
 */
#include "patch_test_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "content_hash.h"
#include "staging.h"
#include "temp_dir.h"

std::string make_game_bytes(size_t size, char variant) {
  std::string bytes = make_noise(size, 1);
  // Runs spread over the file, so that a patch must carry each of them.
  for (size_t run = 0; run < 4; ++run) {
    // For example, size 81920 and variant 'A' (65 % 7 = 2) put run 0 at 2 * 8192 = 16384 and run 3
    // at 8 * 8192 = 65536.
    size_t at = (run * 2 + static_cast<unsigned char>(variant) % 7) * size / 10;
    for (size_t i = 0; i < 16 && at + i < size; ++i) bytes[at + i] = variant;
  }
  return bytes;
}

std::string make_noise(size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run and every platform.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

publish_result publish_files(std::string root, std::map<std::string, std::string> files,
                             publish_options options) {
  std::string staging = make_temp_dir();
  for (const auto& [path, content] : files) write_file(staging + "/" + path, content);
  std::ostringstream plan;
  // The plan text is discarded.
  publish_result result = publish_staged(root, scan_staging(staging), options, plan);
  remove_tree(staging);
  return result;
}

std::vector<std::string> list_patches(std::string root, std::string folder) {
  std::vector<std::string> patches;
  std::istringstream files(list_files(root + "/game_data/" + folder));
  for (std::string line; std::getline(files, line);)
    if (line.rfind("patches/", 0) == 0) patches.push_back(line);
  return patches;
}

std::string sha_of(std::string content) { return compute_sha256(content).value; }
