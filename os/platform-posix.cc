#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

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

}  // namespace

std::string make_folder(std::string path) {
  if (mkdir(path.c_str(), 0777) == 0) return "";
  int error = errno;
  struct stat info;
  if (error == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "";
  return "cannot create the folder " + path + ": " + std::strerror(error);
}

file_ptr create_unique_file(std::string folder, std::string prefix, std::string* path,
                            std::string* error) {
  std::string name = (folder.empty() ? "." : folder) + "/" + prefix + "XXXXXX";
  int fd = mkstemp(&name[0]);
  if (fd < 0) {
    *error = describe_errno();
    return nullptr;
  }
  // mkstemp makes the file private; the finished file gets the usual mode.
  fchmod(fd, default_file_mode());
  file_ptr file(fdopen(fd, "wb"));
  if (!file) {
    *error = describe_errno();
    close(fd);
    unlink(name.c_str());
    return nullptr;
  }
  *path = name;
  return file;
}

file_ptr open_for_writing(std::string path, bool keep_content, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | (keep_content ? O_APPEND : O_TRUNC), 0666);
  if (fd < 0) {
    *error = describe_errno();
    return nullptr;
  }
  file_ptr file(fdopen(fd, keep_content ? "ab" : "wb"));
  if (!file) {
    *error = describe_errno();
    close(fd);
  }
  return file;
}

file_ptr open_for_reading(std::string path, std::string* error) {
  file_ptr file(std::fopen(path.c_str(), "rb"));
  if (!file) *error = describe_errno();
  return file;
}

std::string set_file_mode(FILE* file, int mode) {
  if (fchmod(fileno(file), static_cast<mode_t>(mode)) == 0) return "";
  return describe_errno();
}

std::string flush_to_disk(FILE* file) {
  if (fflush(file) != 0 || fsync(fileno(file)) != 0) return describe_file_error(errno);
  return "";
}

void start_writeback(FILE* file) {
  if (fflush(file) != 0) return;
#if defined(__linux__)
  sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

std::string replace_file(std::string source, std::string target) {
  if (std::rename(source.c_str(), target.c_str()) != 0)
    return "cannot replace " + target + ": " + describe_errno();
  return "";
}

// A rename is only durable once the folder that holds the name is on disk too.
void flush_folder(std::string path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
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
  for (int signal_number : kInterruptSignals) std::signal(signal_number, note_signal);
}

void release_interrupts() {
  for (int signal_number : kInterruptSignals) std::signal(signal_number, SIG_DFL);
}

std::vector<std::string> list_folder(std::string path) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
  if (!folder) return names;
  while (dirent* entry = readdir(folder.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

std::string describe_file_error(int error_number) {
  if (error_number == ENOSPC) return "the disk is full";
  if (error_number == EFBIG) return "the file is larger than the system allows here";
  if (error_number == EDQUOT) return "the disk quota is exceeded";
  return std::strerror(error_number);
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
