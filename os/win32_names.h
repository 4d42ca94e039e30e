// What the Windows half of the operating-system layer shares among its
// files: owned handles, and paths and texts in the system's wide form.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

// Owners of what the system hands out. Closing in them only lets go: what
// was written through a file is flushed and checked before.
struct handle_closer {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using handle_ptr = std::unique_ptr<void, handle_closer>;

struct local_freer {
  void operator()(wchar_t* text) const { LocalFree(text); }
};
using local_text_ptr = std::unique_ptr<wchar_t, local_freer>;

// `text` read in `code_page`. A failure gives "?", which no file name
// holds, so a path that cannot be read fails rather than losing a component.
std::wstring widen(std::string text, UINT code_page);

// `wide` as UTF-8; "?" on a failure, as in widen.
std::string narrow_to_utf8(std::wstring wide);

// `path` made absolute by GetFullPathNameW; empty when that fails.
std::wstring get_full_path(std::wstring path);

// The wide, absolute, long-path form of `path`, each component read by its
// own encoding; without an absolute form, the relative one.
std::wstring to_native(std::string path);

// The system's text for `code`, without its closing full stop and line end.
std::string describe_error(DWORD code);
