// Plays level codes through the speaker unit, on the real-time path (the
// audio device, or SDL's disk driver with SDL_AUDIODRIVER=disk) or rendered
// to a WAV file on the harness. For listening checks and end-to-end tests.
//
//   speaker_play [--rate R] [--wav FILE] [--report] ITEM...
//   ITEM: --codes HEX (packed codes, e.g. 00FF77) | --packed FILE (raw packed
//         codes) | --samples FILE (raw unsigned 8-bit samples, each taken as
//         a level, two to a byte) | --tones SECONDS | --pause MS (a silence)
//   The items play in order, each sound in buffers of at most 20000 bytes.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/real_time_pc.h"
#include "pc/render_harness.h"
#include "playout/player.h"
#include "runtime/exit_actions.h"
#include "speaker/pc_clock.h"
#include "speaker/pc_sound.h"
#include "tests/support/harness_play.h"
#include "tests/support/sample_files.h"

namespace {

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: speaker_play [--rate R] [--wav FILE] [--report] "
      "(--codes HEX | --packed FILE | --samples FILE | --tones SECONDS | --pause MS)...\n");
  std::exit(2);
}

std::vector<std::uint8_t> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage();
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> hex_bytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Unsigned 8-bit samples, each as the level of its top four bits.
std::vector<std::uint8_t> packed_samples(const std::vector<std::uint8_t>& samples) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(bench::code_of(samples[i] >> 4) << 4 |
                                              bench::code_of(samples[i + 1] >> 4)));
  }
  return bytes;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A sound, or a silence of `pause_ms`.
struct item {
  std::vector<std::uint8_t> bytes;
  int pause_ms = 0;
};

// Plays the items; `wait` lets a silence pass.
template <typename Wait>
void play(const std::vector<item>& items, Wait wait) {
  for (const item& each : items) {
    if (each.pause_ms > 0) wait(each.pause_ms);
    const std::vector<std::uint8_t>& bytes = each.bytes;
    for (std::size_t at = 0; at < bytes.size(); at += 20000) {
      const auto count =
          static_cast<std::uint16_t>(std::min<std::size_t>(20000, bytes.size() - at));
      PC_SOUND::PLAY_NIBBLES(bytes.data() + at, count);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t rate = 8000;
  const char* wav = nullptr;
  bool report = false;
  std::vector<item> items;
  std::size_t total_bytes = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--report") {
      report = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (option == "--rate") {
      rate = static_cast<std::uint16_t>(std::atoi(value));
    } else if (option == "--wav") {
      wav = value;
    } else if (option == "--codes") {
      items.push_back({hex_bytes(value)});
    } else if (option == "--packed") {
      items.push_back({file_bytes(value)});
    } else if (option == "--samples") {
      items.push_back({packed_samples(file_bytes(value))});
    } else if (option == "--tones") {
      items.push_back({bench::tones(rate, std::atof(value))});
    } else if (option == "--pause") {
      items.push_back({{}, std::atoi(value)});
    } else {
      usage();
    }
    total_bytes += items.empty() ? 0 : items.back().bytes.size();
  }
  if (rate < 37) usage();

  if (wav != nullptr) {
    testing_support::wav_sink sink(wav);
    if (!sink.good()) usage();
    pc::render_harness harness(sink);
    pc::install(harness.ports());
    PC_SOUND::START_UP();
    PC_CLOCK::START_UP();
    PC_SOUND::SET_RATE(rate);
    play(items, [&](int ms) { harness.idle(playout::silence_cycles(ms * 4096 / 1000)); });
    harness.finish();
    return 0;
  }

  host::real_time_pc& live = host::install_real_time_pc();
  PC_SOUND::START_UP();
  PC_CLOCK::START_UP();
  PC_SOUND::SET_RATE(rate);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  // A pause is a silence on the clock a silence waits on, as in a file.
  play(items, [](int ms) {
    const pc::clock_time end = pc::later(pc::now(), ms * 4096 / 1000);
    for (pc::clock_time at = pc::now(); pc::earlier(at, end); at = pc::now()) {
      const pc::clock_time next{at.nanoseconds + 1'000'000};
      pc::sleep_until(pc::earlier(next, end) ? next : end);
    }
  });
  const auto played = std::chrono::steady_clock::now();
  const std::uint64_t queued_at_end = live.player().ring().queued();
  runtime::run_exit_actions(runtime::exit_kind::normal);
  const auto drained = std::chrono::steady_clock::now();
  if (report) {
    const double wall = std::chrono::duration<double>(played - start).count();
    std::printf("played %zu bytes in %.4f s (CPU %.1f%%), drained after %.4f s more\n", total_bytes,
                wall, 100 * (cpu_seconds() - cpu_start) / wall,
                std::chrono::duration<double>(drained - played).count());
    std::printf("queued at the end %llu frames, held %llu frames, stalled %.1f ms\n",
                static_cast<unsigned long long>(queued_at_end),
                static_cast<unsigned long long>(live.player().ring().held_frames()),
                static_cast<double>(live.player().ring().stalled_ns()) / 1e6);
  }
  return 0;
}
