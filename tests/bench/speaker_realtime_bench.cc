// The real-time path: a 10-second buffer played through the speaker unit on
// the real-time emulated PC, with the audio device (or SDL's disk driver, or
// none). Prints when the buffer was heard to its end against its length, the
// share of one core the process used meanwhile (against a busy loop on the
// host clock), and the pauses of the sound.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/audio_device.h"
#include "host/real_time_pc.h"
#include "runtime/exit_actions.h"
#include "speaker/pc_clock.h"
#include "speaker/pc_sound.h"
#include "tests/support/harness_play.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a playback loop timed by polling the host clock costs.
double busy_loop_share(double seconds) {
  const double cpu = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  while (seconds_since(start) < seconds) {
  }
  return (cpu_seconds() - cpu) / seconds_since(start);
}

}  // namespace

int main() {
  host::audio_device speaker_device;
  host::real_time_pc pc(speaker_device);
  pc::install(pc.ports());
  pc::install(pc.clock());
  PC_SOUND::START_UP();
  PC_CLOCK::START_UP();

  const std::uint16_t rate = 8000;
  const std::vector<std::uint8_t> bytes = bench::tones(rate, 10.0);
  PC_SOUND::SET_RATE(rate);
  const double period = 1193180 / rate;
  const double due = 2.0 * static_cast<double>(bytes.size()) * period / 1193180.0;
  const double cpu = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  PC_SOUND::PLAY_NIBBLES(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  pc.end_sound(runtime::exit_kind::normal);
  const double wall = seconds_since(start);
  const double share = (cpu_seconds() - cpu) / wall;

  const bool device = pc.player().heard();
  std::printf("output: %s\n", device ? "an audio device (or SDL's disk or dummy driver)"
                                     : "none, paced in real time all the same");
  std::printf("10 s buffer (%zu bytes at %u/s): %.4f s long, heard to its end after %.4f s\n",
              bytes.size(), rate, due, wall);
  std::printf(
      "CPU until then: %.2f%% of one core (target at most 5%%); busy loop on the host clock: "
      "%.1f%%\n",
      100 * share, 100 * busy_loop_share(2.0));
  std::printf("pauses: %llu frames held, %.1f ms stalled (target 0)\n",
              static_cast<unsigned long long>(pc.player().ring().held_frames()),
              static_cast<double>(pc.player().ring().stalled_ns()) / 1e6);
}
