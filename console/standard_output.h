// The standard text output: each piece of text goes to DOS handle 1 at once,
// with one write (function 40h) per piece and no buffer of its own, so the
// reports stand on the screen while a sound plays. A line break is carriage
// return and line feed.
//
// A write that fails or comes back short ends the program with exit code 5
// and no further output: the text the user would see is lost, and nothing
// later could be trusted to reach them either.
//
// Safe in a signal handler as long as the installed DOS provider's write is.
#pragma once

#include <string_view>

namespace standard_output {

// Opens the output for the run and makes its closing one of the common exit
// steps. The output starts open, so units work without the program frame.
void open();

// After the close, which the exit steps run, nothing more is written.
bool is_open();

void put(std::string_view text);
void put_line_break();

}  // namespace standard_output
