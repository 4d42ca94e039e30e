// A version's index: the size and SHA-256 of every file of its folder on the
// server, manifests included, so that the updater installs only what the
// operator published. Free of I/O.
#pragma once

#include <map>
#include <string>
#include <vector>

// One file of a version's folder.
struct index_entry {
  std::string sha256;  // 64 lower-case hex digits
  long long size = 0;
  std::string path;    // below the version folder, as on the server, unescaped
};

struct version_index {
  long long hundredths = 0;
  std::map<std::string, index_entry> entries;  // by path
};

struct index_parse {
  bool ok = false;
  version_index index;
  std::string error;  // why the text is not an index
};

// The index's name, below the server base: "1.02/1.02_index.txt".
std::string get_index_path(long long hundredths);

// The signature's name beside it: "1.02/1.02_index.txt.minisig".
std::string get_signature_path(long long hundredths);

// Reads an index: "version 1.02", then "SHA256 SIZE PATH" lines, each ending
// in a line feed, no path twice.
index_parse parse_version_index(std::string text);

// The text parse_version_index reads back as `entries` for `hundredths`,
// entries in the order of their paths.
std::string format_version_index(long long hundredths, std::vector<index_entry> entries);

// The entry for `path` below the version folder, or nullptr when the index
// does not list it.
const index_entry* find_index_entry(const version_index& index, std::string path);

// A patch a version's index lists: where it lies, what it applies to.
struct listed_patch {
  index_entry entry;        // the patch file itself
  std::string base_sha256;  // the copy it remakes the file from
};

// The patches `index` lists for its file `path` (below the version folder,
// as the index lists the file), in the order of their paths.
std::vector<listed_patch> list_patches(const version_index& index, std::string path);
