#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <utility>

#include "platform_shared.h"

namespace {

// Closes a folder opened for listing.
struct folder_closer {
  void operator()(DIR* folder) const { closedir(folder); }
};
using folder_ptr = std::unique_ptr<DIR, folder_closer>;

std::string describe_errno() { return std::strerror(errno); }

// Read once: while the mask is changed to read it, a file another thread
// creates gets no mask at all.
mode_t default_file_mode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

void (*interrupt_callback)() = nullptr;

extern "C" void note_signal(int) {
  if (interrupt_callback) interrupt_callback();
}

const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};  // SIGHUP: the terminal closed
const size_t kInterruptSignalCount = sizeof kInterruptSignals / sizeof kInterruptSignals[0];

// The actions the interrupt signals had before catch_interrupts, put back
// when this goes. A signal whose action could not be changed has none kept.
struct saved_signal_actions {
  saved_signal_actions() = default;
  saved_signal_actions(const saved_signal_actions&) = delete;
  saved_signal_actions& operator=(const saved_signal_actions&) = delete;
  ~saved_signal_actions() {
    for (size_t i = 0; i < kInterruptSignalCount; ++i)
      if (changed[i]) sigaction(kInterruptSignals[i], &previous[i], nullptr);
  }
  struct sigaction previous[kInterruptSignalCount] = {};
  bool changed[kInterruptSignalCount] = {};
};

std::unique_ptr<saved_signal_actions> saved_actions;

}  // namespace

std::string make_folder(std::string path) {
  if (mkdir(path.c_str(), 0777) == 0) return "";
  int error = errno;
  struct stat info;
  if (error == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "";
  return "cannot create the folder " + path + ": " + std::strerror(error);
}

result<unique_file> create_unique_file(std::string folder, std::string prefix) {
  std::string name = (folder.empty() ? "." : folder) + "/" + prefix + "XXXXXX";
  fd_owner fd(mkstemp(&name[0]));
  if (fd.fd < 0) return fail(describe_errno());
  // mkstemp makes the file private; the finished file gets the usual mode.
  if (fchmod(fd.fd, default_file_mode()) != 0) return fail(undo_creation(name, describe_errno()));
  result<file_ptr> file = open_stream(fd.release(), "wb");
  if (!file.ok()) return fail(undo_creation(name, file.error));
  return unique_file{std::move(file.value), name};
}

result<file_ptr> open_for_writing(std::string path, bool keep_content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | (keep_content ? O_APPEND : O_TRUNC), 0666);
  if (fd < 0) return fail(describe_errno());
  return open_stream(fd, keep_content ? "ab" : "wb");
}

result<file_ptr> open_for_reading(std::string path) {
  file_ptr file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(describe_errno());
  return file;
}

std::string set_file_mode(FILE* file, int mode) {
  if (fchmod(fileno(file), static_cast<mode_t>(mode)) == 0) return "";
  return describe_errno();
}


namespace {

// Below this many files, one fsync each costs less than flushing whatever
// else the file system holds.
const size_t kFilesForOneFlush = 8;

// What `file` holds handed to the system; the system's reason when that
// fails or an earlier write did.
std::string hand_to_system(FILE* file) {
  if (fflush(file) != 0) return describe_file_error(errno);
  // A failed write drops what the stream held, so a later fflush succeeds;
  // only the stream's error mark remembers it.
  if (ferror(file)) return "an earlier write to it failed";
  return "";
}

}  // namespace

std::string flush_to_disk(FILE* file) {
  std::string error = hand_to_system(file);
  if (error.empty() && fsync(fileno(file)) != 0) error = describe_file_error(errno);
  return error;
}

std::vector<std::string> flush_files_to_disk(std::vector<FILE*> files) {
  std::vector<std::string> errors(files.size());
  if (files.size() < kFilesForOneFlush) {
    for (size_t i = 0; i < files.size(); ++i) errors[i] = flush_to_disk(files[i]);
    return errors;
  }
  for (size_t i = 0; i < files.size(); ++i) errors[i] = hand_to_system(files[i]);
#if defined(__linux__)
  // The files of each file system, by one of them; a file that cannot say
  // where it lies is flushed on its own.
  std::map<dev_t, std::vector<size_t>> by_system;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!errors[i].empty()) continue;
    struct stat status {};
    if (fstat(fileno(files[i]), &status) == 0)
      by_system[status.st_dev].push_back(i);
    else if (fsync(fileno(files[i])) != 0)
      errors[i] = describe_file_error(errno);
  }
  for (const auto& [device, members] : by_system) {
    (void)device;
    if (syncfs(fileno(files[members.front()])) == 0) continue;
    std::string reason = describe_file_error(errno);
    for (size_t i : members) errors[i] = reason;
  }
#else
  for (size_t i = 0; i < files.size(); ++i)
    if (errors[i].empty() && fsync(fileno(files[i])) != 0) errors[i] = describe_file_error(errno);
#endif
  return errors;
}

void start_writeback(FILE* file) {
  // A failed fflush leaves the stream's error mark, which flush_to_disk reports.
  if (fflush(file) != 0) return;
#if defined(__linux__)
  int started = sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
  (void)started;  // only a head start: flush_to_disk's fsync writes and reports it all
#endif
}

std::string replace_file(std::string source, std::string target) {
  if (std::rename(source.c_str(), target.c_str()) != 0)
    return "cannot replace " + target + ": " + describe_errno();
  return "";
}

void set_replace_patience(long) {}

std::string move_file(std::string source, std::string target) {
  if (std::rename(source.c_str(), target.c_str()) != 0)
    return "cannot move " + source + " to " + target + ": " + describe_errno();
  return "";
}

// A rename is only durable once the folder that holds the name is on disk too.
std::string flush_folder(std::string path) {
  fd_owner folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return describe_errno();
  // EINVAL: a file system (some network and user-space ones) with no way to
  // write a folder through; there is nothing more to do.
  if (fsync(folder.fd) != 0 && errno != EINVAL) return describe_errno();
  if (close(folder.release()) != 0) return describe_errno();
  return "";
}

std::string remove_file(std::string path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return "";
  return describe_errno();
}

void set_up_console() {}

void restore_console() {}

std::string to_console_text(std::string name) { return name; }

bool is_output_terminal() { return isatty(STDOUT_FILENO) == 1; }

void wait_for_key(std::ostream& out) {
  // Only a person at a terminal can press a key; a script must not hang.
  if (!isatty(STDIN_FILENO)) return;
  out << "Press Enter to continue . . ." << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

void catch_interrupts(void (*on_interrupt)()) {
  interrupt_callback = on_interrupt;
  // Put back first, so that caught twice the actions kept are those found before.
  saved_actions.reset();
  auto saved = std::make_unique<saved_signal_actions>();
  struct sigaction action = {};
  action.sa_handler = note_signal;
  action.sa_flags = SA_RESTART;  // a read or write under way goes on, not failing with EINTR
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kInterruptSignalCount; ++i)
    saved->changed[i] = sigaction(kInterruptSignals[i], &action, &saved->previous[i]) == 0;
  saved_actions = std::move(saved);
}

void release_interrupts() { saved_actions.reset(); }

std::vector<std::string> list_folder(std::string path) {
  std::vector<std::string> names;
  folder_ptr folder(opendir(path.c_str()));
  if (!folder) return names;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(folder.get());
    // A folder that fails half-way could not be read.
    if (!entry) return errno == 0 ? names : std::vector<std::string>();
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
}

const size_t kLongestPath = PATH_MAX - 1;

std::string get_absolute_path(std::string path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string folder(PATH_MAX, '\0');
  if (!getcwd(&folder[0], folder.size())) return path;
  folder.resize(std::strlen(folder.c_str()));
  if (path.empty() || path == ".") return folder;
  return folder + "/" + path;
}
