#include "version_records.h"

#include <filesystem>

#include "layout.h"
#include "replace_file.h"
#include "server_tree.h"
#include "signing.h"

namespace {

// "1 index", "2 indexes".
std::string count_records(size_t count, const record_plan& plan) {
  return std::to_string(count) + " " + (count == 1 ? plan.noun : plan.nouns);
}

// The signatures of the plan's pending records, in their order, signed under
// the names their files have. Adds to `*run` a scratch folder left behind and
// why the signing failed.
text_signatures sign_records(const record_plan& plan, std::string secret_key, index_run* run) {
  std::vector<text_to_sign> texts;
  for (const pending_record& record : plan.pending)
    texts.push_back({std::filesystem::path(record.file).filename().string(), record.text});
  text_signatures made = sign_texts(secret_key, texts);
  if (!made.leftover.empty()) run->problems.push_back(made.leftover);
  if (!made.ok)
    run->problems.push_back(made.error + "; no " + plan.noun + " or signature was written");
  return made;
}

}  // namespace

index_run place_records(record_plan plan, std::string secret_key) {
  index_run run;
  run.problems = plan.problems;
  bool signing = !secret_key.empty();
  text_signatures signatures;
  if (signing && !plan.pending.empty()) {
    signatures = sign_records(plan, secret_key, &run);
    if (!signatures.ok) return run;
  }
  size_t written = 0, signed_ones = 0;
  for (size_t i = 0; i < plan.pending.size(); ++i) {
    const pending_record& record = plan.pending[i];
    // The record goes in before its signature: an updater without the key
    // uses it at once, and one with the key refuses the version until both
    // are there, as it did before.
    if (record.is_new) {
      std::string why = replace_file_text(record.file, record.text, kPublishedFileMode);
      if (!why.empty()) {
        run.problems.push_back(record.file + ": " + why);
        continue;
      }
      ++written;
      run.done.push_back(record.file + ": " + record.written);
    }
    if (!signing) continue;
    std::string signature_file = get_signature_beside(record.file);
    std::string why =
        replace_file_text(signature_file, signatures.signatures[i], kPublishedFileMode);
    if (!why.empty()) {
      run.problems.push_back(signature_file + ": " + why);
      continue;
    }
    ++signed_ones;
    run.done.push_back(signature_file + ": signed");
  }
  run.summary = count_records(written, plan) + " written, " +
                (signing ? std::to_string(signed_ones) + " signed, " : "") +
                std::to_string(plan.there_before) + " there before";
  return run;
}
