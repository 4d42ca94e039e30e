// The two versions a run compares: the installed record and the server's
// current version.
#pragma once

#include <string>

#include "fetch_types.h"
#include "version_text.h"

// The installed version from the record under `work_dir`. A record holding no
// number reads as 0; a missing or unreadable one fails.
version_status get_user_version(std::string work_dir);

// True when the installed version record under `work_dir` is there to be
// read: an installation of the game.
bool has_user_version(std::string work_dir);

// Records `hundredths` ("1.10") under `work_dir`, replacing the record in one
// rename. Returns an error text, empty on success.
[[nodiscard]] std::string set_user_version(std::string work_dir, long long hundredths);

// The server's current version, or why it cannot be had and who can mend
// that.
struct web_version_status : version_status {
  fault_remedy remedy = fault_remedy::run_again;
};

// The server's current version, fetched from `server_base`. A version file
// that is absent or holds no version is the operator's to mend.
web_version_status get_web_version(std::string server_base, fetch_text_step fetch_text);
