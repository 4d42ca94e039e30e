// A status line redrawn in place on a terminal while a category's files
// arrive. It is erased before anything else is written, so the transcript of
// messages is all that stays on screen; off, it writes nothing at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

struct live_status {
  bool enabled = false;
  size_t drawn = 0;  // bytes of the line on screen now; 0: none
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_drawn;  // the epoch: never
};

// The line for `done` of `total` files and `bytes` received in `seconds`,
// e.g. "3 of 10 files, 1.5 MiB, 512.0 KiB/s, about 0:07 left".
std::string format_status(size_t done, size_t total, long long bytes, double seconds);

// Shows `text` in place of the line drawn before, at most four times a
// second; nothing when `status` is off.
void draw_status(std::ostream& out, live_status* status, std::string text);

// Shows the line for `done` of `total` files and `bytes` received since
// `status` started, as draw_status does; the line is only worded when it
// will be drawn.
void draw_progress(std::ostream& out, live_status* status, size_t done, size_t total, long long bytes);

// Removes the line from the screen, leaving the cursor where it began.
void erase_status(std::ostream& out, live_status* status);
