// What waiting out a silence costs and how closely it keeps time, with the
// host clock and the host's input status:
// - CPU time over wall time for a 5-second silence, with standard input a
//   terminal nobody types on and with /dev/null;
// - how late silences of 100 ms end after their due time;
// - how soon a key typed on the terminal ends a silence.
// Standard input is replaced by the bench itself (a pseudo-terminal in the
// run's non-canonical mode, then /dev/null).
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "dosio/dos_services.h"
#include "host/host_dos.h"
#include "host/monotonic_clock.h"
#include "speaker/clock.h"
#include "speaker/voc_pc.h"

namespace {

using std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_between(steady_clock::time_point from, steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void silence(double seconds) {
  VOC_DATA::VOC_BLOCK block;
  block.KIND = VOC_DATA::BLOCK_TYPE::SILENCE;
  block.DURATION = static_cast<std::int32_t>(seconds * 4096);
  VOC_PC::PLAY(block);
}

void measure_cost(const char* input) {
  const double cpu_before = cpu_seconds();
  const auto wall_before = steady_clock::now();
  silence(5.0);
  const double wall = seconds_between(wall_before, steady_clock::now());
  const double cpu = cpu_seconds() - cpu_before;
  std::printf("5 s silence, input %s: wall %.3f s, cpu %.3f s, cpu/wall %.2f %%\n", input, wall,
              cpu, 100.0 * cpu / wall);
}

// DURATION 409 is 99.854 ms. Back to back, the first reading of a silence
// comes less than 1 ms after the last of the one before and sleeps out the
// rest of that millisecond; with a pause between them it does not.
void measure_lateness(bool back_to_back) {
  constexpr double due_ms = 409 * 1000.0 / 4096;
  std::vector<double> late_ms;
  for (int run = 0; run < 20; ++run) {
    if (!back_to_back) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto started = steady_clock::now();
    silence(409.0 / 4096);
    late_ms.push_back(1000.0 * seconds_between(started, steady_clock::now()) - due_ms);
  }
  std::sort(late_ms.begin(), late_ms.end());
  std::printf("100 ms silence, %s, ends late by: median %.3f ms, max %.3f ms (20 runs)\n",
              back_to_back ? "back to back" : "5 ms apart", late_ms[late_ms.size() / 2],
              late_ms.back());
}

void measure_key_latency(int master, int slave) {
  std::vector<double> latency_ms;
  for (int run = 0; run < 10; ++run) {
    steady_clock::time_point typed;
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      typed = steady_clock::now();
      if (::write(master, "k", 1) != 1) std::perror("write");
    });
    silence(2.0);
    const auto ended = steady_clock::now();
    typist.join();
    latency_ms.push_back(1000.0 * seconds_between(typed, ended));
    ::tcflush(slave, TCIFLUSH);
  }
  std::sort(latency_ms.begin(), latency_ms.end());
  std::printf("typed key ends the silence after: median %.3f ms, max %.3f ms (10 runs)\n",
              latency_ms[latency_ms.size() / 2], latency_ms.back());
}

}  // namespace

int main() {
  host::dos_services dos;
  dos::install(dos);
  host::monotonic_clock clock;
  pc::install(clock);

  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
  termios settings{};
  ::tcgetattr(slave, &settings);
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  ::tcsetattr(slave, TCSANOW, &settings);
  ::dup2(slave, STDIN_FILENO);

  measure_cost("terminal");
  measure_lateness(true);
  measure_lateness(false);
  measure_key_latency(master, slave);

  const int null_device = ::open("/dev/null", O_RDONLY);
  ::dup2(null_device, STDIN_FILENO);
  measure_cost("/dev/null");
  return 0;
}
