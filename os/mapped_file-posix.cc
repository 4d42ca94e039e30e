#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// An open descriptor, closed when this goes: the map outlives it.
struct fd_owner {
  explicit fd_owner(int fd) : fd(fd) {}
  fd_owner(const fd_owner&) = delete;
  fd_owner& operator=(const fd_owner&) = delete;
  ~fd_owner() { if (fd >= 0) close(fd); }
  int fd;
};

}  // namespace

// Letting go of a read-only view loses nothing, so its result says nothing.
mapped_file::~mapped_file() {
  if (data_) (void)munmap(const_cast<char*>(data_), size_);
}

result<mapped_file> map_file(std::string path) {
  // Without O_NONBLOCK, opening a pipe would wait for a writer.
  fd_owner file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) return fail(std::strerror(errno));
  struct stat info;
  if (fstat(file.fd, &info) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fail(std::strerror(EISDIR));
  // A device or a pipe has no size to map.
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  if (static_cast<uintmax_t>(info.st_size) > SIZE_MAX) return fail(std::strerror(EFBIG));
  size_t size = static_cast<size_t>(info.st_size);
  // mmap takes no empty range.
  if (size == 0) return mapped_file();
  void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (view == MAP_FAILED) return fail(std::strerror(errno));
  return mapped_file(static_cast<const char*>(view), size);
}
