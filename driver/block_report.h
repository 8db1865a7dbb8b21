// The report text of one block: what the block step writes after its line
// break, as one piece. Decimal images put a blank before a value of 0 or more.
#pragma once

#include <cstdint>
#include <string>

#include "voc/voc_data.h"

namespace block_report {

// Empty for the terminator, which is reported by its line break alone.
std::string text(const VOC_DATA::VOC_BLOCK& block);

// A silence length in seconds (DURATION / 4096) rounded to 0.0001, a half
// away from zero: the whole part right-aligned in 7 characters, a point and
// 4 decimals. 128 (exactly 0.03125 s) gives "      0.0313".
std::string duration_text(std::int32_t duration);

}  // namespace block_report
