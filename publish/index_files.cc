#include "index_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "layout.h"
#include "local_path.h"
#include "server_tree.h"
#include "snapshot.h"
#include "signing.h"
#include "text.h"
#include "content_hash.h"
#include "replace_file.h"
#include "system_calls.h"

namespace fs = std::filesystem;

namespace {

// The signature's name inside the version's folder.
std::string get_signature_name(long long hundredths) {
  return get_name_in_version_folder(get_signature_path(hundredths), hundredths);
}

// A temporary that replace_file_text left beside the index or its signature
// when it was stopped; the next write of either removes it.
bool is_index_temp(std::string name, long long hundredths) {
  return is_temp_name(name) && name.rfind("." + get_index_name(hundredths) + ".", 0) == 0;
}

// The index, the snapshot, their signatures and temporaries: the files
// that vouch for a version folder rather than belong to it.
bool is_version_record(std::string name, long long hundredths) {
  std::string snapshot = get_name_in_version_folder(get_snapshot_path(hundredths), hundredths);
  return name == get_index_name(hundredths) || name == get_signature_name(hundredths) ||
         is_index_temp(name, hundredths) || name == snapshot ||
         name == get_name_in_version_folder(get_snapshot_signature_path(hundredths), hundredths) ||
         (is_temp_name(name) && name.rfind("." + snapshot + ".", 0) == 0);
}

// The start of the signer's scratch folders' names, in the system's
// temporary folder.
const char kScratchName[] = "korvanth-publish";

// An index that waits to be put in place, with its signature when signing.
struct pending_index {
  long long hundredths = 0;
  std::string text;
  bool is_new = false;  // false: the index is there, only its signature is new
  size_t files = 0;
  std::string signature;
};

// Signs each pending index's text as minisign would sign the file in place,
// under the same name. Returns why not, or "". A scratch folder that cannot
// be removed after is told in `*leftover`, the signing done all the same.
[[nodiscard]] std::string sign_pending(std::string secret_key, std::vector<pending_index>* pending,
                                       std::string* leftover) {
  std::vector<text_to_sign> texts;
  for (const pending_index& index : *pending)
    texts.push_back({get_index_name(index.hundredths), index.text, ""});
  std::string why = sign_texts(secret_key, &texts, leftover);
  for (size_t i = 0; why.empty() && i < pending->size(); ++i)
    (*pending)[i].signature = texts[i].signature;
  return why;
}

// Reads the index `index_file` of version `hundredths` in `folder` for
// signing. A signature vouches for the index, so only one that is right for
// its folder is taken. Returns why not, or "".
[[nodiscard]] std::string read_index_to_sign(std::string index_file, std::string folder,
                                             long long hundredths, pending_index* index) {
  index->hundredths = hundredths;
  result<std::string> text = read_whole_file(index_file);
  if (!text.ok()) return text.error + ", so it is not signed";
  index->text = text.value;
  index_parse parsed = parse_version_index(index->text);
  if (!parsed.ok) return parsed.error + ", so it is not signed";
  if (!compare_index(parsed.index, hundredths, list_version_files(folder, hundredths)).empty())
    return "does not match its folder (see check), so it is not signed";
  return "";
}

// The index command's run through the version folders.
struct index_work {
  std::string game_data;
  std::string secret_key;  // empty: nothing is signed
  index_run run;
  std::vector<pending_index> pending;
  size_t there_before = 0;  // indexes found in place

  // `path` in the folder of version `hundredths`; the folder itself for "".
  std::string below(long long hundredths, std::string path) const {
    std::string folder = join_path(game_data, to_str(hundredths));
    return path.empty() ? folder : join_path(folder, path);
  }
};

// Adds what version `hundredths` needs, if anything, to the pending indexes:
// its index, or with a key only the signature of the index in place.
void plan_index(index_work* work, long long hundredths) {
  std::string index_file = work->below(hundredths, get_index_name(hundredths));
  result<bool> index = look_for_path(index_file);
  if (!index.ok()) {
    work->run.problems.push_back(index_file + ": " + index.error);
    return;
  }
  if (index.value) {
    ++work->there_before;
    if (work->secret_key.empty()) return;
    std::string signature_file = work->below(hundredths, get_signature_name(hundredths));
    result<bool> signature = look_for_path(signature_file);
    if (!signature.ok()) work->run.problems.push_back(signature_file + ": " + signature.error);
    if (!signature.ok() || signature.value) return;
    pending_index to_sign;
    std::string why =
        read_index_to_sign(index_file, work->below(hundredths, ""), hundredths, &to_sign);
    if (why.empty())
      work->pending.push_back(to_sign);
    else
      work->run.problems.push_back(index_file + ": " + why);
    return;
  }
  folder_listing listing = list_version_files(work->below(hundredths, ""), hundredths);
  for (const folder_problem& problem : listing.problems)
    work->run.problems.push_back(work->below(hundredths, problem.path) + ": " + problem.why);
  if (!listing.problems.empty()) {
    work->run.problems.push_back(index_file + ": not written");
    return;
  }
  pending_index to_write;
  to_write.hundredths = hundredths;
  to_write.text = format_version_index(hundredths, listing.files);
  to_write.is_new = true;
  to_write.files = listing.files.size();
  work->pending.push_back(to_write);
}

// Writes each pending index and signature in one rename, and the summary.
void put_in_place(index_work* work) {
  size_t written = 0, signed_ones = 0;
  for (const pending_index& index : work->pending) {
    // The index goes in before its signature: an updater without the key uses
    // it at once, and one with the key refuses the version until both are
    // there, as it did before.
    std::string index_file = work->below(index.hundredths, get_index_name(index.hundredths));
    if (index.is_new) {
      std::string why = replace_file_text(index_file, index.text, kPublishedFileMode);
      if (!why.empty()) {
        work->run.problems.push_back(index_file + ": " + why);
        continue;
      }
      ++written;
      work->run.done.push_back(index_file + ": written, " + count_files(index.files));
    }
    if (work->secret_key.empty()) continue;
    std::string signature_file =
        work->below(index.hundredths, get_signature_name(index.hundredths));
    std::string why = replace_file_text(signature_file, index.signature, kPublishedFileMode);
    if (!why.empty()) {
      work->run.problems.push_back(signature_file + ": " + why);
      continue;
    }
    ++signed_ones;
    work->run.done.push_back(signature_file + ": signed");
  }
  work->run.summary = std::to_string(written) + (written == 1 ? " index" : " indexes") +
                      " written, " +
                      (work->secret_key.empty() ? "" : std::to_string(signed_ones) + " signed, ") +
                      std::to_string(work->there_before) + " there before";
}

}  // namespace

std::string sign_texts(std::string secret_key, std::vector<text_to_sign>* texts,
                       std::string* leftover) {
  result<scratch_folder> scratch = make_scratch_folder(kScratchName, "for signing");
  if (!scratch.ok()) return scratch.error;
  std::string why;
  std::vector<std::string> files;
  for (const text_to_sign& text : *texts) {
    files.push_back(join_path(scratch.value.path, text.name));
    std::ofstream out(files.back(), std::ios::binary);
    out << text.text;
    out.close();
    if (!out) why = files.back() + ": cannot be written";
  }
  if (why.empty()) why = sign_files(secret_key, files);
  for (size_t i = 0; why.empty() && i < texts->size(); ++i) {
    std::string signature = get_signature_beside(files[i]);
    result<std::string> read = read_whole_file(signature);
    (*texts)[i].signature = read.value;
    if (!read.ok()) why = signature + ": " + read.error;
  }
  *leftover = scratch.value.remove();
  return why;
}

std::string get_index_name(long long hundredths) {
  return get_name_in_version_folder(get_index_path(hundredths), hundredths);
}

folder_listing list_version_files(std::string folder, long long hundredths) {
  folder_listing listing;
  std::string why = walk_below(folder, [&](const walked_path& found) {
    std::string relative = found.relative;
    result<fs::file_status> status = read_status(found.path);
    if (!found.own_type.ok() || !status.ok()) {
      std::string why = found.own_type.ok() ? status.error : found.own_type.error;
      listing.problems.push_back({relative, "cannot be read: " + why});
      return walk_step::go_on;
    }
    bool is_link = found.own_type.value == fs::file_type::symlink;
    if (fs::is_directory(status.value)) {
      // The web server may follow it, but the index would have to list
      // another folder's files as this one's.
      if (is_link)
        listing.problems.push_back({relative, "is a link to a folder; put the folder there"});
      return walk_step::go_on;
    }
    if (!fs::is_regular_file(status.value)) {
      bool leads_nowhere = is_link && !fs::exists(status.value);
      listing.problems.push_back({relative, leads_nowhere ? "is a link to nothing" : "is not a file"});
      return walk_step::go_on;
    }
    if (found.depth == 0 && is_version_record(relative, hundredths)) return walk_step::go_on;
    if (relative.find('\n') != std::string::npos) {
      listing.problems.push_back(
          {relative, "its name holds a line feed, which no index line carries"});
      return walk_step::go_on;
    }
    index_entry entry;
    entry.path = relative;
    if (!hash_file(found.path, &entry.sha256, &entry.size)) {
      listing.problems.push_back({relative, "cannot be read"});
      return walk_step::go_on;
    }
    listing.files.push_back(entry);
    return walk_step::go_on;
  });
  if (!why.empty()) listing.problems.push_back({"", "cannot be read: " + why});
  // In the order of their paths, so that reports read the same on every run.
  std::sort(listing.files.begin(), listing.files.end(),
            [](const index_entry& a, const index_entry& b) { return a.path < b.path; });
  std::sort(listing.problems.begin(), listing.problems.end(),
            [](const folder_problem& a, const folder_problem& b) { return a.path < b.path; });
  return listing;
}

std::vector<folder_problem> compare_index(version_index index, long long hundredths,
                                          folder_listing listing) {
  std::vector<folder_problem> found = listing.problems;
  if (index.hundredths != hundredths)
    found.push_back({get_index_name(hundredths),
                     "begins with \"version " + format_version(index.hundredths) +
                         "\", but it lies in the folder of version " + format_version(hundredths)});
  // A file that could not be read is there; saying it is missing would mislead.
  std::set<std::string> present;
  for (const folder_problem& problem : listing.problems) present.insert(problem.path);
  for (const index_entry& file : listing.files) {
    present.insert(file.path);
    const index_entry* listed = find_index_entry(index, file.path);
    if (!listed)
      found.push_back({file.path, "is not listed in the index, so the updater never fetches it"});
    else if (listed->size != file.size)
      found.push_back({file.path, "holds " + std::to_string(file.size) + " bytes, the index says " +
                                      std::to_string(listed->size) +
                                      ", so the updater refuses it"});
    else if (listed->sha256 != file.sha256)
      found.push_back(
          {file.path, "does not match its SHA-256 in the index, so the updater refuses it"});
  }
  for (const auto& [path, entry] : index.entries)
    if (!present.count(path)) found.push_back({path, "is listed in the index but missing"});
  return found;
}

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

index_run write_missing_indexes(std::string root, std::string secret_key) {
  index_work work;
  work.secret_key = secret_key;
  version_status current = read_current_version(root);
  if (!current.ok) {
    work.run.problems.push_back(current.error + " (start the tree with init)");
    return work.run;
  }
  version_folders folders = list_version_folders(root);
  if (!folders.error.empty()) {
    work.run.problems.push_back(folders.error);
    return work.run;
  }
  work.game_data = get_game_data_dir(root);
  for (long long v = folders.versions.empty() ? current.hundredths + 1 : folders.versions.front();
       v <= current.hundredths; ++v) {
    if (std::binary_search(folders.versions.begin(), folders.versions.end(), v))
      plan_index(&work, v);
    else
      work.run.problems.push_back(work.below(v, "") + ": is missing, so it has no index");
  }
  if (!secret_key.empty() && !work.pending.empty()) {
    std::string leftover;
    std::string why = sign_pending(secret_key, &work.pending, &leftover);
    if (!leftover.empty()) work.run.problems.push_back(leftover);
    if (!why.empty()) {
      work.run.problems.push_back(why + "; no index or signature was written");
      return work.run;
    }
  }
  put_in_place(&work);
  return work.run;
}
