/*
 * Turns text that comes from the server into output a console can show without being steered.
 * Control bytes become four-character \xNN escapes. Names are cut at kShownNameBytes without
 * splitting a UTF-8 character or an escape. Warnings of one kind are counted, so only the first
 * kWarningsOfOneKind are written, followed by one summary line. Each writer flushes the standard
 * output first.
 */
#include "diagnostics.h"

#include "text.h"

const size_t kShownNameBytes = 200;
const int kWarningsOfOneKind = 20;

namespace {

const char kCutMarker[] = "...";

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string escape_byte(unsigned char c) {
  return "\\x" + encode_hex(std::string(1, static_cast<char>(c)));
}

bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// What byte `*i` of `text`, with the UTF-8 continuation bytes after it, shows
// as; advances `*i` past them.
std::string take_piece(const std::string& text, size_t* i) {
  unsigned char c = static_cast<unsigned char>(text[*i]);
  ++*i;
  if (is_control_byte(c)) return escape_byte(c);
  std::string piece(1, static_cast<char>(c));
  // A lead byte of 0xC0 or above takes at most three continuation bytes; a byte such as 0xE9
  // before 't' stays a piece of one, so bytes that are not UTF-8 pass unchanged.
  while (c >= 0xC0 && *i < text.size() && piece.size() < 4 &&
         is_continuation_byte(static_cast<unsigned char>(text[*i])))
    piece += text[(*i)++];
  return piece;
}

}  // namespace

std::string show_name(std::string name) {
  std::string shown;
  for (size_t i = 0; i < name.size();) {
    std::string piece = take_piece(name, &i);
    // A piece that would pass the limit is dropped whole: 199 x's and a three-byte euro sign come
    // to 202 bytes, so the result is the 199 x's and "...". The marker itself goes beyond the
    // limit.
    if (shown.size() + piece.size() > kShownNameBytes) return shown + kCutMarker;
    shown += piece;
  }
  return shown;
}

std::string escape_control_bytes(std::string text) {
  std::string escaped;
  for (unsigned char c : text) {
    // The line feed stays, so a message may span lines; show_name escapes it inside names.
    if (is_control_byte(c) && c != '\n')
      escaped += escape_byte(c);
    else
      escaped += static_cast<char>(c);
  }
  return escaped;
}

void write_warning(std::ostream& out, std::ostream& err, std::string text) {
  out.flush();
  err << "warning: " << escape_control_bytes(text) << "\n";
}

void write_error(std::ostream& out, std::ostream& err, std::string text) {
  out.flush();
  err << "\nerror: " << escape_control_bytes(text) << "\n";
}

void write_tallied_warning(std::ostream& out, std::ostream& err, warning_tally* tally,
                           std::string text) {
  // The count grows on every call, even past the limit, so write_held_back can tell how many were
  // not written.
  if (++tally->count <= kWarningsOfOneKind) write_warning(out, err, text);
}

void write_held_back(std::ostream& out, std::ostream& err, warning_tally tally, std::string what) {
  if (tally.count <= kWarningsOfOneKind) return;
  write_warning(out, err,
                std::to_string(tally.count - kWarningsOfOneKind) + " more " + what +
                    " were not shown one by one.");
}
