// A file's bytes read through a read-only memory map: large files are read
// where they lie, page by page as they are touched, never copied whole into
// the heap. mapped_file-posix.cc and mapped_file-win32.cc implement this
// header; paths are as in platform.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

// Owns one read-only view of a whole file, let go of when this goes. A
// default-made one, and one of an empty file, is an empty view.
class mapped_file {
 public:
  mapped_file() = default;
  mapped_file(mapped_file&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  // The view this held goes with `other`.
  mapped_file& operator=(mapped_file&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;
  ~mapped_file();

  // The file's first byte; null for an empty view.
  const char* data() const { return data_; }
  // The file's size as it was when it was mapped.
  size_t size() const { return size_; }
  // The file's bytes, valid for as long as this lives.
  std::string_view bytes() const { return std::string_view(data_, size_); }

 private:
  friend result<mapped_file> map_file(std::string path);
  mapped_file(const char* data, size_t size) : data_(data), size_(size) {}

  const char* data_ = nullptr;
  size_t size_ = 0;
};

// Maps the whole regular file `path` for reading; on failure the system's
// reason. The file must keep its size while it is mapped: on POSIX, a file
// another program cuts short ends this program when its lost bytes are read
// (Windows refuses to cut short a file that is mapped).
result<mapped_file> map_file(std::string path);
