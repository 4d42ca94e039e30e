#include "platform.h"

#include <windows.h>


#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "native_path.h"
#include "platform_shared.h"
#include "win32_names.h"

namespace {

// Owners of what the system hands out. Closing in them only lets go: what
// was written through a file is flushed and checked before.
struct find_closer {
  void operator()(HANDLE search) const { FindClose(search); }
};
using find_ptr = std::unique_ptr<void, find_closer>;

// Gives the console back the output code page it had before set_up_console.
struct code_page_restorer {
  void operator()(UINT* code_page) const {
    SetConsoleOutputCP(*code_page);
    delete code_page;
  }
};
using saved_code_page_ptr = std::unique_ptr<UINT, code_page_restorer>;

// How long a target held open by another program (a scanner, the indexing
// service) is waited for: it is often free again a moment later.
long replace_patience_ms = 10000;

// How long the system lets a program live after its console window closed.
const DWORD kCloseGraceMs = 4500;

bool is_in_use(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED || code == ERROR_USER_MAPPED_FILE;
}

std::string make_random_suffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One for each thread: temporaries are made on the transfers' thread and
  // on the one that commits them.
  thread_local std::mt19937 generator{std::random_device{}() ^ GetCurrentProcessId() ^
                                      GetCurrentThreadId() ^
                                      static_cast<unsigned>(GetTickCount64())};
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kLetters[pick(generator)];
  return suffix;
}

// Opens `path` with CreateFileW; fails with the system's reason, and
// GetLastError still saying why.
result<handle_ptr> create_file(std::string path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE handle = CreateFileW(to_native(path).c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return handle_ptr(handle);
  DWORD code = GetLastError();
  failure failed = fail(describe_error(code));
  SetLastError(code);  // taking the text may have changed it
  return failed;
}

// A stream over `handle`, which it owns from now on; fails with the C
// library's reason, the handle closed.
result<file_ptr> open_handle_stream(handle_ptr handle, int flags, const char* mode) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
  if (fd < 0) return fail(std::strerror(errno));
  handle.release();  // the descriptor closes it from now on
  return open_stream(fd, mode);
}

// Writes out what the console's streams hold, before the console changes or
// the program may end; a console that takes no more has nowhere to say so.
void flush_console_streams() {
  int out = std::fflush(stdout), err = std::fflush(stderr);
  (void)out, (void)err;
}

saved_code_page_ptr saved_code_page;

void (*interrupt_callback)() = nullptr;
// Set once the run has written its last words; see note_console_event.
handle_ptr run_finished;

BOOL WINAPI note_console_event(DWORD event) {
  if (interrupt_callback) interrupt_callback();
  // The system ends the program as soon as this returns from these events;
  // wait for the run to remove its temporary file and write its last words.
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return TRUE;
  // Timed out or failed (the event could not be made), the wait ends alike.
  DWORD waited = WaitForSingleObject(run_finished.get(), kCloseGraceMs);
  (void)waited;
  return TRUE;
}

// note_console_event's place among the console's handlers, given up when
// this goes; only ever held by handler_registration.
struct console_handler_registration {
  ~console_handler_registration() { SetConsoleCtrlHandler(note_console_event, FALSE); }
};

std::unique_ptr<console_handler_registration> handler_registration;

}  // namespace

std::string make_folder(std::string path) {
  std::wstring native = to_native(path);
  if (CreateDirectoryW(native.c_str(), nullptr)) return "";
  DWORD code = GetLastError();
  DWORD attributes = GetFileAttributesW(native.c_str());
  if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return "";
  return "cannot create the folder " + path + ": " + describe_error(code);
}

result<unique_file> create_unique_file(std::string folder, std::string prefix) {
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = (folder.empty() ? "." : folder) + "/" + prefix + make_random_suffix();
    // Open for reading too, so that a temporary can be written through a map.
    result<handle_ptr> handle =
        create_file(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    if (!handle.ok() && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (!handle.ok()) return fail(handle.error);
    result<file_ptr> file = open_handle_stream(std::move(handle.value), _O_RDWR | _O_BINARY, "wb");
    if (!file.ok()) return fail(undo_creation(name, file.error));
    return unique_file{std::move(file.value), name};
  }
  return fail("no unused temporary name was found");
}

result<file_ptr> open_for_writing(std::string path, bool keep_content) {
  result<handle_ptr> handle = create_file(path, GENERIC_WRITE, FILE_SHARE_READ,
                                          keep_content ? OPEN_ALWAYS : CREATE_ALWAYS);
  if (!handle.ok()) return fail(handle.error);
  int flags = _O_WRONLY | _O_BINARY | (keep_content ? _O_APPEND : 0);
  return open_handle_stream(std::move(handle.value), flags, keep_content ? "ab" : "wb");
}

result<file_ptr> open_for_reading(std::string path) {
  result<handle_ptr> handle = create_file(path, GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          OPEN_EXISTING);
  if (!handle.ok()) return fail(handle.error);
  return open_handle_stream(std::move(handle.value), _O_RDONLY | _O_BINARY, "rb");
}

std::string set_file_mode(FILE*, int) { return ""; }

std::string flush_to_disk(FILE* file) {
  if (fflush(file) != 0) return describe_file_error(errno);
  // A failed write drops what the stream held, so a later fflush succeeds;
  // only the stream's error mark remembers it.
  if (ferror(file)) return "an earlier write to it failed";
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return std::strerror(errno);
  if (!FlushFileBuffers(handle)) return describe_error(GetLastError());
  return "";
}

std::vector<std::string> flush_files_to_disk(std::vector<FILE*> files) {
  // Windows has no flush of a whole volume short of administrator rights.
  std::vector<std::string> errors;
  for (FILE* file : files) errors.push_back(flush_to_disk(file));
  return errors;
}

// Windows writes back on its own; FlushFileBuffers would wait for it.
void start_writeback(FILE*) {}

namespace {

// Moves `from` to `to`, replacing it, until that succeeds, fails for another
// reason than a holder, or the patience runs out; the pause between tries
// doubles from 50 ms up to a second. Returns the last error, or
// ERROR_SUCCESS.
DWORD move_patiently(const std::wstring& from, const std::wstring& to) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(replace_patience_ms);
  auto pause = std::chrono::milliseconds(50);
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return ERROR_SUCCESS;
    DWORD code = GetLastError();
    if (!is_in_use(code) || std::chrono::steady_clock::now() + pause > deadline) return code;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

}  // namespace

void set_replace_patience(long milliseconds) { replace_patience_ms = milliseconds; }

std::string replace_file(std::string source, std::string target) {
  std::wstring to = to_native(target);
  DWORD code = move_patiently(to_native(source), to);
  if (code == ERROR_SUCCESS) return "";
  DWORD attributes = GetFileAttributesW(to.c_str());
  bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  std::string reason = describe_error(code);
  if (is_in_use(code) && !read_only)
    return "cannot replace " + target + ": " + reason +
           ". Another program is using it: close the game, then run the updater again";
  return "cannot replace " + target + ": " + reason;
}

std::string move_file(std::string source, std::string target) {
  DWORD code = move_patiently(to_native(source), to_native(target));
  if (code == ERROR_SUCCESS) return "";
  return "cannot move " + source + " to " + target + ": " + describe_error(code);
}

// MOVEFILE_WRITE_THROUGH has made the new name durable already.
std::string flush_folder(std::string) { return ""; }

std::string remove_file(std::string path) {
  if (DeleteFileW(to_native(path).c_str())) return "";
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return "";
  return describe_error(code);
}

void set_up_console() {
  UINT found = GetConsoleOutputCP();  // 0: there is no console
  if (found != 0 && found != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    saved_code_page.reset(new UINT(found));
  // Byte for byte: the same text as on every other platform. A stream left
  // in text mode only ends its lines with "\r\n".
  int out = _setmode(_fileno(stdout), _O_BINARY), err = _setmode(_fileno(stderr), _O_BINARY);
  (void)out, (void)err;
}

void restore_console() {
  flush_console_streams();
  saved_code_page.reset();
}

std::string to_console_text(std::string name) {
  if (choose_name_encoding(name) == name_encoding::utf8) return name;
  return narrow_to_utf8(widen(name, CP_ACP));
}

bool is_output_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void wait_for_key(std::ostream& out) {
  // Only a console has a key to press; a script must not hang.
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
  out.flush();
  if (std::system("PAUSE") != -1) return;
  // No command interpreter to run it: Enter does instead.
  out << "Press Enter to continue . . ." << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

void catch_interrupts(void (*on_interrupt)()) {
  interrupt_callback = on_interrupt;
  handler_registration.reset();
  // A fresh event: no handler can be waiting on the one it replaces, as a
  // closed window ends the program once its handler returns.
  run_finished.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (SetConsoleCtrlHandler(note_console_event, TRUE))
    handler_registration = std::make_unique<console_handler_registration>();
}

void release_interrupts() {
  flush_console_streams();
  // Failing, a handler waiting for a closed window only waits out its grace.
  BOOL woken = run_finished && SetEvent(run_finished.get());
  (void)woken;
  handler_registration.reset();
}

std::vector<std::string> list_folder(std::string path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE first = FindFirstFileW((to_native(path) + L"\\*").c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) return names;
  find_ptr search(first);
  do {
    std::string name = narrow_to_utf8(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search.get(), &found));
  // A folder that fails half-way could not be read.
  if (GetLastError() != ERROR_NO_MORE_FILES) return {};
  return names;
}

// With the long-path prefix, the wide calls take paths of up to 32,767
// characters; a UTF-8 byte never stands for more than one of them.
const size_t kLongestPath = 32000;

std::string get_absolute_path(std::string path) {
  std::wstring absolute = get_full_path(to_native(path.empty() ? "." : path));
  if (absolute.empty()) return path;
  return narrow_to_utf8(absolute);
}
