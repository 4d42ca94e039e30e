#include "version_check.h"

#include "signature.h"

namespace {

version_check fail_with(std::string error) {
  version_check check;
  check.failed = true;
  check.error = error;
  return check;
}

}  // namespace

version_check check_version(long long hundredths, update_target target, std::string public_key) {
  std::string index_url = target.server_base + get_index_path(hundredths);
  std::string signature_url = target.server_base + get_signature_path(hundredths);
  bool signed_only = !public_key.empty();
  if (signed_only && target.remote.prefetch_texts)
    target.remote.prefetch_texts({index_url, signature_url});

  std::string version = "update " + format_version(hundredths);
  fetch_result index_text = target.remote.fetch_text(index_url);
  if (index_text.outcome == transfer_outcome::failed)
    return fail_with(index_url + ": " + index_text.error);
  if (index_text.outcome == transfer_outcome::absent) {
    if (signed_only)
      return fail_with(version + " has no index (" + index_url +
                       "), so nothing of it can be checked against the operator's key");
    return version_check();
  }
  if (signed_only) {
    fetch_result signature = target.remote.fetch_text(signature_url);
    if (signature.outcome == transfer_outcome::failed)
      return fail_with(signature_url + ": " + signature.error);
    if (signature.outcome == transfer_outcome::absent)
      return fail_with(version + "'s index is not signed (no " + signature_url + ")");
    std::string why =
        verify_signature(index_text.body, signature.body, parse_public_key(public_key));
    if (!why.empty())
      return fail_with(version + "'s index is not vouched for by the operator's key: " + why);
  }
  index_parse parsed = parse_version_index(index_text.body);
  if (!parsed.ok) return fail_with(version + "'s index cannot be read: " + parsed.error);
  if (parsed.index.hundredths != hundredths)
    return fail_with(version + "'s index is the index of update " +
                     format_version(parsed.index.hundredths));
  version_check check;
  check.index = std::make_shared<const version_index>(parsed.index);
  return check;
}
