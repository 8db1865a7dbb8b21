// The terminal on standard input during a run. Keys must cut silences short
// without a line end and without showing on the screen, so the run puts the
// terminal into non-canonical mode without echo; Ctrl-C and Ctrl-Z still send
// their signals. Nothing reads the keys: a pressed key stays waiting.
//
// The terminal gets its settings back on every way out: the common exit steps
// (a normal end, the failure report, a break), SIGTERM, SIGHUP and SIGPIPE
// (which then silence the speaker through the exit steps and end the program
// by the same signal), and SIGTSTP (which then stops the program; SIGCONT puts
// the run's mode back). The keys pressed during the run are discarded then,
// rather than handed to the shell. A program that is not in the terminal's
// foreground process group leaves the terminal alone.
#pragma once

namespace host {

// Once, at start-up, before the first silence. Installs the handlers of the
// signals above (SIGINT is the break and not handled here) and registers the
// restore as an exit action. A signal that was ignored when the program
// started stays ignored, as nohup and the shell expect.
void start_console() noexcept;

}  // namespace host
