// The transfers the updater makes, on top of remote/: single fetches, and
// the steps of a run on one pool of connections with texts fetched ahead.
#pragma once

#include <string>

#include "fetch_types.h"

// Fetches `url` into memory; bodies over the text limit fail.
fetch_result get_txt_content(std::string url, transfer_settings settings);

// Fetches `url` into the file `path` in one request; `path` is left exactly as
// it was unless the answer arrived.
fetch_result get_file(std::string url, std::string path, transfer_settings settings);

// Steps on one pool of connections with `settings`, kept open for the whole
// run.
remote_steps make_remote_steps(transfer_settings settings);
