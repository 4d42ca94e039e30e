// Turning the installation's paths into the platform's, and refusing any path
// that would lead outside the installation.
#pragma once

#include <string>

#include "result.h"
#include "windows_name.h"

// Maps a path written the installation's way (relative to the updater's
// folder, "\\" or "/" between components, ".." for the root) onto the
// platform's path, relative to the updater's folder, with every "name\\.."
// pair cancelled out; fails saying why it refuses the path. Refuses paths
// that are empty, absolute, carry a drive letter or control characters, name
// no file, climb above the installation's root, or hold a component that
// Windows cannot store (see check_storable_name), so every platform installs
// the same files. Components longer than kLongestName bytes are refused too,
// on every platform.
result<std::string> map_local_path(std::string installation_path);

// The longest file or folder name, in bytes, that map_local_path accepts.
extern const size_t kLongestName;

// Empty when the path `relative`, under the absolute folder `folder`, is
// short enough for a platform that opens paths of up to `longest_path` bytes,
// temporaries beside it included; otherwise why not.
[[nodiscard]] std::string check_path_length(std::string folder, std::string relative, size_t longest_path);

// `relative` placed under `folder` ("." stands for the working folder).
std::string join_path(std::string folder, std::string relative);
