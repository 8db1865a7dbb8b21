#include "dosio/dos_services.h"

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
      static_cast<std::uint8_t>(tail.size() < 255 ? tail.size() : 255);
  const std::size_t room = program_segment_prefix::tail_room;
  const std::size_t stored = tail.size() < room ? tail.size() : room;
  for (std::size_t i = 0; i < room; ++i) {
    prefix.bytes[program_segment_prefix::tail_offset + i] = i < stored
                                                                ? static_cast<std::uint8_t>(tail[i])
                                                            : i == stored ? '\r'
                                                                          : 0;
  }
}

}  // namespace dos
