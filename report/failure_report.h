// The unhandled-failure report: what the user sees when a failure leaves the
// driver. It starts on the current output line, names the failure (and the
// detail line of a predefined one), then the line that raised it and the
// active operations from the innermost outward, each with the line it was
// called from, down to the main program (N and M stand for lines of the
// source; README.md shows a real report, which a test keeps current):
//
//   ** Unhandled User Exception - VOC_IO.DATA_ERROR
//   On Line Number N In VOC_IO.OPEN
//   Called from line number M In SONOLIST
//
// Lines end with carriage return and line feed. The report is written piece
// by piece without allocating, so that a trap can give it from its signal
// handler.
#pragma once

#include <cstdint>
#include <exception>

#include "runtime/failure.h"

namespace failure_report {

void write(const runtime::failure& failed);

// An exception that is not one of the program's failures: std::bad_alloc is
// STORAGE_ERROR ("Heap Overflow"), anything else a failure whose name cannot
// be found. The operations are those that the exception left.
void write_foreign(const std::exception& raised);

// A failure that no exception carries to a handler (a processor trap, or a
// lack of memory that ends the program by std::terminate): it arises in the
// operations active now, at the current line.
void write_trap(runtime::predefined which, std::uint8_t detail_code);

}  // namespace failure_report
