#include "mapped_file.h"

#include <windows.h>

#include <io.h>

#include <cstdint>

#include "win32_names.h"

// Letting go of a read-only view loses nothing, so its result says nothing.
mapped_file::~mapped_file() {
  if (data_) (void)UnmapViewOfFile(data_);
}

result<mapped_file> map_file(std::string path) {
  // No one may write to the file while it is opened here; once mapped,
  // Windows itself refuses to cut it short, and renaming or deleting it
  // (FILE_SHARE_DELETE) leaves the view as it was.
  handle_ptr file;
  HANDLE opened = CreateFileW(to_native(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return fail(describe_error(GetLastError()));
  file.reset(opened);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return fail(describe_error(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail("it is a folder");
  uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > SIZE_MAX) return fail("the file is larger than this program can map");
  // CreateFileMappingW takes no empty file.
  if (size == 0) return mapped_file();
  // The mapping and the view each keep what they need open, so both
  // handles can go once the view is made.
  handle_ptr mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return fail(describe_error(GetLastError()));
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (!view) return fail(describe_error(GetLastError()));
  return mapped_file(static_cast<const char*>(view), static_cast<size_t>(size));
}

// The view is flushed by whoever needs the file whole; a view let go of
// without that is of a file that is thrown away.
writable_map::~writable_map() {
  if (data_) (void)UnmapViewOfFile(data_);
}

result<writable_map> map_for_writing(FILE* file, long long size) {
  if (size < 0 || static_cast<unsigned long long>(size) > SIZE_MAX)
    return fail("the file is larger than this program can map");
  // The stream's own handle: a temporary shares no writing with others.
  intptr_t os_handle = _get_osfhandle(_fileno(file));
  if (os_handle == -1) return fail("the file has no handle to map");
  HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  LARGE_INTEGER end;
  end.QuadPart = size;
  if (!SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
    return fail(describe_error(GetLastError()));
  if (size == 0) return writable_map();
  handle_ptr mapping(CreateFileMappingW(handle, nullptr, PAGE_READWRITE, 0, 0, nullptr));
  if (!mapping) return fail(describe_error(GetLastError()));
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0);
  if (!view) return fail(describe_error(GetLastError()));
  return writable_map(static_cast<char*>(view), static_cast<size_t>(size));
}

std::string flush_map(const writable_map& view) {
  if (!view.data()) return "";
  return FlushViewOfFile(view.data(), 0) ? "" : describe_error(GetLastError());
}

void release_pages(const writable_map&, size_t) {}
