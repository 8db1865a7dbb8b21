/*
 * Checks the DOS_IO file operations against a fake DOS that holds files in memory, counts calls
 * and can be told to fail the next call of a given function. A DOS_FILE carries the open flag and
 * the handle; the tests follow it from OPEN or CREATE through transfers and moves to CLOSE, and
 * check what each failure leaves in it. End of file and a full disk are short counts, while
 * refusals are raised as DOS_IO failures and values out of range as CONSTRAINT_ERROR. Some tests
 * also check the source statement a failure is reported on.
 */
#include "dosio/dos_io.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/failure_matchers.h"
#include "tests/support/fake_dos_fixture.h"
#include "tests/support/source_lines.h"

namespace {

using fake::dos_function;
using testing_support::describe;
using testing_support::failure_of;
using testing_support::source_line;

class DosIo : public testing_support::FakeDos {
 protected:
  void SetUp() override {
    FakeDos::SetUp();
    // Each byte is one more than its position, so a value read shows where the read took place: a
    // 3 comes from position 2.
    dos_.add_file("song.voc", {1, 2, 3, 4, 5});
  }

  // Each call opens another handle on the same file, and the caller has to close it.
  DOS_IO::DOS_FILE opened() {
    DOS_IO::DOS_FILE file;
    DOS_IO::OPEN("song.voc", file);
    return file;
  }
};

TEST_F(DosIo, NewFileIsClosedAndRefusesTransfers) {
  DOS_IO::DOS_FILE file;
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_FALSE(DOS_IO::IS_OPEN(file));
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::READ(file, buffer.data(), 4); })),
            "DOS_IO.STATUS_ERROR");
  // The open check comes before the shortcut for a zero count, so even an empty read of a closed
  // file fails.
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::READ(file, buffer.data(), 0); })),
            "DOS_IO.STATUS_ERROR");
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::WRITE(file, buffer.data(), 4); })),
            "DOS_IO.STATUS_ERROR");
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::CLOSE(file); })), "DOS_IO.STATUS_ERROR");
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::SKIP(file, 1); })), "DOS_IO.STATUS_ERROR");
  // Counts cannot be negative, so a sum of 0 means that none of the four functions was called.
  EXPECT_EQ(dos_.calls(dos_function::read_file) + dos_.calls(dos_function::write_file) +
                dos_.calls(dos_function::close_file) + dos_.calls(dos_function::move_pointer),
            0);
}

TEST_F(DosIo, ReadsShortAtTheEndWithoutFailing) {
  DOS_IO::DOS_FILE file = opened();
  EXPECT_TRUE(DOS_IO::IS_OPEN(file));
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(DOS_IO::READ(file, buffer.data(), 0), 0);
  EXPECT_EQ(dos_.calls(dos_function::read_file), 0);  // a zero count asks nothing
  EXPECT_EQ(DOS_IO::READ(file, buffer.data(), 2), 2);
  EXPECT_EQ(buffer[0], 1);
  // Three of the five bytes are left after the first read, so asking for 8 gives 3. The next read
  // gives 0, which is how a caller recognises the end.
  EXPECT_EQ(DOS_IO::READ(file, buffer.data(), 8), 3);
  EXPECT_EQ(buffer[2], 5);
  EXPECT_EQ(DOS_IO::READ(file, buffer.data(), 8), 0);
}

TEST_F(DosIo, SkipAsksDosEvenForZeroAndMayPassTheEnd) {
  DOS_IO::DOS_FILE file = opened();
  DOS_IO::SKIP(file, 0);
  EXPECT_EQ(dos_.calls(dos_function::move_pointer), 1);
  EXPECT_EQ(dos_.position(file.HANDLE), 0U);
  DOS_IO::SKIP(file, 2);
  std::uint8_t byte = 0;
  EXPECT_EQ(DOS_IO::READ(file, &byte, 1), 1);
  EXPECT_EQ(byte, 3);
  // Moves from position 3 to 60003 in a file of 5 bytes. The move itself succeeds, and the end
  // shows only as a read of 0 bytes.
  DOS_IO::SKIP(file, 60000);
  EXPECT_EQ(DOS_IO::READ(file, &byte, 1), 0);
}

TEST_F(DosIo, WriteToAFileOpenedForReadingIsRefused) {
  DOS_IO::DOS_FILE file = opened();
  const std::uint8_t byte = 9;
  // A zero count returns before DOS is asked, so it succeeds even on a file that cannot be
  // written.
  EXPECT_EQ(DOS_IO::WRITE(file, &byte, 0), 0);
  EXPECT_EQ(dos_.calls(dos_function::write_file), 0);
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::WRITE(file, &byte, 1); })), "DOS_IO.STATUS_ERROR");
  EXPECT_EQ(*dos_.file("song.voc"), (fake::dos_services::bytes{1, 2, 3, 4, 5}));
}

TEST_F(DosIo, OpenRefusesAnOpenFileAndKeepsIt) {
  DOS_IO::DOS_FILE file = opened();
  const std::uint16_t handle = file.HANDLE;
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::OPEN("song.voc", file); })), "DOS_IO.USE_ERROR");
  EXPECT_TRUE(file.OPENED);
  EXPECT_EQ(file.HANDLE, handle);
  std::uint8_t byte = 0;
  EXPECT_EQ(DOS_IO::READ(file, &byte, 1), 1);
  // The second OPEN is refused without asking DOS. Had it gone through, the new handle would have
  // replaced the old one, which could then no longer be closed.
  EXPECT_EQ(dos_.calls(dos_function::open_file), 1);
}

TEST_F(DosIo, NameLengthLimit) {
  const std::string longest(127, 'a');
  const std::string too_long(128, 'a');
  dos_.add_file(longest, {});
  DOS_IO::DOS_FILE file;
  DOS_IO::OPEN(longest, file);
  EXPECT_TRUE(file.OPENED);
  DOS_IO::CLOSE(file);
  const auto raised = failure_of([&] { DOS_IO::OPEN(too_long, file); });
  EXPECT_EQ(describe(raised), "CONSTRAINT_ERROR 1 128");
  EXPECT_FALSE(file.OPENED);
  EXPECT_EQ(dos_.calls(dos_function::open_file), 1);
  // The failure carries 128, the first position past the limit, and not the actual length of 300.
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::OPEN(std::string(300, 'b'), file); })),
            "CONSTRAINT_ERROR 1 128");
}

TEST_F(DosIo, CloseTwiceAndOpenAgain) {
  DOS_IO::DOS_FILE file = opened();
  DOS_IO::CLOSE(file);
  EXPECT_FALSE(DOS_IO::IS_OPEN(file));
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::CLOSE(file); })), "DOS_IO.STATUS_ERROR");
  DOS_IO::OPEN("song.voc", file);
  std::uint8_t byte = 0;
  EXPECT_EQ(DOS_IO::READ(file, &byte, 1), 1);
  EXPECT_EQ(byte, 1);  // a fresh handle starts at position 0
}

TEST_F(DosIo, NoFreeHandleIsUseError) {
  dos_.set_handle_limit(0);
  DOS_IO::DOS_FILE file;
  // USE_ERROR covers this case as well as an OPEN on a variable that is already open.
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::OPEN("song.voc", file); })), "DOS_IO.USE_ERROR");
  EXPECT_FALSE(file.OPENED);
}

TEST_F(DosIo, MissingFileAndMissingDirectoryAreNameErrors) {
  dos_.add_directory("music");
  DOS_IO::DOS_FILE file;
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::OPEN("music/nosuch.voc", file); })),
            "DOS_IO.NAME_ERROR");
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::OPEN("nodir/song.voc", file); })),
            "DOS_IO.NAME_ERROR");
  EXPECT_FALSE(file.OPENED);
}

// Every DOS error code each operation tells apart, and one it does not.
TEST_F(DosIo, TranslatesEachDosErrorCode) {
  // The same code can mean different failures for different operations: 5 is STATUS_ERROR for an
  // open or a transfer but DOS_ERROR for a skip or a close. Code 0 also counts as a failure here,
  // because it is the refusal that matters and not the number.
  struct Row {
    std::uint16_t code;
    const char* open;
    const char* transfer;  // READ and WRITE
    const char* skip;
    const char* close;
  } rows[] = {
      {1, "DOS_IO.MODE_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.MODE_ERROR", "DOS_IO.DOS_ERROR"},
      {2, "DOS_IO.NAME_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {3, "DOS_IO.NAME_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {4, "DOS_IO.USE_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {5, "DOS_IO.STATUS_ERROR", "DOS_IO.STATUS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {6, "DOS_IO.DOS_ERROR", "DOS_IO.STATUS_ERROR", "DOS_IO.STATUS_ERROR", "DOS_IO.STATUS_ERROR"},
      {12, "DOS_IO.MODE_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {0, "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {31, "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
  };
  std::array<std::uint8_t, 4> buffer{};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    DOS_IO::DOS_FILE file;
    // The arranged failure is used up by the next open, which is why opened() succeeds a few lines
    // later.
    dos_.fail_next(dos_function::open_file, row.code);
    EXPECT_EQ(describe(failure_of([&] { DOS_IO::OPEN("song.voc", file); })), row.open);
    EXPECT_FALSE(file.OPENED);

    file = opened();
    dos_.fail_next(dos_function::read_file, row.code);
    EXPECT_EQ(describe(failure_of([&] { DOS_IO::READ(file, buffer.data(), 4); })), row.transfer);
    // The file is open for reading, yet the arranged code decides the outcome: with code 2 the
    // result is DOS_ERROR, not the STATUS_ERROR of an ordinary refused write.
    dos_.fail_next(dos_function::write_file, row.code);
    EXPECT_EQ(describe(failure_of([&] { DOS_IO::WRITE(file, buffer.data(), 4); })), row.transfer);
    dos_.fail_next(dos_function::move_pointer, row.code);
    EXPECT_EQ(describe(failure_of([&] { DOS_IO::SKIP(file, 1); })), row.skip);
    EXPECT_TRUE(file.OPENED);  // a failed transfer leaves the file as it was

    dos_.fail_next(dos_function::close_file, row.code);
    EXPECT_EQ(describe(failure_of([&] { DOS_IO::CLOSE(file); })), row.close);
    EXPECT_FALSE(file.OPENED);  // closed whatever DOS answered
  }
}

TEST_F(DosIo, CreateMakesAnEmptyFileOpenForWriting) {
  // The old content shows that CREATE empties an existing file instead of refusing it or writing
  // over its start.
  dos_.add_file("out.voc", {7, 7, 7});
  DOS_IO::DOS_FILE file;
  DOS_IO::CREATE("out.voc", file);
  EXPECT_TRUE(file.OPENED);
  EXPECT_TRUE(dos_.file("out.voc")->empty());
  const std::array<std::uint8_t, 2> bytes{4, 2};
  EXPECT_EQ(DOS_IO::WRITE(file, bytes.data(), 2), 2);
  DOS_IO::CLOSE(file);
  EXPECT_EQ(*dos_.file("out.voc"), (fake::dos_services::bytes{4, 2}));
  // `file` has been closed, so the failure concerns the missing directory and not a variable in
  // use.
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::CREATE("nodir/out.voc", file); })),
            "DOS_IO.NAME_ERROR");
}

TEST_F(DosIo, FullDiskIsAShortCount) {
  DOS_IO::DOS_FILE file;
  DOS_IO::CREATE("out.voc", file);
  dos_.set_free_space(3);
  const std::array<std::uint8_t, 5> bytes{1, 2, 3, 4, 5};
  // With room for 3 bytes, 3 of 5 are written, and then none. Neither call raises a failure, so a
  // caller has to compare the count with what it asked for.
  EXPECT_EQ(DOS_IO::WRITE(file, bytes.data(), 5), 3);
  EXPECT_EQ(DOS_IO::WRITE(file, bytes.data(), 5), 0);
}

TEST_F(DosIo, PositionsMoveAndTellWithoutReading) {
  DOS_IO::DOS_FILE file = opened();
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(DOS_IO::CURRENT_LOCATION(file), 0);
  EXPECT_EQ(DOS_IO::READ(file, buffer.data(), 2), 2);
  EXPECT_EQ(DOS_IO::CURRENT_LOCATION(file), 2);
  EXPECT_EQ(DOS_IO::SIZE_OF(file), 5);
  EXPECT_EQ(DOS_IO::CURRENT_LOCATION(file), 2);  // SIZE_OF puts the position back
  // Positions count from 0, so 4 is the last of the five bytes and a read of 8 gives just that
  // one.
  DOS_IO::MOVE_TO(file, 4);
  EXPECT_EQ(DOS_IO::READ(file, buffer.data(), 8), 1);
  EXPECT_EQ(buffer[0], 5);
  DOS_IO::MOVE_TO(file, 10);  // past the end
  EXPECT_EQ(DOS_IO::CURRENT_LOCATION(file), 10);
  EXPECT_EQ(DOS_IO::SIZE_OF(file), 5);
  EXPECT_EQ(DOS_IO::READ(file, buffer.data(), 8), 0);
  DOS_IO::REWIND(file);
  EXPECT_EQ(DOS_IO::CURRENT_LOCATION(file), 0);
  EXPECT_EQ(DOS_IO::READ(file, buffer.data(), 1), 1);
  EXPECT_EQ(buffer[0], 1);
  // The four requests are the four READ calls above; the second and third ask for 8 bytes each.
  EXPECT_EQ(dos_.read_requests().size(), 4U);  // none of them reads
}

TEST_F(DosIo, LocationsStayInTheirRange) {
  DOS_IO::DOS_FILE file = opened();
  // Taken after the file is opened, so the later comparison covers the two refused moves alone.
  const int moves = dos_.calls(dos_function::move_pointer);
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::MOVE_TO(file, -1); })), "CONSTRAINT_ERROR 13 -1");
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::MOVE_TO(file, 100'000'001); })),
            "CONSTRAINT_ERROR 13 100000001");
  EXPECT_EQ(dos_.calls(dos_function::move_pointer), moves);  // refused before DOS is asked
  // The largest location allowed, far past the end of this file: the range limits the number, not
  // the file's size.
  DOS_IO::MOVE_TO(file, 100'000'000);
  EXPECT_EQ(DOS_IO::CURRENT_LOCATION(file), 100'000'000);
  // SKIP does not check where it lands, so it can take the position one past the largest location.
  // The failure comes later, when an operation has to give that position as a location.
  DOS_IO::SKIP(file, 1);
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::CURRENT_LOCATION(file); })),
            "CONSTRAINT_ERROR 13 100000001");
  // The value reported is the current position, not the size of 5: SIZE_OF checks the position it
  // will have to return to before it looks for the end.
  EXPECT_EQ(describe(failure_of([&] { DOS_IO::SIZE_OF(file); })), "CONSTRAINT_ERROR 13 100000001");
  EXPECT_EQ(*dos_.position(file.HANDLE), 100'000'001U);  // refused before the position moved
}

// A failure raised by one of the checks that the operations share is reported
// on the operation's statement that asked for the check.
TEST_F(DosIo, SharedChecksReportTheOperationsStatement) {
  // `operation` and `statement` are fragments of the library source, used to find the expected
  // line. They have to change together with the code they quote.
  const struct Case {
    const char* what;
    std::function<void(DOS_IO::DOS_FILE&)> run;
    const char* failure;
    const char* operation;  // how its definition starts
    const char* statement;
  } cases[] = {
      {"a name too long",
       [](auto&) {
         // The file passed in is already open, and OPEN refuses an open file, so the long name
         // needs a closed variable.
         DOS_IO::DOS_FILE fresh;
         DOS_IO::OPEN(std::string(128, 'a'), fresh);
       },
       "CONSTRAINT_ERROR 1 128", "void OPEN(", "fill_name("},
      {"a read of a closed file",
       [](auto& f) {
         DOS_IO::CLOSE(f);
         std::uint8_t byte = 0;
         DOS_IO::READ(f, &byte, 1);
       },
       "DOS_IO.STATUS_ERROR", "std::uint16_t READ(", "require_open("},
      {"a refused move",
       [this](auto& f) {
         // Refuses the next move only; the lambda captures `this` to reach the fixture's fake DOS.
         dos_.fail_next(dos_function::move_pointer, 6);
         DOS_IO::REWIND(f);
       },
       "DOS_IO.STATUS_ERROR", "void REWIND(", "move_pointer("},
      {"a position past the largest location",
       [](auto& f) {
         DOS_IO::MOVE_TO(f, 100'000'000);
         DOS_IO::SKIP(f, 1);
         DOS_IO::CURRENT_LOCATION(f);
       },
       "CONSTRAINT_ERROR 13 100000001", "std::int32_t CURRENT_LOCATION(", "as_location("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DOS_IO::DOS_FILE file = opened();
    const auto raised = failure_of([&] { c.run(file); });
    EXPECT_EQ(describe(raised), c.failure);
    ASSERT_TRUE(raised);
    const int statement = source_line("dosio/dos_io.cc", c.operation, c.statement);
    // Makes sure the statement was found, so that a fragment that no longer matches is reported
    // here and not as a wrong line.
    ASSERT_GT(statement, 0);
    EXPECT_EQ(raised->line(), statement);
    // The shared check adds no entry of its own: the stack holds the operation alone.
    ASSERT_EQ(raised->stack().size(), 1U);
    // The read case has already closed its file, and a second CLOSE would raise STATUS_ERROR. The
    // other cases leave it open and would hold on to a handle.
    if (file.OPENED) DOS_IO::CLOSE(file);
  }
}

TEST_F(DosIo, PositionOperationsNeedAnOpenFileAndTranslateErrors) {
  using call = std::function<void(DOS_IO::DOS_FILE&)>;
  const struct Operation {
    const char* name;
    call run;
  } operations[] = {
      {"REWIND", [](auto& f) { DOS_IO::REWIND(f); }},
      {"MOVE_TO", [](auto& f) { DOS_IO::MOVE_TO(f, 3); }},
      {"CURRENT_LOCATION", [](auto& f) { DOS_IO::CURRENT_LOCATION(f); }},
      {"SIZE_OF", [](auto& f) { DOS_IO::SIZE_OF(f); }},
  };
  // The same translation that SKIP has in the table of error codes, since all of these operations
  // depend on moving the pointer.
  const struct Row {
    std::uint16_t code;
    const char* failure;
  } rows[] = {{1, "DOS_IO.MODE_ERROR"},
              {5, "DOS_IO.DOS_ERROR"},
              {6, "DOS_IO.STATUS_ERROR"},
              {31, "DOS_IO.DOS_ERROR"}};
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.name);
    DOS_IO::DOS_FILE closed;
    // The count keeps growing over the operations, so the check compares with the count just
    // before the call instead of with 0.
    const int moves = dos_.calls(dos_function::move_pointer);
    EXPECT_EQ(describe(failure_of([&] { operation.run(closed); })), "DOS_IO.STATUS_ERROR");
    EXPECT_EQ(dos_.calls(dos_function::move_pointer), moves);
    // One file serves all the rows, because a refused move must leave it open and usable for the
    // next.
    DOS_IO::DOS_FILE file = opened();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.code);
      dos_.fail_next(dos_function::move_pointer, row.code);
      EXPECT_EQ(describe(failure_of([&] { operation.run(file); })), row.failure);
      EXPECT_TRUE(file.OPENED);
    }
    DOS_IO::CLOSE(file);
  }
}

}  // namespace
