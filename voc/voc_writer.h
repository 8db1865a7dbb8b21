// VOC_IO's writer: makes Creative Voice Files block by block, through DOS_IO,
// for the demo, the tests and anyone who needs a file to play. CLOSE, in
// voc/voc_io.h, ends a created file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/source_location.h"
#include "voc/voc_data.h"
#include "voc/voc_io.h"

namespace VOC_IO {

// The writer. CREATE makes a file whose READING is false: READ refuses it with
// VOC_IO.STATUS_ERROR, and CLOSE ends it with the terminator byte. Each writing
// operation appends one block (a long sound several) and checks everything
// before it writes a byte:
// - F must be a file made by CREATE and still open, else VOC_IO.STATUS_ERROR;
// - a value outside the range that the reader accepts is CONSTRAINT_ERROR with
//   detail 13 and the value itself, unless the operation says otherwise.
// A write that DOS cuts short (a full disk) fails with VOC_IO.DISK_FULL; the
// file stays open and holds the bytes written up to there, the last block
// unfinished. VOC_IO.NOT_YET_IMPLEMENTED is never raised: every value the
// parameters can take is either written or refused as out of range.
//
// Rates are in samples per second, 3906 to 32767. A block stores the time
// constant TC whose rate by the reader's rule, 1,000,000 div (256 - TC), is
// nearest (TC 0 to 225; of two equally near, the lower): 8000 reads back as
// 8000, 11025 as 10989, 22050 as 22222, 32767 as 32258.

// Makes NAME a new file (an existing one is emptied), open for writing, and
// writes the 26-byte header for version 1.10. A name in a directory that DOS
// cannot find fails with VOC_IO.NAME_ERROR; other failures of DOS_IO pass
// through, with F unchanged. A header cut short is VOC_IO.DISK_FULL, with the
// file left open as a created file.
void CREATE(std::string_view NAME, VOC_FILE& F,
            runtime::source_location caller = runtime::source_location::current());

// A sound block at rate_hz with the sample bytes as they are to be stored:
// bytes of a packed sound are written as given, and `pack` says how to read
// them (a value outside the enumeration is CONSTRAINT_ERROR with detail 1 and
// its code). One block holds 16,777,213 samples; more continue in
// VOICE_CONTINUATION blocks of up to 16,777,215 each, which the reader hands
// out with this block's rate and packing.
void WRITE_SOUND(VOC_FILE& F, std::int32_t rate_hz, VOC_DATA::PACKING pack,
                 std::span<const std::uint8_t> samples,
                 runtime::source_location caller = runtime::source_location::current());

// More samples of the latest sound written to F, in VOICE_CONTINUATION blocks
// (one block, of length 0, for no samples). Before any sound has been written
// to F it fails with VOC_IO.STATUS_ERROR, since the reader would refuse the
// block.
void WRITE_SOUND(VOC_FILE& F, std::span<const std::uint8_t> samples,
                 runtime::source_location caller = runtime::source_location::current());

// A pause of `periods` sample periods, 1 to 65536, at rate_hz.
void WRITE_SILENCE(VOC_FILE& F, std::int32_t periods, std::int32_t rate_hz,
                   runtime::source_location caller = runtime::source_location::current());

// A pause of `seconds`, 0 to 16.777216 (65536 periods at the lowest rate),
// taken to the microsecond: the periods and time constant nearest to it, both
// in their true length, periods x (256 - TC) microseconds, and in the length
// READ gives (which rounds the rate down): within 127 microseconds and 1.1
// milliseconds. So 0.5 is 2000 periods at 4000 and reads back as DURATION
// 2048; 0 is the shortest pause, 31 microseconds, and reads back as 0. A
// length out of range, or not a number, is CONSTRAINT_ERROR with detail 13 and
// the length in 1/4096 s (saturated at the 32-bit limits; 0 for not a number).
void WRITE_SILENCE(VOC_FILE& F, double seconds,
                   runtime::source_location caller = runtime::source_location::current());

// A marker numbered 1 to 65534.
void WRITE_MARKER(VOC_FILE& F, std::int32_t number,
                  runtime::source_location caller = runtime::source_location::current());

// A text of at most MAX_SAMPLES (20000) characters, stored as they are and
// followed by a 0 byte. Too long: CONSTRAINT_ERROR, detail 13, the length.
void WRITE_TEXT(VOC_FILE& F, std::string_view characters,
                runtime::source_location caller = runtime::source_location::current());

// The start of a repeated stretch, with a repeat count of 1 to 65535 (the
// reader passes 65535 on as it stands).
void WRITE_REPEAT(VOC_FILE& F, std::int32_t count,
                  runtime::source_location caller = runtime::source_location::current());

// The end of a repeated stretch.
void WRITE_END_REPEAT(VOC_FILE& F,
                      runtime::source_location caller = runtime::source_location::current());

}  // namespace VOC_IO
