/*
 * Writes files by way of a temporary beside the target, which is flushed and then renamed over it.
 * Temporaries are named "." plus the base name plus ".part-" plus six letters or digits, and the
 * first temporary made in a folder during a process removes any such names already there. A caller
 * creates a temp_file, writes to its file, then either commits or discards it; commit_temp_files
 * flushes every file before renaming any, then flushes each folder once.
 */
#include "remote/replace_file.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

// Passed as the mode to leave the temporary's mode as create_unique_file made it.
const int kUsualFileMode = -1;

namespace {

const char kTempMark[] = ".part-";
const size_t kTempSuffixBytes = 6;

}  // namespace

// The bytes a temporary adds to the base name: 1 for the leading dot, 6 for ".part-" and 6 for the
// suffix, 13 in all.
const size_t kTempNameExtraBytes = 1 + (sizeof kTempMark - 1) + kTempSuffixBytes;

namespace {

std::string parent_folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_temp_name(std::string name) {
  size_t mark = name.rfind(kTempMark);
  // For ".a.part-x1Y2z3" the size is 14 and the mark sits at 2, leaving exactly six suffix bytes;
  // a mark before index 2 would leave no base name.
  if (name.size() < kTempNameExtraBytes + 1 || name[0] != '.' || mark == std::string::npos ||
      mark < 2 || name.size() - mark - (sizeof kTempMark - 1) != kTempSuffixBytes)
    return false;
  for (size_t i = mark + sizeof kTempMark - 1; i < name.size(); ++i) {
    char c = name[i];
    bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

std::string remove_stale_temps_beside(std::string target) {
  // Shared by all threads: a folder is swept only the first time any target in it is seen, and
  // later calls return "" at once.
  static std::mutex mutex;
  static std::set<std::string> cleared;
  std::string folder = parent_folder(target);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!cleared.insert(folder).second) return "";
  }
  std::string failures;
  for (const std::string& name : list_folder(folder)) {
    if (!is_temp_name(name)) continue;
    std::string path = folder + "/" + name;
    std::string error = remove_file(path);
    // A file that cannot be removed does not stop the sweep; all such failures are joined into one
    // message.
    if (!error.empty()) failures += (failures.empty() ? "" : "; ") + path + ": " + error;
  }
  if (failures.empty()) return "";
  return "cannot remove what an earlier run left unfinished: " + failures;
}

temp_file create_temp_beside(std::string target) {
  temp_file temp;
  temp.target = target;
  // Its error is not kept, so a leftover that cannot be removed does not stop the new temporary.
  remove_stale_temps_beside(target);
  temp.file = create_unique_file(parent_folder(target), "." + base_name(target) + kTempMark,
                                 &temp.temp_path, &temp.error);
  if (!temp.file) temp.error = "cannot write in the folder of " + target + ": " + temp.error;
  return temp;
}

std::vector<std::string> commit_temp_files(std::vector<temp_file> temps) {
  std::vector<std::string> errors(temps.size());
  for (size_t i = 0; i < temps.size(); ++i) {
    temp_file& temp = temps[i];
    std::string error = flush_to_disk(temp.file.get());
    // release hands the FILE to fclose so the temp_file does not close it again; a close error
    // counts only if the flush succeeded.
    if (fclose(temp.file.release()) != 0 && error.empty()) error = std::strerror(errno);
    if (!error.empty()) errors[i] = "cannot write " + temp.target + ": " + error;
  }
  // Every file is on disk before any name changes, so each replaced file
  // holds its whole new content; one flush of each folder then makes the
  // renames last.
  std::set<std::string> folders;
  for (size_t i = 0; i < temps.size(); ++i) {
    if (errors[i].empty()) errors[i] = replace_file(temps[i].temp_path, temps[i].target);
    // A renamed target adds its folder for one later flush; a temporary that failed to write or
    // rename is removed instead.
    if (errors[i].empty())
      folders.insert(parent_folder(temps[i].target));
    else
      remove_file(temps[i].temp_path);
  }
  for (const std::string& folder : folders) flush_folder(folder);
  return errors;
}

std::string commit_temp_file(temp_file temp) {
  std::vector<temp_file> one;
  one.push_back(std::move(temp));
  // The single entry's message, "" on success.
  return commit_temp_files(std::move(one))[0];
}

void discard_temp_file(temp_file temp) {
  temp.file.reset();
  remove_file(temp.temp_path);
}

std::string replace_file_text(std::string target, std::string text, int mode) {
  temp_file temp = create_temp_beside(target);
  if (!temp.file) return temp.error;
  // The mode is set before any byte is written.
  std::string error = mode == kUsualFileMode ? "" : set_file_mode(temp.file.get(), mode);
  if (error.empty() && std::fwrite(text.data(), 1, text.size(), temp.file.get()) != text.size())
    error = std::strerror(errno);
  if (!error.empty()) {
    discard_temp_file(std::move(temp));
    return "cannot write " + target + ": " + error;
  }
  return commit_temp_file(std::move(temp));
}
