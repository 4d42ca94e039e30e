// What the POSIX and Win32 halves of platform.h share, written once: the
// owner of a C run-time descriptor, a stream over one, and undoing a file
// just made. For the operating-system layer's own files only.
#pragma once

#include <string>

#include "platform.h"
#include "result.h"

// An open C run-time descriptor (on Windows, with the handle under it),
// closed when this goes unless handed on with release. Closing here only
// lets go: nothing that matters was written through it.
struct fd_owner {
  explicit fd_owner(int fd) : fd(fd) {}
  fd_owner(const fd_owner&) = delete;
  fd_owner& operator=(const fd_owner&) = delete;
  ~fd_owner();
  int release();
  int fd;
};

// A stream over `fd` in the C library's `mode`, which owns `fd` from now on;
// fails with the C library's reason, `fd` closed.
result<file_ptr> open_stream(int fd, const char* mode);

// `error` about the file `path` just made, and why it is still there when it
// cannot be removed again.
std::string undo_creation(std::string path, std::string error);
