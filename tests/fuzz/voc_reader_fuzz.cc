// Feeds arbitrary bytes as a file to VOC_IO.OPEN and READ through the fake DOS
// services. Every run must end at a terminator or in one of the failures the
// reader names, deliver records within their ranges, and never write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/failure.h"
#include "runtime/operation_stack.h"
#include "tests/support/fake_dos.h"
#include "voc/voc_io.h"

namespace {

bool is_reader_failure(const runtime::failure& failed) {
  if (failed.is(VOC_IO::DATA_ERROR) || failed.is(VOC_IO::STATUS_ERROR)) return true;
  if (!failed.is(runtime::predefined::CONSTRAINT_ERROR)) return false;
  return failed.detail_code() == runtime::detail::index_32_bit ||
         (failed.detail_code() == runtime::detail::index_16_bit && failed.value() > 3);
}

void check_record(const VOC_DATA::VOC_BLOCK& block) {
  using VOC_DATA::BLOCK_TYPE;
  if (block.SIZE > VOC_DATA::MAX_SAMPLES) std::abort();
  switch (block.KIND) {
    case BLOCK_TYPE::VOICE_DATA:
      if (block.RATE < 3906) std::abort();
      break;
    case BLOCK_TYPE::MARKER:
      if (block.MARK < 1 || block.MARK > 65534) std::abort();
      break;
    case BLOCK_TYPE::START_REPEAT:
      if (block.REPEATS < 1 || block.REPEATS > 65535) std::abort();
      break;
    case BLOCK_TYPE::SILENCE:
      if (block.DURATION < 0) std::abort();
      break;
    case BLOCK_TYPE::VOICE_CONTINUATION: std::abort();  // never yielded
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VOC_DATA::VOC_BLOCK block;
  fake::dos_services dos_services;
  dos_services.add_file("fuzz.voc", fake::dos_services::bytes(data, data + size));
  dos::install(dos_services);
  runtime::reset_operations();
  VOC_IO::VOC_FILE file;
  try {
    VOC_IO::OPEN("fuzz.voc", file);
    // Every READ before the terminator consumes at least one byte.
    for (std::size_t reads = 0; reads <= size; ++reads) {
      VOC_IO::READ(file, block);
      check_record(block);
      if (block.KIND == VOC_DATA::BLOCK_TYPE::TERMINATOR) break;
    }
    if (block.KIND != VOC_DATA::BLOCK_TYPE::TERMINATOR) std::abort();
    VOC_IO::CLOSE(file);
  } catch (const runtime::failure& failed) {
    if (!is_reader_failure(failed)) std::abort();
  }
  if (dos_services.calls(fake::dos_function::write_file) != 0) std::abort();
  if (!runtime::active_operations().empty()) std::abort();
  return 0;
}
