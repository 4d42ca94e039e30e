#include "replace_file.h"

#include "temp_names.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

const int kUsualFileMode = -1;

namespace {

// Removes the stale temporaries in the folder of `target` once per run, and
// with `keep` the partial downloads not in it, once per run too.
std::string remove_stale_files(const std::string& target, const std::set<std::string>* keep) {
  static std::mutex mutex;
  static std::set<std::string> temps_cleared, partials_judged;
  std::string folder = get_parent_folder(target);
  bool temps = false, partials = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    temps = temps_cleared.insert(folder).second;
    partials = keep && partials_judged.insert(folder).second;
  }
  if (!temps && !partials) return "";
  std::string failures;
  for (const std::string& name : list_folder(folder)) {
    std::string path = folder + "/" + name;
    bool stale = (temps && is_temp_name(name)) ||
                 (partials && is_partial_name(name) && keep->count(path) == 0);
    if (!stale) continue;
    std::string error = remove_file(path);
    if (!error.empty()) failures += (failures.empty() ? "" : "; ") + path + ": " + error;
  }
  if (failures.empty()) return "";
  return "cannot remove what an earlier run left unfinished: " + failures;
}

}  // namespace

std::string remove_stale_temps_beside(std::string target, const std::set<std::string>& keep) {
  return remove_stale_files(target, &keep);
}

temp_file create_temp_beside(std::string target) {
  temp_file temp;
  temp.target = target;
  remove_stale_files(target, nullptr);
  temp.file = create_unique_file(get_parent_folder(target), get_temp_prefix(target),
                                 &temp.temp_path, &temp.error);
  if (!temp.file) temp.error = "cannot write in the folder of " + target + ": " + temp.error;
  return temp;
}

std::vector<std::string> commit_temp_files(std::vector<temp_file> temps) {
  std::vector<std::string> errors(temps.size());
  for (size_t i = 0; i < temps.size(); ++i) {
    temp_file& temp = temps[i];
    std::string error = flush_to_disk(temp.file.get());
    if (fclose(temp.file.release()) != 0 && error.empty()) error = std::strerror(errno);
    if (!error.empty()) errors[i] = "cannot write " + temp.target + ": " + error;
  }
  // Every file is on disk before any name changes, so each replaced file
  // holds its whole new content; one flush of each folder then makes the
  // renames last.
  std::set<std::string> folders;
  for (size_t i = 0; i < temps.size(); ++i) {
    if (errors[i].empty()) errors[i] = replace_file(temps[i].temp_path, temps[i].target);
    if (errors[i].empty())
      folders.insert(get_parent_folder(temps[i].target));
    else
      (void)remove_file(temps[i].temp_path);  // one left behind, the next run removes
  }
  for (const std::string& folder : folders) {
    std::string error = flush_folder(folder);
    for (size_t i = 0; i < temps.size() && !error.empty(); ++i)
      if (errors[i].empty() && get_parent_folder(temps[i].target) == folder)
        errors[i] = "cannot write " + temps[i].target + ": " + error;
  }
  return errors;
}

std::string commit_temp_file(temp_file temp) {
  std::vector<temp_file> one;
  one.push_back(std::move(temp));
  return commit_temp_files(std::move(one))[0];
}

void discard_temp_file(temp_file temp) {
  temp.file.reset();
  (void)remove_file(temp.temp_path);  // one left behind, the next run removes
}

temp_file open_partial(std::string target, std::string sha256) {
  temp_file partial;
  partial.target = target;
  partial.temp_path = get_partial_path(target, sha256);
  std::string error;
  partial.file = open_for_writing(partial.temp_path, true, &error);
  if (!partial.file) partial.error = "cannot write in the folder of " + target + ": " + error;
  return partial;
}

std::string restart_partial(temp_file* partial) {
  partial->file.reset();
  std::string error;
  partial->file = open_for_writing(partial->temp_path, false, &error);
  return partial->file ? "" : error;
}

void keep_partial(temp_file partial) {
  if (!partial.file) return;
  // What is kept must be on disk before anyone relies on it after a crash;
  // a failure here only costs a later resume, which the hash checks anyway.
  (void)flush_to_disk(partial.file.get());
  partial.file.reset();
}

std::string replace_file_text(std::string target, std::string text, int mode) {
  temp_file temp = create_temp_beside(target);
  if (!temp.file) return temp.error;
  std::string error = mode == kUsualFileMode ? "" : set_file_mode(temp.file.get(), mode);
  if (error.empty() && std::fwrite(text.data(), 1, text.size(), temp.file.get()) != text.size())
    error = std::strerror(errno);
  if (!error.empty()) {
    discard_temp_file(std::move(temp));
    return "cannot write " + target + ": " + error;
  }
  return commit_temp_file(std::move(temp));
}
