/*
 * Asks statvfs about the file system holding `path`, or about the current folder when `path` is
 * empty.
 */
#include "disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform.h"

result<long long> get_free_bytes(std::string path) {
  struct statvfs status {};
  if (statvfs(path.empty() ? "." : path.c_str(), &status) != 0)
    return fail("cannot tell the free space of " + path + ": " + describe_file_error(errno));
  // statvfs counts f_bavail in units of f_frsize.
  return static_cast<long long>(status.f_bavail) * static_cast<long long>(status.f_frsize);
}
