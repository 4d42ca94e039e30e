#include "running_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

struct running_program {
  std::string path;
  file_identity identity;
};

running_program noted;

}  // namespace

const bool kRunningProgramIsLocked = false;

file_identity get_file_identity(std::string path) {
  file_identity identity;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return identity;
  identity.known = true;
  identity.volume = static_cast<unsigned long long>(status.st_dev);
  identity.file = static_cast<unsigned long long>(status.st_ino);
  return identity;
}

void note_running_program() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return;
  noted.path.assign(buffer.data(), static_cast<size_t>(length));
  noted.identity = get_file_identity(noted.path);
}

std::string get_running_program_path() { return noted.path; }

bool is_running_program(std::string path) {
  return is_same_file(get_file_identity(path), noted.identity);
}

bool was_running_program_replaced() {
  if (!noted.identity.known) return false;
  return !is_same_file(get_file_identity(noted.path), noted.identity);
}

std::string copy_permissions(std::string model, std::string target) {
  struct stat status {};
  if (stat(model.c_str(), &status) != 0) return std::strerror(errno);
  if (chmod(target.c_str(), status.st_mode & 07777) != 0) return std::strerror(errno);
  return "";
}
