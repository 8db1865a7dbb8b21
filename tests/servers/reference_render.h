// A VOC file as sonolist-render renders it (the same units on the render
// harness, each silence at its exact length, the default speaker model): the
// stream a perfect sound server would receive, for the checks to measure in
// the same way as a recording.
#pragma once

#include <string>
#include <vector>

namespace reference_render {

// The 48 kHz samples of the file from its first speaker edge until the
// decay of its last step has fallen below 0.001.
std::vector<float> rendered(const std::string& path);

}  // namespace reference_render
