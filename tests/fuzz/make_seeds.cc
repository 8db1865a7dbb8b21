// Writes the seed corpus of the fuzz targets, made with the test byte builder:
// one file per block kind, a file with every kind, and a few malformed ones.
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/voc_bytes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds directory\n");
    return 2;
  }
  using voc_bytes::builder;
  const std::vector<std::pair<std::string, builder>> seeds = {
      {"terminator", builder().header().terminator()},
      {"sound", builder().header().sound(156, 0, 64).terminator()},
      {"halved", builder().header().sound(131, 1, 32).terminator()},
      {"continuation", builder().header().sound(156, 0, 16).continuation(16).terminator()},
      {"silence", builder().header().silence(999, 156).terminator()},
      {"marker", builder().header().marker(5).terminator()},
      {"text", builder().header().text("Hello").terminator()},
      {"repeat", builder().header().start_repeat(3).sound(156, 0, 8).end_repeat().terminator()},
      {"every_kind", voc_bytes::every_kind()},
      {"offset_32", builder().header(32).raw({0, 0, 0, 0, 0, 0}).marker(2).terminator()},
      {"no_terminator", builder().header().marker(9)},
      {"bad_type", builder().header().u8(8)},
  };
  for (const auto& [name, seed] : seeds) {
    std::ofstream out(std::string(argv[1]) + "/" + name + ".voc", std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.get().data()),
              static_cast<std::streamsize>(seed.size()));
  }
  return 0;
}
