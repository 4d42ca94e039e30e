// The guards every add passes before anything reaches the tree: something new
// to publish, the tree's signing kept (signed versions stay signed, by the
// same key), and no top folder that is a category's folder misspelt. A
// version, once out, lands on every player's disk for good, so each refusal
// says what to do instead.
#pragma once

#include <string>
#include <vector>

#include "snapshot.h"
#include "staging.h"

// The option that publishes an unsigned version on a tree whose versions are signed.
extern const char kUnsignedOption[];

// The option that signs with a key other than the one the tree's latest signature names.
extern const char kNewKeyOption[];

// The category folder (list_category_folders) that the top folder `name` is
// probably meant to be: one from which it differs only in letter case, or by
// one letter inserted, removed, changed or swapped with its neighbour; empty
// for a category folder itself and for names not that close. Free of I/O.
std::string find_meant_folder(std::string name);

// "DIR/NAME: why" for each top folder among `folders` (paths below `dir`
// with "/", of any depth) that find_meant_folder takes for a misspelt
// category folder. Free of I/O.
std::vector<std::string> check_top_folders(std::string dir, std::vector<std::string> folders);

// How the tree's latest version folder is signed.
struct tree_signing {
  long long hundredths = -1;   // the latest version folder up to the current version; -1: none
  bool is_signed = false;      // that folder's index has a signature
  std::string signature_file;  // the signature's path, when it is signed
  std::string key_id;          // the key id it names (8 bytes); empty when it names none legibly
  std::string key_error;       // why it names none, when signed and `key_id` is empty
  std::string error;           // why the tree cannot be read for this, or ""
};

// How the latest version folder of ROOT/game_data, up to the current version
// `current`, is signed.
tree_signing read_tree_signing(std::string root, long long current);

// Empty when an add that signs with `secret_key` (empty: not at all) may
// follow `tree`; otherwise why not and what to do. An unsigned version on a
// signed tree needs `unsigned_allowed`. Free of I/O.
std::string check_signing_kept(tree_signing tree, std::string secret_key, bool unsigned_allowed);

// Empty when a version whose index `secret_key` signed, the signature naming
// `key_id`, may follow `tree`; otherwise why not and what to do. A key other
// than the tree's latest needs `new_key_allowed`. Free of I/O.
std::string check_same_key(tree_signing tree, std::string secret_key, std::string key_id,
                           bool new_key_allowed);

// One staged file at its place in the installation.
struct staged_install {
  std::string install_path;  // below the installation's root, with "/"
  std::string source;        // the staged file
  long long size = 0;
};

// The files of `scan` that `published` (an installation's snapshot) may hold
// as they are: each at an installation path it names, with the size it
// gives. Empty as soon as any file of the scan is not such a one. Free of I/O.
std::vector<staged_install> list_possibly_published(staging_scan scan, version_snapshot published);

// Empty when some file of `scan` is new or changed against `published`, the
// snapshot of version `hundredths`, the current one; otherwise why there is
// nothing to publish and what to do. Hashes only files of the right size.
[[nodiscard]] std::string check_something_new(staging_scan scan, version_snapshot published,
                                              long long hundredths);
