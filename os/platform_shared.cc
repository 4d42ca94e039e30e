// The parts of platform.h that both platforms' C libraries do alike.
#include "platform_shared.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

fd_owner::~fd_owner() {
  if (fd >= 0) close(fd);
}

int fd_owner::release() { return std::exchange(fd, -1); }

file_ptr open_stream(int fd, const char* mode, std::string* error) {
  fd_owner owner(fd);
  file_ptr file(fdopen(fd, mode));
  if (!file) {
    *error = std::strerror(errno);
    return nullptr;
  }
  owner.release();
  return file;
}

std::string undo_creation(std::string path, std::string error) {
  std::string removal = remove_file(path);
  if (removal.empty()) return error;
  return error + "; " + path + " is left behind: " + removal;
}

std::string describe_file_error(int error_number) {
  if (error_number == ENOSPC) return "the disk is full";
  if (error_number == EFBIG) return "the file is larger than the system allows here";
#if defined(EDQUOT)  // Windows' C library has no quotas to tell of
  if (error_number == EDQUOT) return "the disk quota is exceeded";
#endif
  return std::strerror(error_number);
}
