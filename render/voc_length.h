// How long a render is at the least, from a VOC file's block headers alone
// (the sound data is skipped, not read): the sounds by their pieces and
// packing, and the silences between the first sound and the last, as the
// render's emulated time runs for them. The render gives at least this many
// samples, less at most the stretch of the first sound before its first
// speaker edge; so a file over a WAV file's limit can be refused before a
// byte is written. The count stops where the reader would stop, at the first
// block it would refuse.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace render {

// Fills `into` from the file's byte `offset` on; gives how many bytes it
// filled (fewer at the end of the file).
using read_at = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

std::uint64_t least_samples(const read_at& read, std::uint64_t file_size);

}  // namespace render
