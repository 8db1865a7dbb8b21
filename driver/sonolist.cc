#include "driver/sonolist.h"

#include <string>

#include "console/command_line.h"
#include "console/program_exit.h"
#include "console/standard_output.h"
#include "driver/block_report.h"
#include "runtime/operation_stack.h"
#include "speaker/voc_pc.h"

namespace SONOLIST {

VOC_IO::VOC_FILE the_file;

namespace {

using VOC_DATA::BLOCK_TYPE;

[[noreturn]] void end_with_message(const std::string& message) {
  standard_output::put(message);
  program_exit::end_program(1, runtime::exit_kind::normal);
}

}  // namespace

block_outcome HANDLE_BLOCK(runtime::source_location caller) {
  runtime::operation guard{"SONOLIST.HANDLE_BLOCK", caller};
  VOC_DATA::VOC_BLOCK B;
  VOC_IO::READ(the_file, B);
  standard_output::put_line_break();
  if (B.KIND == BLOCK_TYPE::TERMINATOR) return block_outcome::FINISHED;
  // The whole line stands before the sound starts or the silence runs.
  standard_output::put(block_report::text(B));
  // Plays a sound to its end or waits out a silence; it may rewrite B.
  if (B.KIND == BLOCK_TYPE::VOICE_DATA || B.KIND == BLOCK_TYPE::SILENCE) VOC_PC::PLAY(B);
  return block_outcome::MORE_TO_COME;
}

void body() {
  // The main program is called from line 0, which ends the report's list.
  runtime::operation guard{"SONOLIST", runtime::source_location{}};
  try {
    if (COMMAND_LINE::PARAMETER_COUNT() != 1) end_with_message("usage:sonolist filename");
    VOC_IO::OPEN(COMMAND_LINE::PARAMETER(1), the_file);
    while (HANDLE_BLOCK() != block_outcome::FINISHED) {
    }
    VOC_IO::CLOSE(the_file);
  } catch (const runtime::failure& failed) {
    if (!failed.is(VOC_IO::NAME_ERROR)) throw;
    // Only VOC_IO.OPEN raises NAME_ERROR, and it leaves no file open.
    end_with_message("Sorry, can't find file " + COMMAND_LINE::PARAMETER(1));
  }
}

}  // namespace SONOLIST
