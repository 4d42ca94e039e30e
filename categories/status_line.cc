/*
 * Words a one-line status and draws it in place, using carriage returns. format_status builds the
 * text from file counts, bytes, rate and an estimate of time left. draw_status and draw_progress
 * draw at most once per kRedrawInterval, padding with blanks over a longer earlier line.
 * erase_status blanks the line and resets `drawn`, so the next message starts on a clean line.
 */
#include "status_line.h"

#include <cstdio>

namespace {

const auto kRedrawInterval = std::chrono::milliseconds(250);

std::string format_bytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // Divides by 1024 until the value is under 1024 or TiB, the largest unit, is reached; e.g. 1536
  // * 1024 bytes becomes 1.5 MiB.
  while (bytes >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  // Plain bytes are shown with no decimals.
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  else
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  return text;
}

}  // namespace

std::string format_status(size_t done, size_t total, long long bytes, double seconds) {
  std::string text = std::to_string(done) + " of " + std::to_string(total) + " files, " +
                     format_bytes(static_cast<double>(bytes));
  // With no time elapsed there is no rate, so the line stops after the files and bytes.
  if (seconds <= 0) return text;
  text += ", " + format_bytes(static_cast<double>(bytes) / seconds) + "/s";
  if (done == 0 || done >= total) return text;
  // Files are the only measure known ahead: the sizes of those still to
  // come are not.
  long long left = static_cast<long long>(seconds / static_cast<double>(done) *
                                          static_cast<double>(total - done) + 0.5);
  char time[64];
  std::snprintf(time, sizeof time, ", about %lld:%02lld left", left / 60, left % 60);
  return text + time;
}

namespace {

// Whether a line may be drawn at `now`: the status is on, and nothing was
// drawn in the last kRedrawInterval.
bool is_time_to_draw(const live_status& status, std::chrono::steady_clock::time_point now) {
  // drawn == 0 means no line is on screen, so one is drawn at once even within the interval, as
  // right after an erase.
  return status.enabled && (status.drawn == 0 || now - status.last_drawn >= kRedrawInterval);
}

}  // namespace

void draw_status(std::ostream& out, live_status* status, std::string text) {
  auto now = std::chrono::steady_clock::now();
  if (!is_time_to_draw(*status, now)) return;
  status->last_drawn = now;
  std::string line = "\r" + text;
  // Blanks cover the tail of a longer line drawn before; the closing carriage return puts the
  // cursor back at the line's start.
  if (text.size() < status->drawn) line += std::string(status->drawn - text.size(), ' ');
  out << line << "\r" << std::flush;
  status->drawn = text.size();
}

void draw_progress(std::ostream& out, live_status* status, size_t done, size_t total, long long bytes) {
  auto now = std::chrono::steady_clock::now();
  // Checked here as well as in draw_status, so the line is not worded when it would not be drawn.
  if (!is_time_to_draw(*status, now)) return;
  double seconds = std::chrono::duration<double>(now - status->started).count();
  draw_status(out, status, format_status(done, total, bytes, seconds));
}

void erase_status(std::ostream& out, live_status* status) {
  if (status->drawn == 0) return;
  out << "\r" << std::string(status->drawn, ' ') << "\r";
  status->drawn = 0;
}
