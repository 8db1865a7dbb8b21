// Spectral measurement for the sound benchmarks: a 1 s stretch (48000
// samples) under a Blackman window, zero-padded to 65536 points, with line
// amplitudes relative to a full-scale sine of amplitude 1.0.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace bench {

inline constexpr std::size_t stretch = 48000;
inline constexpr std::size_t fft_size = 65536;
inline constexpr double rate_hz = 48000.0;

inline void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += length) {
      std::complex<double> w(1.0);
      for (std::size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + length / 2] * w;
        a[i + k] = u + v;
        a[i + k + length / 2] = u - v;
        w *= step;
      }
    }
  }
}

inline double blackman(std::size_t i, std::size_t n) {
  const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
  return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
}

// The windowed spectrum of `stretch` samples, scaled so that a sine of
// amplitude 1 peaks at magnitude 1.
template <typename T>
std::vector<std::complex<double>> spectrum(std::span<const T> samples) {
  std::vector<std::complex<double>> a(fft_size);
  double window_sum = 0.0;
  for (std::size_t i = 0; i < stretch; ++i) {
    const double w = blackman(i, stretch);
    window_sum += w;
    a[i] = w * static_cast<double>(samples[i]);
  }
  fft(a);
  for (auto& x : a) x *= 2.0 / window_sum;
  return a;
}

inline std::size_t bin_of(double hz) {
  return static_cast<std::size_t>(std::lround(hz * fft_size / rate_hz));
}

inline double db(double amplitude) {
  return 20.0 * std::log10(std::max(amplitude, 1e-300));
}

}  // namespace bench
