/*
 * Holds the installed provider through which callers reach DOS, and lays out a command tail in the
 * program segment prefix.
 */
#include "dosio/dos_services.h"

#include <algorithm>

#include "runtime/installed_provider.h"

namespace dos {
namespace {
constinit runtime::installed_provider<services> installed;
}  // namespace

services& provider() {
  return installed.get();
}

void install(services& replacement) {
  installed.install(replacement);
}

void store_command_tail(program_segment_prefix& prefix, std::string_view tail) {
  prefix.bytes[program_segment_prefix::tail_length_offset] =
      static_cast<std::uint8_t>(std::min<std::size_t>(tail.size(), 255));
  // A tail of 5 characters gets its carriage return at offset 86h; one of 300 stores length 255,
  // its first 128 characters and no return.
  const std::size_t stored = std::min(tail.size(), program_segment_prefix::tail_room);
  auto characters = prefix.bytes.begin() + program_segment_prefix::tail_offset;
  std::fill(characters, prefix.bytes.end(), std::uint8_t{0});
  std::copy_n(tail.begin(), stored, characters);
  if (stored < program_segment_prefix::tail_room) characters[stored] = '\r';
}

}  // namespace dos
