// The report's text held until the sound reaches it: each piece written at
// its place in the stream, in order, handed to standard output once that
// place has been heard. The room is fixed at the start, so that holding
// text never allocates; a piece that finds no room waits for some.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace playout {

class listing {
 public:
  // Bytes and pieces held at most: some seconds of any report.
  static constexpr std::size_t byte_room = std::size_t{1} << 18;
  static constexpr std::size_t piece_room = std::size_t{1} << 13;

  listing();

  // Whether a piece of `size` bytes fits now.
  bool fits(std::size_t size) const;
  // Holds `text` until `place` is heard; it must fit.
  void hold(std::uint64_t place, std::span<const char> text);
  bool empty() const { return pieces_ == 0; }
  // The place of the first piece held.
  std::optional<std::uint64_t> next_place() const;
  // Hands every piece before `heard_end` (the place after the last sample
  // heard) to `write`, in order, as one or two spans per piece; stops at
  // the first write that fails (false) and drops what is held then.
  template <typename Write>
  bool release(std::uint64_t heard_end, Write&& write) {
    while (pieces_ > 0 && places_[first_piece_] < heard_end) {
      const std::size_t size = sizes_[first_piece_];
      const std::size_t to_end = std::min(size, byte_room - first_byte_);
      bool written = write(std::span<const char>(bytes_.get() + first_byte_, to_end));
      if (written && to_end < size)
        written = write(std::span<const char>(bytes_.get(), size - to_end));
      drop_first();
      if (!written) {
        clear();
        return false;
      }
    }
    return true;
  }
  // Everything, whatever its place.
  template <typename Write>
  bool release_all(Write&& write) {
    return release(~std::uint64_t{0}, write);
  }
  void clear() {
    pieces_ = 0;
    bytes_held_ = 0;
  }

 private:
  void drop_first();

  std::unique_ptr<char[]> bytes_;
  std::unique_ptr<std::uint64_t[]> places_;
  std::unique_ptr<std::uint32_t[]> sizes_;
  std::size_t first_byte_ = 0;
  std::size_t bytes_held_ = 0;
  std::size_t first_piece_ = 0;
  std::size_t pieces_ = 0;
};

}  // namespace playout
