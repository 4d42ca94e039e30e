// What the tests of binary patches share: game files that change a little
// from version to version (so that a patch is small) or wholly (so that it
// is not), and versions published from them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "publish_version.h"

// `size` bytes of a stand-in game file: the same pseudo-random bytes for
// every `variant`, each variant changing a few short runs of them.
std::string make_game_bytes(size_t size, char variant);

// `size` pseudo-random bytes drawn from `seed`: nothing in them repeats.
std::string make_noise(size_t size, unsigned seed);

// Publishes the next version of `root` with `files` (content by path below
// the installation's root) through a staging folder, with `options`.
publish_result publish_files(std::string root, std::map<std::string, std::string> files,
                             publish_options options);

// The files below the folder of version `folder` (its text, e.g. "1.02")
// of `root` that lie in patches/, sorted.
std::vector<std::string> list_patches(std::string root, std::string folder);

// The SHA-256 of `content`.
std::string sha_of(std::string content);
