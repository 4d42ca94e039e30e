// Test helper for Windows: opens a file the way a running game holds its own
// executable (shared with nobody), prints "holding" and keeps it open for the
// given number of seconds.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <memory>

namespace {

struct handle_closer {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using handle_ptr = std::unique_ptr<void, handle_closer>;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold-file PATH SECONDS\n");
    return 2;
  }
  HANDLE opened = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold-file: cannot open the file (error %lu)\n", GetLastError());
    return 1;
  }
  handle_ptr file(opened);
  // The test waits for this line before it tries the file.
  if (std::printf("holding\n") < 0 || std::fflush(stdout) != 0) return 1;
  Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10) * 1000));
  return 0;
}
