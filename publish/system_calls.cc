/*
 * Wraps std::filesystem, mkdtemp and strerror so that each call either returns a result that fails
 * with reason text or returns a string that is empty on success. Each filesystem call uses its
 * std::error_code overload, so a system failure comes back as text rather than as an exception.
 * scratch_folder ties a mkdtemp folder to one owner: a move hands the path over and leaves the
 * source empty, and whichever of remove() or the destructor first meets a non-empty path removes
 * the tree. walk_below turns a recursive directory iterator into visits that the caller steers.
 */
#include "system_calls.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// mkdtemp on `*pattern`, which it leaves naming the folder it made or the one
// it tried last. Returns the system's reason for a failure, or "".
[[nodiscard]] std::string run_mkdtemp(std::string* pattern) {
  // mkdtemp rewrites the trailing XXXXXX inside the string's own buffer, so the caller's string
  // ends up naming the folder. std::string keeps that buffer contiguous and terminated.
  return mkdtemp(&(*pattern)[0]) ? "" : describe_last_error();
}

}  // namespace

// 0 means no error, so it maps to "", which callers read as success.
std::string describe_error_number(int number) { return number == 0 ? "" : std::strerror(number); }

std::string describe_last_error() { return std::strerror(errno); }

result<fs::file_status> read_status(std::string path) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  // Absence comes with an error code too; only other errors leave it unknown.
  if (!fs::status_known(status)) return fail(error.message());
  return status;
}

result<bool> look_for_path(std::string path) {
  std::error_code error;
  // symlink_status looks at a link itself, so a dangling link counts as present. Only a status
  // that cannot be told fails, so an unreadable path is never taken for an absent one.
  fs::file_status status = fs::symlink_status(path, error);
  if (!fs::status_known(status)) return fail("cannot be read: " + error.message());
  return fs::exists(status);
}

result<bool> is_folder(std::string path) {
  std::error_code error;
  // is_directory follows links, and a link that leads nowhere sets error, so it fails rather than
  // answering false.
  bool folder = fs::is_directory(path, error);
  if (error) return fail(error.message());
  return folder;
}

result<std::string> read_whole_file(std::string path) {
  // Binary mode keeps NUL bytes and \r\n as they are. An empty file inserts nothing, which marks
  // only `content` as failed, so it returns "" as a success; only a bad `in` after reading fails.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read");
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fail("cannot be read");
  return content.str();
}

result<long long> read_file_size(std::string path) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(path, error);
  if (error) return fail(error.message());
  return static_cast<long long>(size);
}

std::string make_folders(std::string path) {
  std::error_code error;
  fs::create_directories(path, error);
  return error ? error.message() : "";
}

std::string make_parent_folders(std::string path) {
  // The parent is taken from the text alone: for "a/b/f.txt" it is "a/b", and a failure names that
  // folder, not the file.
  std::string parent = fs::path(path).parent_path().string();
  std::string why = make_folders(parent);
  return why.empty() ? "" : parent + ": " + why;
}

std::string set_mode(std::string path, int mode) {
  std::error_code error;
  fs::permissions(path, static_cast<fs::perms>(mode), error);
  return error ? error.message() : "";
}

std::string copy_new_file(std::string from, std::string to) {
  std::error_code error;
  // copy_file without options refuses an existing target by setting error. A false without an
  // error gets its own text, so "" only ever means the copy was made.
  bool copied = fs::copy_file(from, to, error);
  if (error) return error.message();
  return copied ? "" : "the copy failed";
}

std::string rename_path(std::string from, std::string to) {
  std::error_code error;
  fs::rename(from, to, error);
  return error ? error.message() : "";
}

std::string remove_made(std::string path) {
  std::error_code error;
  // remove_all on a missing path removes nothing and sets no error, so a path already gone returns
  // "".
  fs::remove_all(path, error);
  return error ? path + ": cannot be removed: " + error.message() : "";
}

result<std::string> make_unique_folder(std::string pattern) {
  std::string why = run_mkdtemp(&pattern);
  if (!why.empty()) return fail(why);
  return pattern;
}

// The source is left with an empty path, so its destructor removes nothing and the folder goes
// only once, with its new owner.
scratch_folder::scratch_folder(scratch_folder&& other) noexcept
    : path(std::exchange(other.path, std::string())) {}

scratch_folder::~scratch_folder() {
  // Only an early return leaves it here, with a failure of its own already to
  // report; a second one would hide it.
  if (!path.empty()) static_cast<void>(remove_made(path));
}

std::string scratch_folder::remove() {
  // Emptying path before removing makes a second call, and the destructor, do nothing, even when
  // this removal failed.
  std::string removing = std::exchange(path, std::string());
  return removing.empty() ? "" : remove_made(removing);
}

result<scratch_folder> make_scratch_folder(std::string name, std::string purpose) {
  std::string told = purpose.empty() ? "" : " " + purpose;
  std::error_code error;
  // On POSIX systems this comes from TMPDIR when it is set; when that names no folder, this fails
  // before any folder is made.
  fs::path base = fs::temp_directory_path(error);
  if (error) return fail("no temporary folder" + told + ": " + error.message());
  // For name "x" this is BASE/x-XXXXXX, and the six X are what mkdtemp replaces.
  std::string pattern = (base / (name + "-XXXXXX")).string();
  std::string why = run_mkdtemp(&pattern);
  if (!why.empty()) return fail(pattern + ": cannot be made" + told + ": " + why);
  scratch_folder made;
  made.path = pattern;
  return made;
}

std::string walk_below(std::string folder, std::function<walk_step(const walked_path&)> visit) {
  std::error_code error;
  // Without options the iterator does not descend through links to folders. increment(error) ends
  // the loop on the first folder that cannot be read, and that reason is returned after the loop.
  fs::recursive_directory_iterator walk(folder, error), end;
  for (; !error && walk != end; walk.increment(error)) {
    walked_path found;
    found.path = walk->path().string();
    found.name = walk->path().filename().string();
    // generic_string gives paths like "sub/b.txt" whatever the platform's separator.
    found.relative = walk->path().lexically_relative(folder).generic_string();
    found.depth = walk.depth();
    std::error_code type_error;
    // From what the listing said where it could, as a link's own type.
    fs::file_type type = walk->symlink_status(type_error).type();
    if (type_error)
      found.own_type = fail(type_error.message());
    else
      found.own_type = type;
    walk_step step = visit(found);
    // A stop counts as success: the walk returns "" although paths remain.
    if (step == walk_step::stop) return "";
    // Only the folder just visited is left unentered; the walk goes on with the paths beside it.
    if (step == walk_step::skip_below) walk.disable_recursion_pending();
  }
  return error ? error.message() : "";
}
