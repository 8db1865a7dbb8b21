#include "dosio/dos_services.h"

#include <algorithm>
#include <cstdlib>

namespace dos {
namespace {
services* installed = nullptr;
}  // namespace

services& provider() {
  // Every entry point installs a provider before any unit starts; calling a
  // service without one is a fault in that entry point.
  if (installed == nullptr) std::abort();
  return *installed;
}

void install(services& replacement) {
  installed = &replacement;
}

}  // namespace dos

namespace dos {

void store_command_tail(program_segment_prefix& prefix, std::string_view tail) {
  prefix.bytes[program_segment_prefix::tail_length_offset] =
      static_cast<std::uint8_t>(std::min<std::size_t>(tail.size(), 255));
  const std::size_t stored = std::min(tail.size(), program_segment_prefix::tail_room);
  auto characters = prefix.bytes.begin() + program_segment_prefix::tail_offset;
  std::fill(characters, prefix.bytes.end(), std::uint8_t{0});
  std::copy_n(tail.begin(), stored, characters);
  if (stored < program_segment_prefix::tail_room) characters[stored] = '\r';
}

}  // namespace dos
