/*
 * Passes samples on to the target, unchanged for f32 or through the encoder for s16, and gives it
 * the matching header at commit.
 */
#include "render/wav_writer.h"

namespace render {

std::size_t wav_writer::header_size(encoding format) {
  return format == encoding::s16 ? s16_header_bytes : f32_header_bytes;
}

void wav_writer::write(std::span<const float> samples) {
  if (format_ == encoding::s16) {
    // Clearing keeps the capacity, so later pieces can reuse the buffer.
    encoded_.clear();
    encoder_.encode(samples, encoded_);
    target_.write(encoded_);
    return;
  }
  // Little-endian host: the floats go out as they are held.
  target_.write({reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes()});
}

void wav_writer::commit(std::uint64_t samples) {
  if (format_ == encoding::s16) {
    target_.commit(s16_header(samples));
  } else {
    target_.commit(f32_header(samples));
  }
}

}  // namespace render
