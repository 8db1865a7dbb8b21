// SONOLIST: the main unit. It takes one file name from the command line,
// opens it as a VOC file and repeats the block step, which reports each block
// and hands sound and silence to the playback, until the terminator.
#pragma once

#include <cstdint>

#include "runtime/source_location.h"
#include "voc/voc_io.h"

namespace SONOLIST {

enum class block_outcome : std::uint8_t { FINISHED = 0, MORE_TO_COME = 1 };

// The one open VOC file of the run, owned by the driver; it exists, closed,
// before the driver's first statement.
extern VOC_IO::VOC_FILE the_file;

// Reads the next block of the_file, starts a new output line and writes the
// block's report; gives FINISHED after the terminator.
block_outcome HANDLE_BLOCK(runtime::source_location caller = runtime::source_location::current());

// The driver's body, entered with the current line 0. It ends the program
// itself, with exit code 1, on a wrong argument count and on a missing file;
// it returns once the file has been read to its terminator and closed.
void body();

}  // namespace SONOLIST
