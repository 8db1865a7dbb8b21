// The sound of the emulated speaker, measured on the render harness: spectral
// lines of constant levels, the match with an exact rendering of the same
// edges, and that renderings repeat bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "pc/speaker_renderer.h"
#include "tests/support/fourier.h"
#include "tests/support/harness_play.h"

namespace {

// The strongest line between 20 Hz and 20 kHz, in dBFS, of the 1 s stretch
// that starts `skip` samples into `samples`.
double strongest_line(const std::vector<float>& samples, std::size_t skip) {
  const auto lines = bench::spectrum(std::span<const float>(samples).subspan(skip, bench::stretch));
  double strongest = 0.0;
  for (std::size_t k = bench::bin_of(20); k <= bench::bin_of(20000); ++k) {
    strongest = std::max(strongest, std::abs(lines[k]));
  }
  return bench::db(strongest);
}

void constant_levels() {
  std::printf("Constant level held 1.5 s at 8000/s, strongest line in 20 Hz..20 kHz:\n");
  double worst = -400;
  for (int level = 0; level < 16; ++level) {
    const std::uint8_t code = bench::code_of(level);
    bench::rendering out;
    bench::play_on_harness(out, std::vector<std::uint8_t>(6006, code << 4 | code), 8000);
    // Half a second in: the high-pass filter has long settled after the start.
    const double line = strongest_line(out.sink.samples(), 24000);
    worst = std::max(worst, line);
    if (line < -300) {
      std::printf("  level %2d (code %2d):   silent (no edges)\n", level, code);
    } else {
      std::printf("  level %2d (code %2d): %8.1f dBFS\n", level, code, line);
    }
  }
  std::printf("  worst: %.1f dBFS (target below -70)\n", worst);
}

// The exact rendering: each edge a band-limited step of a long Kaiser-windowed
// sinc (half width 64 samples, about 140 dB of stopband), in double
// precision, at the edge's exact time (cubic Hermite on a grid of 1/4096
// sample, with the kernel itself as the derivative), then the same high-pass.
class exact_renderer {
 public:
  static constexpr int half = 64;
  static constexpr int grid = 4096;
  static constexpr double beta = 14.0;

  exact_renderer() : step_(2 * half * grid + 1), kernel_(2 * half * grid + 1) {
    const double i0_beta = i0(beta);
    auto h = [&](double t) {
      const double r = t / half;
      if (r <= -1 || r >= 1) return 0.0;
      const double sinc = t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      return sinc * i0(beta * std::sqrt(1 - r * r)) / i0_beta;
    };
    const double nodes[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563,
                             0.8611363115940526};
    const double weights[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461,
                               0.3478548451374538};
    const double d = 1.0 / grid;
    for (std::size_t i = 0; i + 1 < step_.size(); ++i) {
      const double mid = -half + (static_cast<double>(i) + 0.5) * d;
      double area = 0;
      for (int k = 0; k < 4; ++k) area += weights[k] * h(mid + nodes[k] * d / 2);
      step_[i + 1] = step_[i] + area * d / 2;
      kernel_[i] = h(-half + static_cast<double>(i) * d);
    }
    const double total = step_.back();
    for (double& s : step_) s /= total;
    for (double& k : kernel_) k /= total;
  }

  // The band-limited unit step at x samples from the edge.
  double step(double x) const {
    const double u = (x + half) * grid;
    const auto i = static_cast<std::size_t>(u);
    const double t = u - static_cast<double>(i), d = 1.0 / grid;
    const double p0 = step_[i], p1 = step_[i + 1], m0 = kernel_[i] * d, m1 = kernel_[i + 1] * d;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * p1 +
           (t3 - t2) * m1;
  }

  std::vector<double> render(const std::vector<std::uint64_t>& edges, std::uint64_t first,
                             std::size_t count) const {
    std::vector<double> out(count + 1, -0.5);
    double level = -0.5;
    std::size_t at = 0;
    std::vector<double> residual(count + 1, 0.0);
    bool high = false;
    for (std::uint64_t cycle : edges) {
      const std::uint64_t scaled = cycle * 2400;
      const auto n0 = static_cast<std::int64_t>(scaled / 59659);
      const double fraction = static_cast<double>(scaled % 59659) / 59659.0;
      const double delta = high ? -1.0 : 1.0;
      high = !high;
      const std::int64_t base = static_cast<std::int64_t>(first);
      // The naive level up to the edge.
      for (; at < count && static_cast<std::int64_t>(at) + base <= n0; ++at) out[at] = level;
      level += delta;
      for (std::int64_t m = n0 - half + 1; m <= n0 + half; ++m) {
        const std::int64_t i = m - base;
        if (i < 0 || i >= static_cast<std::int64_t>(count)) continue;
        const double x = static_cast<double>(m - n0) - fraction;
        residual[static_cast<std::size_t>(i)] += delta * (step(x) - (m > n0 ? 1.0 : 0.0));
      }
    }
    for (; at < count; ++at) out[at] = level;
    // The same DC-blocking filter, from rest at the stream's first sample.
    double last = -0.5, y = 0.0;
    std::vector<double> result(count);
    for (std::size_t i = 0; i < count; ++i) {
      const double x = out[i] + residual[i];
      y = x - last + pc::speaker_renderer::high_pass_pole * y;
      last = x;
      result[i] = y;
    }
    return result;
  }

 private:
  static double i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 80; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
    }
    return sum;
  }

  std::vector<double> step_;
  std::vector<double> kernel_;
};

void against_exact(const exact_renderer& exact, std::uint16_t rate) {
  bench::rendering out;
  bench::play_on_harness(out, bench::tones(rate, 2.0), rate, true);
  const std::vector<float>& ours = out.sink.samples();
  const std::vector<double> reference =
      exact.render(out.edges, out.sink.first_sample(), ours.size());
  const std::size_t skip = 24000;
  const auto ours_lines =
      bench::spectrum(std::span<const float>(ours).subspan(skip, bench::stretch));
  const auto exact_lines =
      bench::spectrum(std::span<const double>(reference).subspan(skip, bench::stretch));
  auto snr_up_to = [&](double hz) {
    double signal = 0, error = 0;
    for (std::size_t k = 0; k <= bench::bin_of(hz); ++k) {
      signal += std::norm(exact_lines[k]);
      error += std::norm(ours_lines[k] - exact_lines[k]);
    }
    return 10 * std::log10(signal / error);
  };
  // Up to 20 kHz both kernels pass everything; between 20 and 28 kHz their
  // transition bands differ by design, so that part is no error measure.
  std::printf(
      "  rate %5u: %zu edges; SNR in 0..10 kHz %.1f dB (target at least 55); "
      "in 0..20 kHz %.1f dB\n",
      rate, out.edges.size(), snr_up_to(10000), snr_up_to(20000));
}

std::uint64_t fnv1a(const std::vector<float>& samples) {
  std::uint64_t hash = 14695981039346656037ull;
  for (float s : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &s, 4);
    for (int i = 0; i < 4; ++i) {
      hash ^= (bits >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

void determinism() {
  const std::vector<std::uint8_t> bytes = bench::tones(11025, 3.0);
  bench::rendering first, second;
  bench::play_on_harness(first, bytes, 11025);
  bench::play_on_harness(second, bytes, 11025);
  const bool identical = first.sink.samples() == second.sink.samples() &&
                         first.sink.first_sample() == second.sink.first_sample();
  std::printf("Determinism: two renderings of 3 s at 11025/s %s; %zu samples, hash %016llx\n",
              identical ? "identical" : "DIFFER", first.sink.samples().size(),
              static_cast<unsigned long long>(fnv1a(first.sink.samples())));
}

}  // namespace

int main() {
  constant_levels();
  std::printf("Real pass sequence (tones quantized to 16 levels) against an exact rendering:\n");
  const exact_renderer exact;
  for (int rate : {8000, 22050}) against_exact(exact, static_cast<std::uint16_t>(rate));
  determinism();
}
