// The processor time that waiting out a silence costs: CPU time over wall
// time for a 5-second silence on the host clock and the host's input status.
// Standard input must not be ready, or the silence ends at once:
//
//   build/release/tests/bench/silence_cpu_bench </dev/null
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "dosio/dos_services.h"
#include "platform/clock.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_dos.h"
#include "speaker/voc_pc.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
  host::dos_services dos;
  dos::install(dos);
  host::monotonic_clock clock;
  pc::install(clock);

  VOC_DATA::VOC_BLOCK block;
  block.KIND = VOC_DATA::BLOCK_TYPE::SILENCE;
  block.DURATION = 5 * 4096;
  const double cpu_before = cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  VOC_PC::PLAY(block);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double cpu = cpu_seconds() - cpu_before;
  std::printf("silence of 5 s: wall %.3f s, cpu %.3f s, cpu/wall %.2f %%\n", wall, cpu,
              100.0 * cpu / wall);
  return wall < 4.5 ? 1 : 0;  // standard input was ready: no figure
}
