#include "runtime/image.h"

#include <array>

namespace runtime {

std::string decimal_image(std::int64_t value) {
  // Work on the magnitude as unsigned so that the most negative value has one.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::array<char, 24> digits{};
  std::size_t first = digits.size();
  do {
    digits[--first] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::string text(1, value < 0 ? '-' : ' ');
  text.append(digits.data() + first, digits.size() - first);
  return text;
}

}  // namespace runtime
