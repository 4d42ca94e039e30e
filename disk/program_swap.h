// A new updater put in the place of the running one, which Windows lets be
// renamed but not replaced, and the old programs that such swaps leave.
#pragma once

#include <functional>
#include <string>

// Moves the file `source` to `target`, replacing it; returns why not, or "".
using move_step = std::function<std::string(std::string source, std::string target)>;

// Puts the file `source` in the place of the running program `target`:
// moves `target` aside to `aside` (replacing a placeholder there), then
// `source` to `target`; when that second move fails, moves the running file
// back, so `target` never names nothing. Returns why it failed, empty on
// success.
[[nodiscard]] std::string swap_into_place(std::string source, std::string target, std::string aside,
                                          move_step move);

// Puts `source` in the place of the running program `target`, the
// platform's way: where the running file is locked, by swap_into_place
// under the name the program was started by, the running file moving to a
// new hidden name beside it (".NAME.old-" and six letters or digits);
// elsewhere by replace_file, the new file taking the old one's permission
// bits so that it still starts.
[[nodiscard]] std::string replace_running_program(std::string source, std::string target);

// Removes what earlier swaps left beside the running program. One that
// cannot be removed yet (still running somewhere) stays for a later start.
void remove_old_programs();
