// Sinks for the render harness: samples kept in memory, or written to a WAV
// file (48 kHz, mono, 32-bit float).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "pc/sample_sink.h"

namespace testing_support {

class memory_sink final : public pc::sample_sink {
 public:
  void write(std::uint64_t first, std::span<const float> samples, bool settled) override;
  void silence(std::uint64_t first, std::uint64_t count) override;

  // The number of the first sample held.
  std::uint64_t first_sample() const { return first_; }
  const std::vector<float>& samples() const { return samples_; }

 private:
  void start_at(std::uint64_t first);

  bool started_ = false;
  std::uint64_t first_ = 0;
  std::vector<float> samples_;
};

class wav_sink final : public pc::sample_sink {
 public:
  // Creates or truncates the file; `good()` tells whether that worked.
  explicit wav_sink(const std::string& path);
  // Completes the header.
  ~wav_sink() override;
  wav_sink(const wav_sink&) = delete;
  wav_sink& operator=(const wav_sink&) = delete;

  bool good() const { return file_.good(); }
  void write(std::uint64_t first, std::span<const float> samples, bool settled) override;
  void silence(std::uint64_t first, std::uint64_t count) override;
  // Completes the header now; the file is whole from here on.
  void close();

 private:
  void write_header();

  std::ofstream file_;
  std::uint64_t count_ = 0;
  bool closed_ = false;
};

}  // namespace testing_support
