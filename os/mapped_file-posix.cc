#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The view is flushed by whoever needs the file whole; a view let go of
// without that is of a file that is thrown away.
writable_map::~writable_map() {
  if (data_) (void)munmap(data_, size_);
}

result<writable_map> map_for_writing(FILE* file, long long size) {
  if (size < 0 || static_cast<unsigned long long>(size) > SIZE_MAX) return fail(std::strerror(EFBIG));
  int fd = fileno(file);
  if (fd < 0) return fail(std::strerror(errno));
  // Taking the blocks now makes a full disk an error here rather than a
  // signal when a page is first written.
  if (size > 0) {
    int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error == EOPNOTSUPP || error == EINVAL) {
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(std::strerror(errno));
    } else if (error != 0) {
      return fail(std::strerror(error));
    }
  }
  if (size == 0) return writable_map();
  void* view = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return fail(std::strerror(errno));
  return writable_map(static_cast<char*>(view), static_cast<size_t>(size));
}

std::string flush_map(const writable_map& view) {
  if (!view.data()) return "";
  return msync(view.data(), view.size(), MS_SYNC) == 0 ? "" : std::strerror(errno);
}

void release_pages(const writable_map& view, size_t bytes) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  bytes = std::min(bytes, view.size()) / page * page;
  // A shared file mapping keeps what was written in the file's cache, so
  // this only drops the process's hold on those pages; a failure leaves them
  // held, which costs memory and nothing else.
  if (bytes > 0) (void)madvise(view.data(), bytes, MADV_DONTNEED);
}
