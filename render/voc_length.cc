/*
 * Steps from block header to block header through the caller's read function, sums emulated timer
 * cycles and turns the total into output samples. A voice block sets the period and packing that
 * its continuations reuse, while silences wait in a sum of their own until a later sound shows
 * that they lie between two sounds. A block that fails a check ends the walk, and the time counted
 * before it still stands.
 */
#include "render/voc_length.h"

#include <array>

#include "pc/sample_sink.h"
#include "voc/voc_data.h"
#include "voc/voc_format.h"

namespace render {
namespace {

constexpr std::uint64_t cycles_per_second = 1'193'180;

using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::PACKING;

// The emulated cycles of `count` sound bytes in pieces as the reader hands
// them out, each as VOC_PC converts it: an unpacked piece of n bytes becomes
// (n - 1) / 2 packed ones; every packed byte is two levels of one period.
std::uint64_t sound_cycles(std::uint64_t count, bool unpacked, std::uint64_t period) {
  // Pieces are converted one by one, so the rounding loss falls on each piece and not once on the
  // whole. A last piece of 10 bytes gives (10 - 1) / 2 = 4 packed bytes, or 8 periods; the test
  // for 0 keeps the unsigned subtraction from wrapping.
  constexpr std::uint64_t piece = VOC_DATA::MAX_SAMPLES;
  std::uint64_t bytes = count;
  if (unpacked) {
    const std::uint64_t whole = count / piece, rest = count % piece;
    bytes = whole * ((piece - 1) / 2) + (rest > 0 ? (rest - 1) / 2 : 0);
  }
  return bytes * 2 * period;
}

std::uint64_t silence_cycles(std::uint64_t periods_less_one, std::uint64_t rate) {
  // Cut to whole 4096ths of a second first, then rounded to the nearest cycle. A field of 9999 at
  // rate 10000 gives 4096, which is 1193180 cycles, one second.
  const std::uint64_t duration = (periods_less_one * 4096 + 4096) / rate;
  return (duration * cycles_per_second + 2048) / 4096;
}

}  // namespace

std::uint64_t least_samples(const read_at& read, std::uint64_t file_size) {
  std::array<std::uint8_t, voc_format::header_size> header{};
  // Zero claims no length at all, so a bad header never makes a file count as too long.
  if (read(0, header) != header.size()) return 0;
  std::uint64_t at = std::uint64_t{header[voc_format::data_offset_at]} |
                     std::uint64_t{header[voc_format::data_offset_at + 1]} << 8;
  if (at < voc_format::header_size) return 0;
  // The bytes are added as int, so a sum past 255 does not wrap round to a match.
  if (header[voc_format::version_major_at] + header[voc_format::check_high_at] !=
          voc_format::check_sum_high ||
      header[voc_format::version_minor_at] + header[voc_format::check_low_at] !=
          voc_format::check_sum_low) {
    return 0;
  }

  std::uint64_t cycles = 0, silence_waiting = 0;
  bool sound_seen = false, sound_active = false, unpacked = false;
  std::uint64_t period = 0;
  const auto add_sound = [&](std::uint64_t data_at, std::uint64_t count) {
    // A piece cut short by the end of the file is refused, not played.
    const std::uint64_t present = data_at >= file_size ? 0 : file_size - data_at;
    // With two and a half pieces left in the file, two are counted.
    if (present < count) count = present / VOC_DATA::MAX_SAMPLES * VOC_DATA::MAX_SAMPLES;
    const std::uint64_t more = sound_cycles(count, unpacked, period);
    // An unpacked sound of one or two bytes converts to nothing; it neither counts as the first
    // sound nor releases the waiting silence.
    if (more == 0) return;
    // Silence before the first sound is dropped here, and silence after the last one is never
    // added.
    if (sound_seen) cycles += silence_waiting;
    silence_waiting = 0;
    sound_seen = true;
    cycles += more;
  };
  for (;;) {
    std::array<std::uint8_t, 4> block{};
    const std::size_t got = read(at, block);
    // Tested before the size check below, because a terminator may be the file's last byte, with
    // no length after it.
    if (got == 0 || block[0] == VOC_DATA::CODE(BLOCK_TYPE::TERMINATOR)) break;
    if (got < block.size() || block[0] > VOC_DATA::CODE(BLOCK_TYPE::END_REPEAT)) break;
    // Low byte first: 0x10, 0x27, 0x00 is 10000.
    const std::uint64_t length =
        std::uint64_t{block[1]} | std::uint64_t{block[2]} << 8 | std::uint64_t{block[3]} << 16;
    const auto kind = static_cast<BLOCK_TYPE>(block[0]);
    const std::uint64_t payload = at + block.size();
    if (kind == BLOCK_TYPE::VOICE_DATA) {
      std::array<std::uint8_t, voc_format::sound_prefix> prefix{};
      // The length includes the prefix; this check keeps the subtraction below from wrapping.
      if (length < prefix.size() || read(payload, prefix) != prefix.size()) break;
      if (prefix[0] > voc_format::highest_time_constant ||
          prefix[1] > VOC_DATA::CODE(PACKING::QUARTERED)) {
        break;
      }
      // Whole cycles only: a rate of 8000 gives 149. Period and packing must be set before
      // `add_sound`, which reads them by reference.
      period = cycles_per_second / static_cast<std::uint64_t>(voc_format::rate_of(prefix[0]));
      unpacked = prefix[1] == VOC_DATA::CODE(PACKING::UNPACKED);
      sound_active = true;
      add_sound(payload + prefix.size(), length - prefix.size());
    } else if (kind == BLOCK_TYPE::VOICE_CONTINUATION) {
      if (!sound_active) break;
      add_sound(payload, length);
    } else if (kind == BLOCK_TYPE::MARKER || kind == BLOCK_TYPE::START_REPEAT ||
               kind == BLOCK_TYPE::END_REPEAT) {
      // These blocks add no time, and a repeated stretch counts once; they are checked only to
      // find where the walk must stop.
      const std::int32_t fixed = kind == BLOCK_TYPE::MARKER         ? voc_format::marker_length
                                 : kind == BLOCK_TYPE::START_REPEAT ? voc_format::repeat_length
                                                                    : voc_format::end_repeat_length;
      if (length != static_cast<std::uint64_t>(fixed)) break;
      std::array<std::uint8_t, 2> number{};
      if (fixed == 2 && read(payload, number) != number.size()) break;
      const std::int32_t value = number[0] | number[1] << 8;
      if (kind == BLOCK_TYPE::MARKER &&
          (value < voc_format::lowest_marker || value > voc_format::highest_marker)) {
        break;
      }
      if (kind == BLOCK_TYPE::START_REPEAT && value < voc_format::fewest_repeats) break;
    } else if (kind == BLOCK_TYPE::TEXT) {
      if (length < 1 || length > VOC_DATA::MAX_SAMPLES + 1u) break;
    } else if (kind == BLOCK_TYPE::SILENCE) {
      std::array<std::uint8_t, voc_format::silence_length> fields{};
      if (length != fields.size() || read(payload, fields) != fields.size()) break;
      if (fields[2] > voc_format::highest_time_constant) break;
      silence_waiting += silence_cycles(std::uint64_t{fields[0]} | std::uint64_t{fields[1]} << 8,
                                        static_cast<std::uint64_t>(voc_format::rate_of(fields[2])));
    }
    // Even an empty block moves on by its four header bytes, so the loop cannot stall; past the
    // end of the file the next read gives nothing.
    at = payload + length;
  }
  // Whole samples only, rounded down.
  return cycles / cycles_per_second * pc::output_hz +
         cycles % cycles_per_second * pc::output_hz / cycles_per_second;
}

}  // namespace render
