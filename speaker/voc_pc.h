// VOC_PC: plays one block of a Creative Voice File on the PC speaker. Sound
// blocks are converted to 4-bit level codes when their samples are unpacked
// and played at their sample rate; a silence is a wait on the system clock
// that a waiting key press cuts short. Its operations push no entries on the
// stack of active operations.
#pragma once

#include "voc/voc_data.h"

namespace VOC_PC {

// A VOICE_DATA block is rated, converted when UNPACKED and played to its end;
// a SILENCE waits until DURATION has passed or a key press is waiting, and
// leaves the key unread; every other kind returns at once. An unpacked BLOCK
// comes back HALVED.
void PLAY(VOC_DATA::VOC_BLOCK& BLOCK);

// Converts an UNPACKED block in place into level codes, two to a byte, from
// the differences between neighbouring samples: SIZE becomes (SIZE - 1) / 2
// and PACK HALVED. With AUTO_GAIN the gain (4 to 32, 8 at first) follows how
// often values are clipped; without it, it stays 8. A block that is not
// UNPACKED is left as it is.
void HALVE(VOC_DATA::VOC_BLOCK& BLOCK, bool AUTO_GAIN);

}  // namespace VOC_PC
