// The program's notes to the user on standard error ("no audio device ...").
// Standard output stays byte for byte as it is; a note that would land in the
// middle of a report line on the same terminal goes on a line of its own.
//
// Only the main thread writes. A note from another thread (the device lost
// during a sound) is handed over and written at the main thread's next look.
#pragma once

#include <string_view>

namespace host::notes {

// The main thread: writes the note, the pieces joined, and a line feed in
// one write. When standard output and standard error are the same terminal
// the note goes on a line of its own: after CR LF unless the terminal's line
// is empty, and ended by the report's next line break (which every piece of
// the report starts with) or by end_line(). Allocates nothing, so a note comes also when
// memory is short; line ends inside a piece become blanks, and a note past
// a few hundred bytes is cut.
void write(std::string_view text, std::string_view more = {}, std::string_view last = {});

// Any thread: the note is written at the main thread's next call of
// write_handed(). Notes beyond the few that wait at once are dropped.
void hand_over(std::string_view text) noexcept;
// The main thread: writes the notes handed over so far. Cheap when none wait.
void write_handed();

// At the end of the run: a note that is the last thing on the terminal gets
// its line end. Safe in a signal handler.
void end_line() noexcept;

// What went to standard output, for the terminal's current line.
void standard_output_wrote(const void* bytes, std::size_t count) noexcept;

}  // namespace host::notes
