#include "running_program.h"

#include <windows.h>

#include <vector>

#include "win32_names.h"

namespace {

// The identity of the file `native` (a wide path) leads to.
file_identity identify(const std::wstring& native) {
  file_identity identity;
  // No access asked for, and every kind of sharing allowed: a file the game
  // holds open, or the running program itself, can still be identified.
  HANDLE opened = CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return identity;
  handle_ptr handle(opened);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle.get(), &information)) return identity;
  identity.known = true;
  identity.volume = information.dwVolumeSerialNumber;
  identity.file = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                  information.nFileIndexLow;
  return identity;
}

}  // namespace

const bool kRunningProgramIsLocked = true;

file_identity get_file_identity(std::string path) { return identify(to_native(path)); }

std::string read_running_program_path() {
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return "";
  std::string path = narrow_to_utf8(std::wstring(buffer.data(), length));
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string set_working_folder(std::string path) {
  return SetCurrentDirectoryW(to_native(path).c_str()) ? "" : describe_error(GetLastError());
}

std::string copy_permissions(std::string, std::string) { return ""; }
