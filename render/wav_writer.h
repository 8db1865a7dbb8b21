// The rendered samples as a WAV file's bytes, handed to the target that the
// host provides: the samples in the chosen encoding as they come, the header
// once their number is known.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pc/render_output.h"
#include "render/voc_render.h"
#include "render/wav_format.h"

namespace render {

class wav_writer final : public sample_output {
 public:
  wav_writer(encoding format, pc::output_target& target) : format_(format), target_(target) {}

  // The size of the header of `format`, which the target leaves room for.
  static std::size_t header_size(encoding format);

  void write(std::span<const float> samples) override;
  // Completes the file with its header for `samples` samples and puts it in
  // place; throws pc::output_error.
  void commit(std::uint64_t samples);
  // s16: how many samples were clipped.
  std::uint64_t clipped() const { return encoder_.clipped(); }

 private:
  encoding format_;
  pc::output_target& target_;
  s16_encoder encoder_;
  std::vector<std::uint8_t> encoded_;
};

}  // namespace render
