/*
 * Asks Windows about the volume holding `path`, or about the current folder when `path` is empty.
 */
#include "disk_space.h"

#include <windows.h>

#include "win32_names.h"

result<long long> get_free_bytes(std::string path) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(to_native(path.empty() ? "." : path).c_str(), &available, nullptr, nullptr))
    return fail("cannot tell the free space of " + path + ": " + describe_error(GetLastError()));
  // This is the bytes free to this caller, not the volume's total.
  return static_cast<long long>(available.QuadPart);
}
