#include "render/voc_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "pc/render_harness.h"
#include "pc/sample_sink.h"
#include "pc/speaker_renderer.h"
#include "runtime/operation_stack.h"
#include "speaker/pc_clock.h"
#include "speaker/pc_sound.h"
#include "speaker/port_bits.h"
#include "speaker/voc_pc.h"
#include "voc/voc_io.h"

namespace render {
namespace {

constexpr std::uint64_t cycles_per_second = 1'193'180;
// After the terminator, emulated time runs on in steps of this many cycles
// (a tenth of a second) until the sound has come to rest.
constexpr std::uint64_t tail_step_cycles = cycles_per_second / 10;
// The renderer's DC block comes to rest about 0.3 s after the last edge;
// this bound only guards against a tail that never ends.
constexpr int most_tail_steps = 100;

// Between the renderer and the output: the speaker model, the cut before the
// first edge, and the quiet stretches held back until something audible (or
// an edge) follows them, so that the file ends where the sound has decayed.
class shaping_sink final : public pc::sample_sink {
 public:
  shaping_sink(const settings& how, sample_output& output)
      : model_(how.speaker), limit_(how.sample_limit), output_(output) {}

  // The speaker bit changes for the first time at `cycle`.
  void sound_starts(std::uint64_t cycle) { start_ = pc::speaker_renderer::sample_at(cycle); }
  // The output's sample at `cycle`, 0 before the start.
  std::uint64_t place(std::uint64_t cycle) const {
    const std::uint64_t sample = pc::speaker_renderer::sample_at(cycle);
    return sample > start_ ? sample - start_ : 0;
  }

  void write(std::uint64_t first, std::span<const float> samples, bool settled) override {
    resting_ = false;
    scratch_.assign(samples.begin(), samples.end());
    model_.process(scratch_);
    take(first, scratch_, settled);
  }

  void silence(std::uint64_t first, std::uint64_t count) override {
    // The model's own tail first; after it, exact zeros.
    while (count > 0 && !model_.quiet(std::numeric_limits<float>::min())) {
      const std::size_t piece = std::min<std::uint64_t>(count, zeros.size());
      scratch_.assign(piece, 0.0f);
      model_.process(scratch_);
      take(first, scratch_, true);
      first += piece;
      count -= piece;
    }
    resting_ = model_.quiet(std::numeric_limits<float>::min());
    if (count == 0) return;
    const std::uint64_t from = std::max(first, start_);
    if (first + count > from) hold_zeros(first + count - from);
  }

  // The renderer rests and the model has come to exact rest.
  bool resting() const { return resting_; }
  std::uint64_t written() const { return written_; }

 private:
  struct run {
    bool zeros;
    std::uint64_t count;
  };
  static constexpr std::array<float, 1024> zeros{};

  void take(std::uint64_t first, std::span<const float> samples, bool settled) {
    const std::uint64_t from = start_;
    if (first + samples.size() <= from) return;
    if (first < from) samples = samples.subspan(from - first);
    // While an edge still acts on what follows, everything stays.
    std::size_t keep = samples.size();
    if (settled) {
      while (keep > 0 && std::fabs(samples[keep - 1]) < decayed_level) --keep;
    }
    if (keep > 0) {
      release_held();
      emit(samples.first(keep));
    }
    hold(samples.subspan(keep));
  }

  // Runs of exact zeros (+0.0, bit for bit) are held as counts, the rest as
  // samples: the memory held grows with the decay, not with the silence.
  void hold(std::span<const float> samples) {
    while (!samples.empty()) {
      const auto zero = [](float s) { return s == 0.0f && !std::signbit(s); };
      const auto end = std::find_if_not(samples.begin(), samples.end(), zero);
      const auto leading = static_cast<std::size_t>(end - samples.begin());
      if (leading > 0) {
        hold_zeros(leading);
        samples = samples.subspan(leading);
        continue;
      }
      const auto others = static_cast<std::size_t>(
          std::find_if(samples.begin(), samples.end(), zero) - samples.begin());
      held_samples_.insert(held_samples_.end(), samples.begin(),
                           samples.begin() + static_cast<std::ptrdiff_t>(others));
      add_run(false, others);
      samples = samples.subspan(others);
    }
  }
  void hold_zeros(std::uint64_t count) { add_run(true, count); }
  void add_run(bool are_zeros, std::uint64_t count) {
    if (!held_.empty() && held_.back().zeros == are_zeros) {
      held_.back().count += count;
    } else {
      held_.push_back({are_zeros, count});
    }
  }

  void release_held() {
    std::size_t next = 0;
    for (const run& r : held_) {
      if (!r.zeros) {
        emit(std::span<const float>(held_samples_).subspan(next, r.count));
        next += r.count;
        continue;
      }
      for (std::uint64_t left = r.count; left > 0;) {
        const std::size_t piece = std::min<std::uint64_t>(left, zeros.size());
        emit(std::span<const float>(zeros.data(), piece));
        left -= piece;
      }
    }
    held_.clear();
    held_samples_.clear();
  }

  void emit(std::span<const float> samples) {
    if (samples.size() > limit_ - written_) {
      throw too_long("the sound is longer than a WAV file can hold");
    }
    output_.write(samples);
    written_ += samples.size();
  }

  pc::speaker_model model_;
  std::uint64_t limit_;
  sample_output& output_;
  // Samples before the first edge are not part of the file.
  std::uint64_t start_ = std::numeric_limits<std::uint64_t>::max();
  std::vector<float> scratch_;
  std::vector<run> held_;
  std::vector<float> held_samples_;
  std::uint64_t written_ = 0;
  bool resting_ = false;
};

// The PC's ports with a watch on the first change of the speaker bit: the
// emulated cycle at which the sound, and so the file, starts. Once it has
// been seen the harness's own ports are installed in its place.
class first_edge_watch final : public pc::ports {
 public:
  first_edge_watch(pc::render_harness& harness, shaping_sink& sink)
      : harness_(harness), sink_(sink) {}

  std::uint8_t in(std::uint16_t port) override { return ports().in(port); }
  void out(std::uint16_t port, std::uint8_t value) override {
    if (port == pc::speaker_control && !seen_) {
      const pc::speaker_control_byte now{harness_.emulation().speaker_port()};
      if (pc::speaker_control_byte{value}.drives_speaker() != now.drives_speaker()) {
        seen_ = true;
        sink_.sound_starts(harness_.emulation().cycles());
      }
    }
    ports().out(port, value);
    if (seen_) pc::install(ports());
  }
  void out_bytes(std::uint16_t port, const std::uint8_t* values, std::size_t count) override {
    if (seen_) {
      ports().out_bytes(port, values, count);
    } else {
      pc::ports::out_bytes(port, values, count);
    }
  }
  std::uint16_t pass_and_count(const std::uint8_t* values, std::size_t count) override {
    return seen_ ? ports().pass_and_count(values, count) : pc::ports::pass_and_count(values, count);
  }
  std::uint16_t passes_until(const std::uint8_t* values, std::size_t count,
                             std::uint16_t deadline) override {
    return seen_ ? ports().passes_until(values, count, deadline)
                 : pc::ports::passes_until(values, count, deadline);
  }
  bool mask_interrupts() override { return ports().mask_interrupts(); }
  void restore_interrupts(bool were_enabled) override { ports().restore_interrupts(were_enabled); }
  void recovery_pause() override { ports().recovery_pause(); }
  std::uint32_t bios_ticks() override { return ports().bios_ticks(); }

 private:
  pc::ports& ports() { return harness_.ports(); }

  pc::render_harness& harness_;
  shaping_sink& sink_;
  bool seen_ = false;
};

}  // namespace

std::uint64_t silence_cycles(std::int32_t duration_4096ths) {
  const auto duration = static_cast<std::uint64_t>(std::max(duration_4096ths, 0));
  return (duration * cycles_per_second + 2048) / 4096;
}

struct emulation::parts {
  parts(const settings& how, sample_output& output)
      : sink(how, output), harness(sink), watch(harness, sink) {}
  shaping_sink sink;
  pc::render_harness harness;
  first_edge_watch watch;
};

emulation::emulation(const settings& how, sample_output& output)
    : parts_(std::make_unique<parts>(how, output)) {}
emulation::~emulation() = default;

void emulation::install_ports() {
  pc::install(parts_->watch);
}

std::uint64_t emulation::cycles() {
  return parts_->harness.emulation().cycles();
}

void emulation::idle(std::uint64_t count) {
  parts_->harness.idle(count);
}

std::uint64_t emulation::place() {
  return parts_->sink.place(cycles());
}

std::uint64_t emulation::finish() {
  for (int step = 0; step < most_tail_steps && !parts_->sink.resting(); ++step) {
    parts_->harness.idle(tail_step_cycles);
  }
  parts_->harness.finish();
  return parts_->sink.written();
}

std::uint64_t RENDER(std::string_view NAME, const settings& how, sample_output& output,
                     runtime::source_location caller) {
  runtime::operation guard{"SONOLIST_RENDER.RENDER", caller};
  emulation pc(how, output);
  pc.install_ports();
  PC_SOUND::START_UP();
  PC_CLOCK::START_UP();
  VOC_IO::VOC_FILE file;
  auto block = std::make_unique<VOC_DATA::VOC_BLOCK>();
  VOC_IO::OPEN(NAME, file);
  for (VOC_IO::READ(file, *block); block->KIND != VOC_DATA::BLOCK_TYPE::TERMINATOR;
       VOC_IO::READ(file, *block)) {
    if (block->KIND == VOC_DATA::BLOCK_TYPE::VOICE_DATA) VOC_PC::PLAY(*block);
    if (block->KIND == VOC_DATA::BLOCK_TYPE::SILENCE) pc.idle(silence_cycles(block->DURATION));
    if (how.progress) how.progress(file.FILE);
  }
  VOC_IO::CLOSE(file);
  return pc.finish();
}

}  // namespace render
