// The two versions a run compares: the installed record and the server's
// current version.
#pragma once

#include <string>

#include "transfer.h"
#include "version_text.h"

// The installed version from the record under `work_dir`. A record holding no
// number reads as 0; a missing or unreadable one fails.
version_status get_user_version(std::string work_dir);

// Records `hundredths` ("1.10") under `work_dir`, replacing the record in one
// rename. Returns an error text, empty on success.
std::string set_user_version(std::string work_dir, long long hundredths);

// The server's current version, fetched from `server_base`.
version_status get_web_version(std::string server_base, fetch_text_step fetch_text);
