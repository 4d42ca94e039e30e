/*
 * Writes and signs the indexes of version folders. write_index_into lists one folder and writes
 * its index straight away. plan_missing_indexes walks each version from the lowest present folder
 * up to the current one, and for each records a problem, a new index, or an existing index to
 * sign, writing nothing. write_missing_indexes passes that plan and the key to place_records. An
 * existing index is never rewritten, and it is signed only when it has no signature and still
 * matches its folder.
 */
#include "index_writing.h"

#include <algorithm>

#include "layout.h"
#include "local_path.h"
#include "version_index.h"
#include "version_text.h"
#include "text.h"
#include "replace_file.h"
#include "index_files.h"
#include "server_tree.h"
#include "signing.h"
#include "system_calls.h"

namespace {

// `path` in `folder`; the folder itself for "".
std::string join_below(std::string folder, std::string path) {
  // A folder problem has the path "" when it concerns the folder itself; the report then names
  // just the folder.
  return path.empty() ? folder : join_path(folder, path);
}

// The text of the index `index_file` of version `hundredths` in `folder`, for
// signing. A signature vouches for the index, so only one that is right for
// its folder is taken; fails saying why it is not signed.
result<std::string> read_index_to_sign(std::string index_file, std::string folder,
                                       long long hundredths) {
  result<std::string> text = read_whole_file(index_file);
  if (!text.ok()) return fail(text.error + ", so it is not signed");
  index_parse parsed = parse_version_index(text.value);
  if (!parsed.ok) return fail(parsed.error + ", so it is not signed");
  // The folder is listed and hashed again here, so signing an existing index reads its whole
  // folder. Any difference, including the listing's own problems, refuses the signature.
  if (!compare_index(parsed.index, hundredths, list_version_files(folder, hundredths)).empty())
    return fail("does not match its folder (see check), so it is not signed");
  return text;
}

// Adds to `plan` what version `hundredths`, whose folder is `folder`, needs,
// if anything: its index, or with `signing` only the signature of the index
// in place.
void plan_index(record_plan* plan, std::string folder, long long hundredths, bool signing) {
  std::string index_file = join_path(folder, get_index_name(hundredths));
  // Absent (ok with value false) and unreadable (not ok) differ here: only an unreadable path is a
  // problem.
  result<bool> index = look_for_path(index_file);
  if (!index.ok()) {
    plan->problems.push_back(index_file + ": " + index.error);
    return;
  }
  if (index.value) {
    // An existing index counts as there before whether or not it is signed later.
    ++plan->there_before;
    if (!signing) return;
    std::string signature_file = get_signature_beside(index_file);
    result<bool> signature = look_for_path(signature_file);
    if (!signature.ok()) plan->problems.push_back(signature_file + ": " + signature.error);
    // A signature already there, even one made with another key, is left alone; an unreadable one
    // is reported and also stops signing.
    if (!signature.ok() || signature.value) return;
    result<std::string> text = read_index_to_sign(index_file, folder, hundredths);
    // is_new false marks a signature-only record. Its text is the index as it was read, so the
    // signature covers exactly those bytes.
    if (text.ok())
      plan->pending.push_back({index_file, text.value, false, ""});
    else
      plan->problems.push_back(index_file + ": " + text.error);
    return;
  }
  // With no index yet, the folder must list with no problems: an index written past an unreadable
  // or odd file would leave that file out.
  folder_listing listing = list_version_files(folder, hundredths);
  for (const folder_problem& problem : listing.problems)
    plan->problems.push_back(join_below(folder, problem.path) + ": " + problem.why);
  // Each problem is reported under its full path, then one more line says the index was not
  // written; e.g. a dangling link gives two lines.
  if (!listing.problems.empty()) {
    plan->problems.push_back(index_file + ": not written");
    return;
  }
  plan->pending.push_back({index_file, format_version_index(hundredths, listing.files), true,
                           "written, " + count_files(listing.files.size())});
}

}  // namespace

// Unlike the planner, this stops at the first problem in path order and writes at once. Signing
// comes after the index is in place, so a failed signature leaves the index there unsigned.
std::string write_index_into(std::string folder, long long hundredths, std::string secret_key) {
  folder_listing listing = list_version_files(folder, hundredths);
  if (!listing.problems.empty())
    return join_path(folder, listing.problems[0].path) + ": " + listing.problems[0].why;
  std::string index_file = join_path(folder, get_index_name(hundredths));
  std::string why = replace_file_text(index_file, format_version_index(hundredths, listing.files),
                                      kPublishedFileMode);
  if (!why.empty()) return index_file + ": " + why;
  return secret_key.empty() ? "" : sign_files(secret_key, {index_file});
}

result<record_plan> plan_missing_indexes(std::string root, bool signing) {
  version_status current = read_current_version(root);
  if (!current.ok) return fail(current.error + " (start the tree with init)");
  version_folders folders = list_version_folders(root);
  if (!folders.error.empty()) return fail(folders.error);
  record_plan plan;
  plan.noun = "index";
  plan.nouns = "indexes";
  std::string game_data = get_game_data_dir(root);
  // folders.versions must be ascending: front() is taken as the lowest and binary_search needs
  // that order. With folders 101 and 103 and current 103, v runs 101, 102, 103, and 102 becomes a
  // missing-folder problem. With no folders, v starts past the current version and the loop adds
  // nothing.
  for (long long v = folders.versions.empty() ? current.hundredths + 1 : folders.versions.front();
       v <= current.hundredths; ++v) {
    std::string folder = join_path(game_data, to_str(v));
    if (std::binary_search(folders.versions.begin(), folders.versions.end(), v))
      plan_index(&plan, folder, v, signing);
    else
      plan.problems.push_back(folder + ": is missing, so it has no index");
  }
  return plan;
}

index_run write_missing_indexes(std::string root, std::string secret_key) {
  // Signing is planned only when a key is given.
  result<record_plan> plan = plan_missing_indexes(root, !secret_key.empty());
  // A tree that cannot be read gives one problem, nothing done and no summary.
  if (!plan.ok()) return {{}, {plan.error}, ""};
  return place_records(plan.value, secret_key);
}
