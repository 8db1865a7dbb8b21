// The small speaker's response as measured: sines through the model, gains
// against the targets. Prints a table; exits 1 when a gain is out of its
// tolerance. Run: build/release/tests/bench/speaker_model_bench
#include <cmath>
#include <cstdio>

#include "tests/support/speaker_gain.h"

int main() {
  int out_of_tolerance = 0;
  std::printf("%9s %12s %10s %10s  %s\n", "Hz", "measured dB", "target dB", "tolerance", "");
  for (const bench::gain_target& target : bench::small_speaker_targets) {
    const double measured = bench::measured_gain_db(pc::speaker_model::kind::small, target.hz);
    const bool within = std::fabs(measured - target.gain_db) <= target.tolerance_db;
    if (!within) ++out_of_tolerance;
    std::printf("%9.0f %12.2f %10.1f %10.1f  %s\n", target.hz, measured, target.gain_db,
                target.tolerance_db, within ? "ok" : "OUT");
  }
  return out_of_tolerance == 0 ? 0 : 1;
}
