// The parts of platform.h that both platforms' C libraries do alike.
#include "platform_shared.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

fd_owner::~fd_owner() {
  if (fd >= 0) close(fd);
}

int fd_owner::release() { return std::exchange(fd, -1); }

result<file_ptr> open_stream(int fd, const char* mode) {
  fd_owner owner(fd);
  file_ptr file(fdopen(fd, mode));
  if (!file) return fail(std::strerror(errno));
  owner.release();
  return file;
}

std::string undo_creation(std::string path, std::string error) {
  std::string removal = remove_file(path);
  if (removal.empty()) return error;
  return error + "; " + path + " is left behind: " + removal;
}

std::string append_bytes(FILE* file, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // In pieces the size a transfer hands over: Windows' C library gives the
    // right reason (a full disk) only for a write that wrote nothing, and a
    // short write that gives none is tried again for the rest.
    size_t piece = std::min<size_t>(size - done, 16 * 1024);
    errno = 0;
    size_t written = fwrite(data + done, 1, piece, file);
    done += written;
    if (written == piece) continue;
    if (errno != 0) return describe_file_error(errno);
    if (written == 0) return describe_file_error(EIO);
  }
  return "";
}

std::string flush_stream(FILE* file) {
  if (fflush(file) == 0) return "";
  return describe_file_error(errno != 0 ? errno : EIO);
}

std::string close_file(file_ptr file) {
  if (fclose(file.release()) == 0) return "";
  return std::strerror(errno);
}

std::string describe_file_error(int error_number) {
  if (error_number == ENOSPC) return "the disk is full";
  if (error_number == EFBIG) return "the file is larger than the system allows here";
#if defined(EDQUOT)  // Windows' C library has no quotas to tell of
  if (error_number == EDQUOT) return "the disk quota is exceeded";
#endif
  return std::strerror(error_number);
}
