// Writes the files that scripts/compare-binaries.sh runs two builds over:
// the kinds of file the tests build (every block kind, bad headers, every
// prefix of a file, extreme lengths, type codes past the last kind, long
// texts, repeats, silences, continuations), then random sequences of valid
// and invalid blocks from a fixed seed. Every file plays in well under a
// second: both builds over all of them took 8 s on 8 processors.
//
//   make_compare_cases DIRECTORY
//
// Each file is DIRECTORY/NNN-what.voc; the same build writes the same files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/voc_bytes.h"

namespace {

using voc_bytes::builder;
using voc_bytes::every_kind;
using voc_bytes::every_kind_and_packing;
using bytes = builder::bytes;

struct test_case {
  std::string what;
  builder file;
};

void add_fixed_cases(std::vector<test_case>& cases) {
  const auto add = [&](const std::string& what, const builder& file) {
    cases.push_back({what, file});
  };
  add("terminator", builder().header().terminator());
  add("every-kind", every_kind());
  add("every-kind-and-packing", every_kind_and_packing());

  // Headers.
  add("empty-file", builder());
  add("header-alone", builder().header());
  add("ten-bytes", builder().header().cut(10));
  add("bad-check-low", builder().header(26, 0x0A, 0x01, 0x28, 0x11).terminator());
  add("bad-check-high", builder().header(26, 0x0A, 0x01, 0x29, 0x12).terminator());
  add("other-version", builder().header(26, 0x14, 0x01, 0x1F, 0x11).terminator());
  add("major-version-2", builder().header(26, 0x0A, 0x02, 0x29, 0x10).terminator());
  const std::uint16_t offsets[] = {0, 1, 25, 27, 32, 300, 65535};
  for (const std::uint16_t offset : offsets) {
    builder file;
    file.header(offset);
    // Filler up to the first block; past 300 bytes the skip runs off the end.
    if (offset > 26) file.raw(bytes(std::min(offset - 26, 300), 0xEE));
    add("data-offset-" + std::to_string(offset), file.marker(1).terminator());
  }
  builder other_id;
  other_id.raw(bytes(20, 'x')).u16(26).u8(0x0A).u8(0x01).u8(0x29).u8(0x11).marker(3).terminator();
  add("other-identification", other_id);

  // Sounds: rates, packings, sizes, and pieces of at most 20000 samples.
  const std::uint8_t sound_time_constants[] = {0, 1, 100, 131, 156, 225, 226, 255};
  for (const std::uint8_t time_constant : sound_time_constants) {
    add("time-constant-" + std::to_string(time_constant),
        builder().header().sound(time_constant, 0, 200).terminator());
  }
  const std::uint8_t packings[] = {0, 1, 2, 3, 4, 255};
  for (const std::uint8_t packing : packings) {
    add("packing-" + std::to_string(packing),
        builder().header().sound(200, packing, 64).terminator());
  }
  const std::size_t sizes[] = {0, 1, 2, 3, 19999, 20000, 20001};
  for (const std::size_t samples : sizes) {
    add("sound-of-" + std::to_string(samples),
        builder().header().sound(225, 0, samples).terminator());
  }
  add("continuation-across-pieces",
      builder().header().sound(225, 0, 12000).continuation(9000).terminator());
  add("continuation-alone", builder().header().continuation(10).terminator());
  add("continuation-of-0", builder().header().sound(156, 0, 8).continuation(0).terminator());
  add("continuation-after-silence",
      builder().header().sound(156, 1, 8).silence(9, 156).continuation(8).terminator());
  add("continuations", builder()
                           .header()
                           .sound(200, 2, 8)
                           .continuation(8)
                           .continuation(8)
                           .continuation(8)
                           .terminator());

  // Silences, markers, repeats.
  const std::uint8_t silence_time_constants[] = {0, 156, 225, 226, 255};
  for (const std::uint8_t time_constant : silence_time_constants) {
    add("silence-time-constant-" + std::to_string(time_constant),
        builder().header().silence(9, time_constant).terminator());
  }
  const std::uint16_t lengths[] = {0, 1, 999};
  for (const std::uint16_t periods : lengths) {
    add("silence-of-" + std::to_string(periods),
        builder().header().silence(periods, 156).terminator());
  }
  const std::uint16_t markers[] = {0, 1, 65534, 65535};
  for (const std::uint16_t number : markers) {
    add("marker-" + std::to_string(number), builder().header().marker(number).terminator());
  }
  const std::uint16_t counts[] = {0, 1, 65535};
  for (const std::uint16_t count : counts) {
    add("repeat-" + std::to_string(count),
        builder().header().start_repeat(count).marker(1).end_repeat().terminator());
  }
  add("nested-repeats",
      builder().header().start_repeat(2).start_repeat(3).end_repeat().end_repeat().terminator());
  add("end-repeat-alone", builder().header().end_repeat().terminator());

  // Texts.
  const std::size_t text_lengths[] = {0, 1, 19999, 20000, 20001, 30000};
  for (const std::size_t length : text_lengths) {
    add("text-of-" + std::to_string(length),
        builder().header().text(std::string(length, 'a')).terminator());
  }
  add("text-without-ending-zero", builder().header().block(5, 3, {'h', 'i', 'x'}).terminator());
  add("text-with-report-words",
      builder()
          .header()
          .text("** Unhandled User Exception - VOC_IO.DATA_ERROR\r\nOn Line Number 9 In X\r\n"
                "Called from line number 7 In SONOLIST\r\n")
          .terminator());
  add("text-with-control-bytes",
      builder().header().text(std::string("\r\n\t\x1b[0m\x7f\xff\x80", 10)).terminator());

  // A terminator that carries a length, and bytes after it.
  add("terminator-with-length", builder().header().u8(0).u24(0xFFFFFF));
  add("bytes-after-terminator", builder().header().terminator().raw({1, 2, 3, 4, 5}));

  // No terminator, and every prefix of a file with every kind.
  add("no-terminator", builder().header().marker(5));
  const builder whole = every_kind();
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    add("every-kind-cut-at-" + std::to_string(cut), builder(whole).cut(cut));
  }

  // Extreme lengths on every kind, each with a natural payload after it.
  const std::vector<bytes> payloads = {
      {}, {156, 0, 10, 20}, {10, 20}, {99, 0, 156}, {5, 0}, {'h', 'i', 0}, {2, 0}, {},
  };
  for (std::uint8_t type = 1; type <= 7; ++type) {
    for (const std::uint32_t length : {0u, 1u, 2u, 3u, 0xFFFFFFu}) {
      builder file;
      file.header();
      if (type == 2) file.sound(156, 0, 0);
      file.block(type, length, payloads[type]).terminator();
      add("type-" + std::to_string(type) + "-length-" + std::to_string(length), file);
    }
  }

  // Type codes past the last kind, after each kind.
  const std::vector<builder> kinds = {
      builder().sound(156, 0, 4), builder().sound(156, 0, 2).continuation(3),
      builder().silence(9, 156),  builder().marker(3),
      builder().text("ab"),       builder().start_repeat(1),
      builder().end_repeat(),
  };
  const std::uint8_t codes[] = {8, 9, 255};
  for (const std::uint8_t code : codes) {
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
      add("type-code-" + std::to_string(code) + "-after-kind-" + std::to_string(kind + 1),
          builder().header().raw(kinds[kind].get()).u8(code));
    }
  }
}

// Random files: a header, up to a dozen blocks and a terminator. One file in
// three holds valid blocks only, so that it plays to its end; in the others
// any part may be malformed: the header, a block's type code, length or
// field, the order (a continuation with no sound before it), or the end (no
// terminator, or the file cut short). Sounds and silences are short, so that
// no file plays for long.
class random_files {
 public:
  explicit random_files(std::uint32_t seed) : generator_(seed) {}

  builder next() {
    valid_only_ = below(3) == 0;
    sound_seen_ = false;
    seconds_left_ = 0.4;
    builder file;
    if (odd(16)) {
      file.header(static_cast<std::uint16_t>(below(40)), 0x0A, 0x01,
                  static_cast<std::uint8_t>(0x27 + below(4)), 0x11);
    } else {
      file.header();
    }
    const std::uint32_t blocks = below(13);
    for (std::uint32_t i = 0; i < blocks; ++i) add_block(file);
    if (odd(5)) {
      if (below(2) == 0) file.cut(below(static_cast<std::uint32_t>(file.size())));
    } else {
      file.terminator();
    }
    return file;
  }

 private:
  std::uint32_t below(std::uint32_t limit) {
    return static_cast<std::uint32_t>(generator_() % limit);
  }

  // True one time in `one_in`, and never in a file of valid blocks only.
  bool odd(std::uint32_t one_in) { return below(one_in) == 0 && !valid_only_; }

  std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }

  // A time constant, now and then above the highest valid one, 225.
  std::uint8_t time_constant() {
    return odd(12) ? static_cast<std::uint8_t>(226 + below(30))
                   : static_cast<std::uint8_t>(below(226));
  }

  // As many samples as fit into what is left of the file's playing time at
  // this rate, with a packed byte taken as up to four samples.
  std::size_t samples(std::uint8_t tc, std::uint8_t packing) {
    const double rate = 1e6 / (256 - tc);
    const double per_byte = packing == 0 ? 1 : 4;
    const auto room = static_cast<std::uint32_t>(std::max(0.0, seconds_left_ * rate / per_byte));
    const std::uint32_t count = below(std::min<std::uint32_t>(room, 600) + 1);
    seconds_left_ -= count * per_byte / rate;
    return count;
  }

  void add_block(builder& file) {
    switch (below(valid_only_ ? 8 : 11)) {
      case 0: {
        const std::uint8_t tc = time_constant();
        const std::uint8_t packing = odd(10) ? byte() : static_cast<std::uint8_t>(below(4));
        file.sound(tc, packing, samples(tc, packing));
        sound_seen_ = true;
        break;
      }
      case 1:
        // The slowest rate and a packing: as long as a continuation can play.
        if (sound_seen_ || odd(2)) file.continuation(samples(0, 3));
        break;
      case 2: {
        const std::uint8_t tc = time_constant();
        const auto periods = static_cast<std::uint16_t>(below(40));
        seconds_left_ -= (periods + 1) * (256 - tc) / 1e6;
        file.silence(periods, tc);
        break;
      }
      case 3:
        file.marker(odd(8) ? static_cast<std::uint16_t>(below(2) * 65535)
                           : static_cast<std::uint16_t>(1 + below(65534)));
        break;
      case 4: {
        // Now and then one near the longest, 20000 characters, or past it.
        std::string characters(below(8) == 0 ? 19990 + below(valid_only_ ? 11 : 20) : below(40),
                               ' ');
        for (char& character : characters) character = static_cast<char>(1 + below(255));
        file.text(characters);
        break;
      }
      case 5: file.start_repeat(odd(8) ? 0 : static_cast<std::uint16_t>(1 + below(65535))); break;
      case 6: file.end_repeat(); break;
      case 7: file.marker(static_cast<std::uint16_t>(1 + below(65534))); break;
      case 8: file.u8(static_cast<std::uint8_t>(8 + below(248))); break;
      case 9: {
        // A known type with a length that does not fit its payload.
        const auto type = static_cast<std::uint8_t>(1 + below(7));
        bytes payload(below(6));
        for (std::uint8_t& value : payload) value = byte();
        file.block(type, below(8), payload);
        break;
      }
      default: file.u8(byte()); break;
    }
  }

  std::mt19937 generator_;
  bool valid_only_ = false;
  bool sound_seen_ = false;
  double seconds_left_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_compare_cases DIRECTORY\n");
    return 2;
  }
  std::vector<test_case> cases;
  add_fixed_cases(cases);
  random_files random(20261220);
  for (int i = 0; i < 200; ++i) cases.push_back({"random-" + std::to_string(i), random.next()});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string number = std::to_string(i);
    number.insert(0, number.size() < 3 ? 3 - number.size() : 0, '0');
    const std::string path = std::string(argv[1]) + "/" + number + "-" + cases[i].what + ".voc";
    std::ofstream out(path, std::ios::binary);
    const bytes& content = cases[i].file.get();
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    if (!out) {
      std::fprintf(stderr, "make_compare_cases: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
