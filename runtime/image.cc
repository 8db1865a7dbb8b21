#include "runtime/image.h"

namespace runtime {

std::string_view decimal_image(std::int64_t value, image_room& room) noexcept {
  // Work on the magnitude as unsigned so that the most negative value has one.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::size_t first = sizeof room.characters;
  do {
    room.characters[--first] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  room.characters[--first] = value < 0 ? '-' : ' ';
  return {room.characters + first, sizeof room.characters - first};
}

std::string decimal_image(std::int64_t value) {
  image_room room;
  return std::string(decimal_image(value, room));
}

}  // namespace runtime
