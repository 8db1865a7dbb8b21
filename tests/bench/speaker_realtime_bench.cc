// The real-time path: a 10-second buffer played through the speaker unit on
// the real-time emulated PC, with the audio device (or SDL's disk driver, or
// none). Prints when the buffer ended against its due time, the share of one
// core the process used meanwhile (against a busy loop on the host clock),
// and the queue underruns during the sound.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "host/audio_device.h"
#include "host/monotonic_clock.h"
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
  host::monotonic_clock time;
  host::audio_device speaker_device;
  host::timer_alarm wake_up;
  host::real_time_pc pc(time, speaker_device, wake_up);
  pc::install(pc.ports());
  PC_SOUND::START_UP();
  PC_CLOCK::START_UP();

  // A short sound first opens the device; a silence follows, as in a file.
  const std::vector<std::uint8_t> opener = bench::tones(8000, 0.1);
  PC_SOUND::SET_RATE(8000);
  PC_SOUND::PLAY_NIBBLES(opener.data(), static_cast<std::uint16_t>(opener.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const std::uint16_t rate = 8000;
  const std::vector<std::uint8_t> bytes = bench::tones(rate, 10.0);
  PC_SOUND::SET_RATE(rate);
  const double period = 1193180 / rate;
  const double due = 2.0 * static_cast<double>(bytes.size()) * period / 1193180.0;
  const std::uint64_t underruns_before = pc.queue().underruns();
  const double cpu = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  PC_SOUND::PLAY_NIBBLES(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  const double wall = seconds_since(start);
  const double share = (cpu_seconds() - cpu) / wall;
  const std::uint64_t underruns = pc.queue().underruns() - underruns_before;

  const bool device = pc.has_device();
  const auto drain_start = std::chrono::steady_clock::now();
  pc.end_sound(runtime::exit_kind::normal);
  const double drain = seconds_since(drain_start);

  std::printf("output: %s\n", device ? "an audio device (or SDL's disk or dummy driver)"
                                     : "none, paced in real time all the same");
  std::printf(
      "10 s buffer (%zu bytes at %u/s): due %.4f s, ended after %.4f s: %+.2f ms "
      "(target within 5 ms)\n",
      bytes.size(), rate, due, wall, 1000 * (wall - due));
  std::printf(
      "CPU during playback: %.2f%% of one core (target at most 5%%); busy loop on the "
      "host clock: %.1f%%\n",
      100 * share, 100 * busy_loop_share(2.0));
  std::printf("queue underruns during the sound: %llu (target 0); samples dropped as late: %llu\n",
              static_cast<unsigned long long>(underruns),
              static_cast<unsigned long long>(pc.feed().late_samples()));
  std::printf(
      "rate control: ratio %.5f (from %.5f to %.5f); cuts: %llu, %llu frames (a stall, an "
      "underrun or a clock beyond the ratio's range when not 0)\n",
      pc.feed().ratio(), pc.feed().lowest_ratio(), pc.feed().highest_ratio(),
      static_cast<unsigned long long>(pc.feed().cuts()),
      static_cast<unsigned long long>(pc.feed().cut_frames()));
  std::printf("pacer: %llu sleeps, %llu jumps; drain took %.1f ms\n",
              static_cast<unsigned long long>(pc.pacer().sleeps()),
              static_cast<unsigned long long>(pc.pacer().jumps()), 1000 * drain);
}
