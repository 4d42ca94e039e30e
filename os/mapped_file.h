// A file's bytes read through a read-only memory map, and a new file's
// bytes written through a writable one: large files are read and written
// where they lie, page by page as they are touched, never copied whole into
// the heap. mapped_file-posix.cc and mapped_file-win32.cc implement this
// header; paths are as in platform.h.
#pragma once

#include <cstddef>
#include <cstdio>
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

// Owns one writable view of a whole file, let go of when this goes; what was
// written reaches the file through the system's cache (flush_map hands it on
// to the file in one go).
class writable_map {
 public:
  writable_map() = default;
  writable_map(writable_map&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  writable_map& operator=(writable_map&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  writable_map(const writable_map&) = delete;
  writable_map& operator=(const writable_map&) = delete;
  ~writable_map();

  // The file's first byte; null for an empty view.
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  friend result<writable_map> map_for_writing(FILE* file, long long size);
  writable_map(char* data, size_t size) : data_(data), size_(size) {}

  char* data_ = nullptr;
  size_t size_ = 0;
};

// Sets the file open in `file`, a new temporary as create_unique_file makes
// it (open for reading too, nothing written through `file` yet), to `size`
// bytes and maps all of it for writing; on failure the system's reason (a
// full disk among them).
result<writable_map> map_for_writing(FILE* file, long long size);

// Hands every page written through `view` on to its file. Returns the
// system's reason for a failure, empty on success.
[[nodiscard]] std::string flush_map(const writable_map& view);

// Lets the system take the view's first `bytes` bytes out of this process's
// memory: what was written stays in the file's cache and is read back when
// touched again. Does nothing where the system keeps no such count (Windows
// trims a process's pages itself).
void release_pages(const writable_map& view, size_t bytes);
