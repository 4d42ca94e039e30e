// The publisher's calls on the system, each in the one result form: files and
// folders, walks below a folder, scratch folders, and the reason text of a
// failed system call. A std::filesystem error or an errno becomes the
// system's reason text here, at the call that meets it, and goes no further.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "result.h"

// The system's reason for the error number `number` that a call returned
// (posix_spawn's kind), or "" for 0.
std::string describe_error_number(int number);

// The system's reason for the failure of the call just made, from errno.
std::string describe_last_error();

// What is at `path`, following a link to what it leads to; nothing there is
// file_type::not_found. Fails with the system's reason when that cannot be told.
result<std::filesystem::file_status> read_status(std::string path);

// Whether anything is at `path`, without following a link there. Fails with
// "cannot be read: " and the system's reason when that cannot be told.
result<bool> look_for_path(std::string path);

// Whether `path` is a folder or a link to one. Fails with the system's reason
// when that cannot be told, a path or link that leads nowhere included.
result<bool> is_folder(std::string path);

// The whole content of the file `path`; fails saying "cannot be read".
result<std::string> read_whole_file(std::string path);

// The size in bytes of the file `path`; fails with the system's reason.
result<long long> read_file_size(std::string path);

// Makes the folder `path` and every missing folder above it. Returns the
// system's reason for a failure, empty on success (also when it was there).
[[nodiscard]] std::string make_folders(std::string path);

// make_folders for the folder that is to hold the file `path`. Returns
// "FOLDER: why" for a failure, empty on success.
[[nodiscard]] std::string make_parent_folders(std::string path);

// Sets the permission bits of `path` (of what a link leads to) to `mode`.
// Returns the system's reason for a failure, empty on success.
[[nodiscard]] std::string set_mode(std::string path, int mode);

// Copies the file `from` to `to`, where nothing may be yet. Returns the
// system's reason for a failure, empty on success.
[[nodiscard]] std::string copy_new_file(std::string from, std::string to);

// Renames `from` to `to`. Returns the system's reason for a failure, empty on
// success.
[[nodiscard]] std::string rename_path(std::string from, std::string to);

// Removes `path`, made by this tool, with everything below it. Returns "PATH:
// cannot be removed: why", empty on success or when nothing was there.
[[nodiscard]] std::string remove_made(std::string path);

// Makes a new folder whose path is `pattern` with its last six characters,
// "XXXXXX", replaced to make it unique. Fails with the system's reason.
result<std::string> make_unique_folder(std::string pattern);

// A folder of this tool's own outside the trees it works on, removed with all
// it holds when it goes; remove() removes it earlier and says how that went.
// Moving one hands the folder over.
struct scratch_folder {
  std::string path;  // empty: none, or removed already

  scratch_folder() = default;
  scratch_folder(scratch_folder&& other) noexcept;
  scratch_folder& operator=(scratch_folder&& other) = delete;
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  ~scratch_folder();

  // Removes the folder now. Returns "PATH: cannot be removed: why", or "".
  [[nodiscard]] std::string remove();
};

// Makes a scratch folder named `name`-XXXXXX in the system's temporary folder.
// `purpose` ("for signing"; empty: none) goes into the reason it fails with.
result<scratch_folder> make_scratch_folder(std::string name, std::string purpose);

// One path found by walk_below.
struct walked_path {
  std::string path;      // the walked folder's path with the names below it
  std::string name;      // its last name
  std::string relative;  // below the walked folder, with "/"
  int depth = 0;         // 0: right in the walked folder
  // What the path itself is, a link being a link; or the system's reason why
  // that cannot be told.
  result<std::filesystem::file_type> own_type = std::filesystem::file_type::none;
};

// What walk_below does after visiting a path.
enum class walk_step {
  go_on,       // on to the next path, into the path first when it is a folder
  skip_below,  // on to the next path, leaving what lies below this one
  stop,        // no further
};

// Visits every path below `folder`, at every depth, in the order the system
// lists them, as `visit` directs; a link to a folder is not entered. Returns
// the system's reason when `folder` or a folder below it cannot be read,
// empty when the walk ended or `visit` stopped it.
[[nodiscard]] std::string walk_below(std::string folder,
                                     std::function<walk_step(const walked_path&)> visit);
