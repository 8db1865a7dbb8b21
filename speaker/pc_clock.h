// PC_CLOCK: puts timer channel 0 into the counting mode the speaker's deadline
// loop relies on, in step with the BIOS tick.
#pragma once

namespace PC_CLOCK {

// Once, at start-up after PC_SOUND: waits for the BIOS tick counter to change,
// then at once sets channel 0 to mode 2 (rate generator) with the full count
// 65536, so its count falls by one on every timer cycle and wraps from 0 to
// 65535, and the tick interrupt keeps its rate of about 18.2 per second.
void START_UP();

}  // namespace PC_CLOCK
