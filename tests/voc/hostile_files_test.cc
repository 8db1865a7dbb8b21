// Hostile files through the reader: every prefix of a file with every block
// kind, extreme lengths on every kind, header offsets and type codes past the
// last kind. Each run must end at a terminator or in the failure that the
// reader's rules predict for the place where the file goes wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/failure_matchers.h"
#include "tests/support/fake_dos_fixture.h"
#include "tests/support/voc_bytes.h"
#include "voc/voc_io.h"

namespace {

using testing_support::describe;
using testing_support::failure_of;
using voc_bytes::builder;
using VOC_DATA::BLOCK_TYPE;

class HostileFiles : public testing_support::FakeDos {
 protected:
  // Opens the bytes and reads to the terminator; gives "ok" or the failure.
  std::string outcome(const builder::bytes& content) {
    dos_.add_file("hostile.voc", content);
    VOC_IO::VOC_FILE file;
    const auto failed = failure_of([&] {
      VOC_IO::OPEN("hostile.voc", file);
      // Each READ before the terminator consumes at least one byte.
      for (std::size_t reads = 0; reads <= content.size(); ++reads) {
        VOC_IO::READ(file, block_);
        if (block_.KIND == BLOCK_TYPE::TERMINATOR) return;
      }
      FAIL() << "no terminator after every byte was read";
    });
    EXPECT_EQ(dos_.calls(fake::dos_function::write_file), 0);
    return failed ? describe(failed) : "ok";
  }

  VOC_DATA::VOC_BLOCK block_;
};

// A file with every kind, described as fields: what a file that ends before
// the field is complete fails with.
struct Field {
  std::size_t size;
  const char* failure_when_cut;
};

TEST_F(HostileFiles, EveryPrefixFailsAsItsCutPredicts) {
  constexpr const char* data = "VOC_IO.DATA_ERROR";
  constexpr const char* status = "VOC_IO.STATUS_ERROR";
  const std::vector<Field> fields = {
      {26, data},                                                     // header
      {1, data},  {3, status}, {1, status}, {1, status}, {30, data},  // sound of 30
      {1, data},  {3, status}, {10, data},                            // continuation of 10
      {1, data},  {3, status}, {2, status}, {1, status},              // silence
      {1, data},  {3, status}, {2, status},                           // marker
      {1, data},  {3, status}, {5, data},   {1, data},                // text "Hello" and its zero
      {1, data},  {3, status}, {2, status},                           // start repeat
      {1, data},  {3, status},                                        // end repeat
      {1, data},                                                      // terminator
  };
  const builder whole = voc_bytes::every_kind();
  std::size_t total = 0;
  for (const Field& field : fields) total += field.size;
  ASSERT_EQ(total, whole.size());
  EXPECT_EQ(outcome(whole.get()), "ok");

  std::size_t field_start = 0;
  for (const Field& field : fields) {
    for (std::size_t cut = field_start; cut < field_start + field.size; ++cut) {
      SCOPED_TRACE(cut);
      const builder::bytes prefix(whole.get().begin(),
                                  whole.get().begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_EQ(outcome(prefix), field.failure_when_cut);
    }
    field_start += field.size;
  }
}

// After each kind's type byte and length comes a natural payload for that
// kind and a terminator; the length says otherwise.
TEST_F(HostileFiles, ExtremeLengthsOnEveryKind) {
  struct Case {
    std::uint8_t type;
    std::uint32_t length;
    const char* outcome;
  } cases[] = {
      {1, 0, "CONSTRAINT_ERROR 13 -2"},
      {1, 1, "CONSTRAINT_ERROR 13 -1"},
      {1, 2, "CONSTRAINT_ERROR 13 10"},  // no samples; the first sample is read as a type
      {1, 0xFFFFFF, "VOC_IO.DATA_ERROR"},
      {2, 0, "CONSTRAINT_ERROR 13 10"},
      {2, 1, "CONSTRAINT_ERROR 13 20"},
      {2, 2, "ok"},
      {2, 0xFFFFFF, "VOC_IO.DATA_ERROR"},
      {3, 0, "VOC_IO.DATA_ERROR"},
      {3, 1, "VOC_IO.DATA_ERROR"},
      {3, 2, "VOC_IO.DATA_ERROR"},
      {3, 0xFFFFFF, "VOC_IO.DATA_ERROR"},
      {4, 0, "VOC_IO.DATA_ERROR"},
      {4, 1, "VOC_IO.DATA_ERROR"},
      {4, 2, "ok"},
      {4, 0xFFFFFF, "VOC_IO.DATA_ERROR"},
      {5, 0, "CONSTRAINT_ERROR 13 -1"},
      {5, 1, "VOC_IO.DATA_ERROR"},  // no characters, and 'h' is not the ending zero
      {5, 2, "VOC_IO.DATA_ERROR"},
      {5, 0xFFFFFF, "CONSTRAINT_ERROR 13 16777214"},
      {6, 0, "VOC_IO.DATA_ERROR"},
      {6, 1, "VOC_IO.DATA_ERROR"},
      {6, 2, "ok"},
      {6, 0xFFFFFF, "VOC_IO.DATA_ERROR"},
      {7, 0, "ok"},
      {7, 1, "VOC_IO.DATA_ERROR"},
      {7, 2, "VOC_IO.DATA_ERROR"},
      {7, 0xFFFFFF, "VOC_IO.DATA_ERROR"},
  };
  const std::vector<builder::bytes> payloads = {
      {},  // a terminator has no length
      {156, 0, 10, 20},
      {10, 20},
      {99, 0, 156},
      {5, 0},
      {'h', 'i', 0},
      {2, 0},
      {},
  };
  EXPECT_EQ(outcome(builder().header().u8(0).u24(0xFFFFFF).get()), "ok");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " length " + std::to_string(c.length));
    builder file;
    file.header();
    if (c.type == 2) file.sound(156, 0, 0);  // a continuation needs a sound before it
    file.u8(c.type).u24(c.length).raw(payloads[c.type]).terminator();
    EXPECT_EQ(outcome(file.get()), c.outcome);
  }
}

TEST_F(HostileFiles, HeaderOffsetsAndShortFiles) {
  struct Case {
    const char* what;
    builder file;
    const char* outcome;
  } cases[] = {
      {"data offset 0", builder().header(0).terminator(), "VOC_IO.DATA_ERROR"},
      {"data offset 25", builder().header(25).terminator(), "VOC_IO.DATA_ERROR"},
      {"data offset 27", builder().header(27).u8(0xEE).marker(1).terminator(), "ok"},
      {"data offset 65535", builder().header(65535).terminator(), "VOC_IO.DATA_ERROR"},
      {"a header alone", builder().header(), "VOC_IO.DATA_ERROR"},
      {"an empty file", builder(), "VOC_IO.DATA_ERROR"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c.file.get()), c.outcome);
  }
}

TEST_F(HostileFiles, TypeCodesPastTheLastKindAfterEachKind) {
  const std::vector<builder> kinds = {
      builder().sound(156, 0, 4), builder().sound(156, 0, 2).continuation(3),
      builder().silence(9, 156),  builder().marker(3),
      builder().text("ab"),       builder().start_repeat(1),
      builder().end_repeat(),
  };
  for (const std::uint8_t code : {std::uint8_t{8}, std::uint8_t{9}, std::uint8_t{255}}) {
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
      SCOPED_TRACE(std::to_string(code) + " after kind " + std::to_string(kind + 1));
      const builder file = builder().header().raw(kinds[kind].get()).u8(code);
      EXPECT_EQ(outcome(file.get()), "CONSTRAINT_ERROR 13 " + std::to_string(code));
    }
  }
}

}  // namespace
