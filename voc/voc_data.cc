/*
 * Turns raw file bytes into the two enumerations and gives their values printable names. Codes are
 * range-checked on the way in, and the names are string literals, so a caller may keep the
 * pointer.
 */
#include "voc/voc_data.h"

#include "runtime/checked.h"

namespace VOC_DATA {

BLOCK_TYPE TO_BLOCK_TYPE(std::uint8_t code, runtime::source_location where) {
  // The cast alone would accept any byte, so the check has to come first: code 7 passes and code 8
  // fails.
  runtime::in_range(code, CODE(BLOCK_TYPE::TERMINATOR), CODE(BLOCK_TYPE::END_REPEAT),
                    runtime::detail::index_32_bit, where);
  return static_cast<BLOCK_TYPE>(code);
}

PACKING TO_PACKING(std::uint8_t code, runtime::source_location where) {
  runtime::in_range(code, CODE(PACKING::UNPACKED), CODE(PACKING::QUARTERED),
                    runtime::detail::index_16_bit, where);
  return static_cast<PACKING>(code);
}

const char* IMAGE(BLOCK_TYPE kind) {
  switch (kind) {
    case BLOCK_TYPE::TERMINATOR: return "TERMINATOR";
    case BLOCK_TYPE::VOICE_DATA: return "VOICE_DATA";
    case BLOCK_TYPE::VOICE_CONTINUATION: return "VOICE_CONTINUATION";
    case BLOCK_TYPE::SILENCE: return "SILENCE";
    case BLOCK_TYPE::MARKER: return "MARKER";
    case BLOCK_TYPE::TEXT: return "TEXT";
    case BLOCK_TYPE::START_REPEAT: return "START_REPEAT";
    case BLOCK_TYPE::END_REPEAT: return "END_REPEAT";
  }
  // Reached only by a value that matches no literal, such as one made by a bare cast.
  return "TERMINATOR";
}

const char* IMAGE(PACKING pack) {
  switch (pack) {
    case PACKING::UNPACKED: return "UNPACKED";
    case PACKING::HALVED: return "HALVED";
    case PACKING::THIRDS: return "THIRDS";
    case PACKING::QUARTERED: return "QUARTERED";
  }
  return "UNPACKED";
}

}  // namespace VOC_DATA
