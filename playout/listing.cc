/*
 * Queues pieces of text, each with a 64-bit place, first in first out, in a ring of bytes and a
 * parallel ring of places and sizes. hold() checks no room itself, so fits() must have agreed
 * first; drop_first() needs a held piece.
 */
#include "playout/listing.h"

#include <algorithm>

namespace playout {

listing::listing()
    : bytes_(std::make_unique<char[]>(byte_room)),
      places_(std::make_unique<std::uint64_t[]>(piece_room)),
      sizes_(std::make_unique<std::uint32_t[]>(piece_room)) {}

bool listing::fits(std::size_t size) const {
  return pieces_ < piece_room && bytes_held_ + size <= byte_room;
}

void listing::hold(std::uint64_t place, std::span<const char> text) {
  const std::size_t at = (first_byte_ + bytes_held_) % byte_room;
  const std::size_t to_end = std::min(text.size(), byte_room - at);
  std::copy_n(text.data(), to_end, bytes_.get() + at);
  // Wraps the rest to the ring's start: with 10 bytes of room and at = 8, five bytes split 2 and
  // 3. Usually this copies nothing.
  std::copy_n(text.data() + to_end, text.size() - to_end, bytes_.get());
  const std::size_t piece = (first_piece_ + pieces_) % piece_room;
  places_[piece] = place;
  sizes_[piece] = static_cast<std::uint32_t>(text.size());
  ++pieces_;
  bytes_held_ += text.size();
}

std::optional<std::uint64_t> listing::next_place() const {
  if (pieces_ == 0) return std::nullopt;
  return places_[first_piece_];
}

void listing::drop_first() {
  const std::size_t size = sizes_[first_piece_];
  first_byte_ = (first_byte_ + size) % byte_room;
  bytes_held_ -= size;
  first_piece_ = (first_piece_ + 1) % piece_room;
  --pieces_;
  // Once empty, restarting at 0 lets the next text lie unsplit.
  if (pieces_ == 0) first_byte_ = 0;
}

}  // namespace playout
