/*
 * Answers running_program.h with POSIX calls: stat gives a file's device and inode as its
 * identity, the /proc/self/exe link gives the running program's path, and chmod copies the
 * permission bits.
 */
#include "running_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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

std::string read_running_program_path() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink neither ends the text with a null nor says it was cut short, so a length that fills
  // the whole buffer is taken as no answer.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return "";
  return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string set_working_folder(std::string path) {
  return chdir(path.c_str()) == 0 ? "" : std::strerror(errno);
}

std::string copy_permissions(std::string model, std::string target) {
  struct stat status {};
  if (stat(model.c_str(), &status) != 0) return std::strerror(errno);
  if (chmod(target.c_str(), status.st_mode & 07777) != 0) return std::strerror(errno);
  return "";
}
