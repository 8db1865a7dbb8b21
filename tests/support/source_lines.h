// Line numbers of the program's own source, so that tests can check that the
// lines a failure report prints are the lines that raised and called.
#pragma once

#include <fstream>
#include <string>

namespace testing_support {

// The first line of `file` (relative to the source tree) that holds `text`,
// at or after the first line that holds `after`; -1 when there is none.
inline int source_line(const std::string& file, const std::string& after, const std::string& text) {
  std::ifstream source(std::string(SONOLIST_SOURCE_DIR) + "/" + file);
  std::string line;
  bool seen = false;
  for (int number = 1; std::getline(source, line); ++number) {
    if (!seen && line.find(after) != std::string::npos) seen = true;
    if (seen && line.find(text) != std::string::npos) return number;
  }
  return -1;
}

// A line as the report prints it: a blank, then the digits. Appended rather
// than `" " + digits`, on which g++ 12 at -O3 warns falsely.
inline std::string line_image(int line) {
  std::string image(" ");
  image += std::to_string(line);
  return image;
}

}  // namespace testing_support
