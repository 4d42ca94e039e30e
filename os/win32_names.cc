/*
 * Converts between UTF-8 or code-page text and Windows' wide text, and turns a '/'-separated path
 * into an absolute wide path. Each conversion asks the system for the length first, then converts
 * into a buffer of exactly that length.
 */
#include "win32_names.h"

#include <vector>

#include "native_path.h"

std::wstring widen(std::string text, UINT code_page) {
  if (text.empty()) return L"";
  int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return L"?";
  std::wstring wide(static_cast<size_t>(length), L'\0');
  int written = MultiByteToWideChar(code_page, 0, text.data(), size, &wide[0], length);
  return written == length ? wide : L"?";
}

std::string narrow_to_utf8(std::wstring wide) {
  if (wide.empty()) return "";
  int size = static_cast<int>(wide.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return "?";
  std::string text(static_cast<size_t>(length), '\0');
  int written =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &text[0], length, nullptr, nullptr);
  return written == length ? text : "?";
}

std::wstring get_full_path(std::wstring path) {
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return L"";
  // The first call's length counts the closing null, so the buffer has room for it, and written,
  // which does not count it, must be below length.
  std::wstring full(length, L'\0');
  DWORD written = GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
  // Too long now: the working folder changed between the two calls.
  if (written == 0 || written >= length) return L"";
  full.resize(written);
  return full;
}

std::wstring to_native(std::string path) {
  // A leading '/' becomes '\', rooting the path on the current drive.
  std::wstring joined = (!path.empty() && path[0] == '/') ? L"\\" : L"";
  std::vector<std::string> components = split_path_components(path);
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) joined += L'\\';
    // Each component is read as UTF-8 or in the ANSI code page, as choose_name_encoding decides
    // for it, so one path may mix both.
    bool utf8 = choose_name_encoding(components[i]) == name_encoding::utf8;
    joined += widen(components[i], utf8 ? CP_UTF8 : CP_ACP);
  }
  if (joined.empty()) joined = L".";
  std::wstring full = get_full_path(joined);
  if (full.empty()) return joined;
  return add_long_path_prefix(full);
}

std::string describe_error(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  local_text_ptr owned(buffer);
  std::string text = length ? narrow_to_utf8(std::wstring(buffer, length)) : "";
  // Example: "Access is denied.\r\n" ends as "Access is denied"; for text made only of these
  // characters, npos + 1 is 0 and the text becomes empty.
  text.erase(text.find_last_not_of("\r\n .") + 1);
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}
