// Which names Windows can store and which stand as one name, the one rule the
// updater and the publisher share. Free of I/O.
#pragma once

#include <string>

// True when `text` holds a control character (0x00-0x1F or 0x7F).
bool has_control_character(std::string text);

// Empty when Windows can store `name` as one file or folder name: no control
// character, none of <>:"|?* or a separator, no trailing dot or space, and no
// device name such as CON, NUL, COM1 or LPT9, with or without an extension.
// Otherwise why not.
[[nodiscard]] std::string check_storable_name(std::string name);

// Empty when `name` can stand as one folder or file name (no separators, not
// "." or "..", no control characters, no ":"); otherwise why not.
[[nodiscard]] std::string check_plain_name(std::string name);
