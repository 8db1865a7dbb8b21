// PC_SOUND: plays 4-bit speaker levels by pulse-width modulation of port 0x61
// bit 1, each level timed against the count of timer channel 0.
#pragma once

#include <cstdint>

namespace PC_SOUND {

// Once, before any other operation: PERIOD 149, SAVED_PORT from port 0x61,
// PATTERNS from LEVEL_MASKS.
void START_UP();

// PERIOD := 1193180 div RATE. RATE must be at least 37.
void SET_RATE(std::uint16_t RATE);

// Plays COUNT bytes from DATA, two level codes a byte, high nibble first, one
// PERIOD each; port 0x61 holds SAVED_PORT again afterwards.
void PLAY_NIBBLES(const std::uint8_t* DATA, std::uint16_t COUNT);

}  // namespace PC_SOUND
