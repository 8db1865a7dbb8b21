// VOC_IO: reads Creative Voice Files block by block; voc/voc_writer.h makes
// them. All file access goes through DOS_IO.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "dosio/dos_io.h"
#include "runtime/failure.h"
#include "runtime/source_location.h"
#include "voc/voc_data.h"
#include "voc/voc_format.h"

namespace VOC_IO {

// The sound block whose samples are being delivered. Once a VOICE_DATA block
// has been read it stays active, with REMAINING 0 after its last piece, so
// that a later continuation block can take up its rate and packing.
struct SOUND_STATE {
  bool ACTIVE = false;
  std::int16_t RATE = 0;
  VOC_DATA::PACKING PACK = VOC_DATA::PACKING::UNPACKED;
  std::int32_t REMAINING = 0;
};

struct VOC_FILE {
  DOS_IO::DOS_FILE FILE;
  bool READING = true;  // false for a file made by CREATE
  bool AT_END = false;  // the terminator block has been read
  SOUND_STATE SOUND;
};

inline constexpr std::uint16_t HEADER_SIZE = voc_format::header_size;
using VOC_DATA::MAX_SAMPLES;

// The header bytes in file order.
struct VOC_HEADER {
  std::array<std::uint8_t, voc_format::identification.size()> ID{};
  std::uint16_t DATA_OFFSET = 0;
  std::uint8_t VERSION_MINOR = 0;
  std::uint8_t VERSION_MAJOR = 0;
  std::uint8_t CHECK_LOW = 0;
  std::uint8_t CHECK_HIGH = 0;
};

inline constexpr runtime::declared_failure NAME_ERROR{"VOC_IO.NAME_ERROR"};
inline constexpr runtime::declared_failure DATA_ERROR{"VOC_IO.DATA_ERROR"};
inline constexpr runtime::declared_failure STATUS_ERROR{"VOC_IO.STATUS_ERROR"};
inline constexpr runtime::declared_failure DISK_FULL{"VOC_IO.DISK_FULL"};
inline constexpr runtime::declared_failure NOT_YET_IMPLEMENTED{"VOC_IO.NOT_YET_IMPLEMENTED"};

// Opens NAME read-only, checks the header and positions at the first block.
void OPEN(std::string_view NAME, VOC_FILE& F,
          runtime::source_location caller = runtime::source_location::current());

// Fills B with the next block; a long sound block comes in pieces of at most
// MAX_SAMPLES samples, one per call. After the terminator every call gives a
// TERMINATOR record without touching the file.
void READ(VOC_FILE& F, VOC_DATA::VOC_BLOCK& B,
          runtime::source_location caller = runtime::source_location::current());

// Ends a created file with its terminator byte, then closes the DOS file. When
// DOS does not take the terminator byte it fails with VOC_IO.DISK_FULL and the
// DOS file stays open. A file opened for reading is closed without a write.
void CLOSE(VOC_FILE& F, runtime::source_location caller = runtime::source_location::current());

}  // namespace VOC_IO
