// How much room the file system holding a folder has left for this program.
// disk_space-posix.cc and disk_space-win32.cc implement what differs.
#pragma once

#include <string>

#include "result.h"

// The bytes that this program may still write on the file system holding
// the folder `path` (the room left to an unprivileged user, quotas
// included where the system counts them), or why the system would not say.
result<long long> get_free_bytes(std::string path);
