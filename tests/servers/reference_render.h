// A VOC file played on the render harness, block by block as the program
// plays it, with each silence as idle emulated time of its exact length: the
// stream a perfect sound server would receive, for the checks to measure in
// the same way as a recording. It passes the default speaker model, as the
// program's stream does.
#pragma once

#include <string>
#include <vector>

namespace reference_render {

// The 48 kHz samples of the file from the first sample the harness hands on
// to half a second after the last sound, which holds the decay of its last
// step back to rest.
std::vector<float> rendered(const std::string& path);

}  // namespace reference_render
