/*
 * Turns a file name into text for a one-line message in a single pass, switching between plain and
 * escape quoting as control characters come and go.
 */
#include "pc/render_output.h"

#include <algorithm>

namespace pc {
namespace {

bool is_control(char c) {
  // Where char is signed, the bytes of a UTF-8 letter are negative and would count as below 0x20.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// The escape of a control character inside $'...': the named ones by their
// letter, the rest as three octal digits.
std::string escaped(char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  const auto byte = static_cast<unsigned char>(c);
  // Byte 0x1b gives the digits 0, 3, 3.
  return {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
          static_cast<char>('0' + (byte & 7))};
}

}  // namespace

std::string shown_name(std::string_view name) {
  if (std::none_of(name.begin(), name.end(), is_control)) return std::string(name);
  enum class inside { nothing, quotes, escapes };
  inside now = inside::nothing;
  std::string shown;
  const auto enter = [&](inside wanted) {
    if (now == wanted) return;
    if (now != inside::nothing) shown += '\'';
    shown += wanted == inside::quotes ? "'" : "$'";
    now = wanted;
  };
  for (const char c : name) {
    if (is_control(c)) {
      enter(inside::escapes);
      shown += escaped(c);
    } else {
      enter(inside::quotes);
      // A quote cannot stand inside '...': this closes the run, adds an escaped quote and reopens
      // it, so `now` still holds.
      shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
  }
  // At least one character was a control character, so a run is open here.
  shown += '\'';
  return shown;
}

}  // namespace pc
