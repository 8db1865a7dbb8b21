#include "console/command_line.h"

#include <array>
#include <cstring>

#include "dosio/dos_services.h"
#include "runtime/checked.h"
#include "runtime/operation_stack.h"

namespace COMMAND_LINE {
namespace {

using prefix_layout = dos::program_segment_prefix;

constexpr std::int16_t TAIL_ROOM = prefix_layout::tail_room;

// Positions 1 to 128 of the tail, and the length DOS stored for it.
struct working_copy {
  std::array<char, TAIL_ROOM> characters{};
  std::int16_t length = 0;
};

working_copy read_tail() {
  const prefix_layout& prefix = dos::provider().prefix();
  working_copy copy;
  copy.length = prefix.bytes[prefix_layout::tail_length_offset];
  std::memcpy(copy.characters.data(), prefix.bytes.data() + prefix_layout::tail_offset, TAIL_ROOM);
  return copy;
}

// A length byte above 128, which DOS never writes, takes the scan to position
// 129: a range failure there rather than a look past the working copy.
bool is_blank(const working_copy& tail, std::int16_t position,
              runtime::source_location where = runtime::source_location::current()) {
  runtime::in_range(position, 1, TAIL_ROOM, runtime::detail::index_16_bit, where);
  return tail.characters[static_cast<std::size_t>(position - 1)] == ' ';
}

// The one scan of the tail: calls `on_word` with each word's first position
// and the position after it, in order, until it returns true.
template <typename OnWord>
void scan_words(const working_copy& tail, OnWord on_word) {
  std::int16_t P = 1;
  while (P <= tail.length) {
    if (is_blank(tail, P)) {
      P = runtime::add16(P, 1);
      continue;
    }
    const std::int16_t START = P;
    while (P <= tail.length && !is_blank(tail, P)) {
      P = runtime::add16(P, 1);
    }
    if (on_word(START, P)) return;
  }
}

}  // namespace

std::int16_t PARAMETER_COUNT(runtime::source_location caller) {
  runtime::operation guard{"COMMAND_LINE.PARAMETER_COUNT", caller};
  std::int16_t count = 0;
  scan_words(read_tail(), [&count](std::int16_t, std::int16_t) {
    count = runtime::add16(count, 1);
    return false;
  });
  return count;
}

std::string PARAMETER(std::int16_t N, runtime::source_location caller) {
  runtime::operation guard{"COMMAND_LINE.PARAMETER", caller};
  const working_copy tail = read_tail();
  std::int16_t count = 0;
  std::string word;
  scan_words(tail, [&](std::int16_t START, std::int16_t P) {
    count = runtime::add16(count, 1);
    if (count != N) return false;
    word.assign(tail.characters.data() + (START - 1), static_cast<std::size_t>(P - START));
    return true;
  });
  return word;
}

}  // namespace COMMAND_LINE
