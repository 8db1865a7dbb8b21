// Reads a file with one sound block of the longest length (16,777,215 bytes)
// and a 1 MB one through VOC_IO on the host DOS services, and prints:
// - the number of pieces and of DOS reads that carried samples (each piece
//   must be one read straight into SAMPLES);
// - the throughput of VOC_IO.READ over the cached file beside a plain read()
//   loop of 20000-byte chunks on the same file (median of several runs);
// - the peak resident set size of a process that reads each file, and their
//   difference (memory must not grow with the block's length).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_dos.h"
#include "runtime/failure.h"
#include "tests/support/child_process.h"
#include "tests/support/voc_bytes.h"
#include "voc/voc_io.h"

namespace {

// Counts the reads that carry samples; everything else is the host's.
class counting_dos final : public host::dos_services {
 public:
  dos::reply read_file(std::uint16_t handle, void* buffer, std::uint16_t count) override {
    if (count > VOC_IO::HEADER_SIZE) ++sample_reads;
    return host::dos_services::read_file(handle, buffer, count);
  }

  long sample_reads = 0;
};

std::string write_sound_file(const std::string& name, std::uint32_t block_length) {
  std::ofstream out(name, std::ios::binary);
  voc_bytes::builder head;
  head.header().u8(1).u24(block_length).u8(156).u8(0);
  out.write(reinterpret_cast<const char*>(head.get().data()),
            static_cast<std::streamsize>(head.size()));
  std::vector<char> chunk(1 << 20, 0x40);
  std::uint32_t left = block_length - 2;
  while (left > 0) {
    const std::uint32_t now =
        std::min<std::uint32_t>(left, static_cast<std::uint32_t>(chunk.size()));
    out.write(chunk.data(), now);
    left -= now;
  }
  out.put(0);
  return name;
}

long read_all_pieces(const std::string& name, counting_dos& dos_services) {
  static VOC_DATA::VOC_BLOCK block;
  VOC_IO::VOC_FILE file;
  VOC_IO::OPEN(name, file);
  long pieces = 0;
  for (VOC_IO::READ(file, block); block.KIND != VOC_DATA::BLOCK_TYPE::TERMINATOR;
       VOC_IO::READ(file, block)) {
    ++pieces;
  }
  VOC_IO::CLOSE(file);
  (void)dos_services;
  return pieces;
}

double plain_read_seconds(const std::string& name) {
  std::array<char, 20000> buffer{};
  const auto start = std::chrono::steady_clock::now();
  const int descriptor = ::open(name.c_str(), O_RDONLY);
  while (::read(descriptor, buffer.data(), buffer.size()) > 0) {
  }
  ::close(descriptor);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Reads the file in a fresh process and gives that process's peak RSS.
long peak_rss_of_reading(const std::string& name) {
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) return -1;
  testing_support::child_process child = testing_support::child_process::run_in_child([&] {
    counting_dos dos_services;
    dos::install(dos_services);
    read_all_pieces(name, dos_services);
    const long peak = peak_rss_kb();
    (void)!::write(ends[1], &peak, sizeof peak);
    return 0;
  });
  long peak = -1;
  (void)!::read(ends[0], &peak, sizeof peak);
  child.wait();
  ::close(ends[0]);
  ::close(ends[1]);
  return peak;
}

}  // namespace

int main() {
  const std::string longest = write_sound_file("/tmp/sonolist-bench-longest.voc", 0xFFFFFF);
  const std::string small = write_sound_file("/tmp/sonolist-bench-1mb.voc", 1 << 20);

  counting_dos dos_services;
  dos::install(dos_services);
  const long pieces = read_all_pieces(longest, dos_services);
  std::printf("longest block: %ld pieces, %ld DOS reads of samples\n", pieces,
              dos_services.sample_reads);

  std::vector<double> reader_runs;
  std::vector<double> plain_runs;
  for (int run = 0; run < 9; ++run) {
    const auto start = std::chrono::steady_clock::now();
    read_all_pieces(longest, dos_services);
    reader_runs.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    plain_runs.push_back(plain_read_seconds(longest));
  }
  const double megabytes = 16.777215;
  std::printf("VOC_IO.READ: %.1f MB/s, plain read(): %.1f MB/s, ratio %.2f (median of 9)\n",
              megabytes / median(reader_runs), megabytes / median(plain_runs),
              median(reader_runs) / median(plain_runs));

  const long rss_longest = peak_rss_of_reading(longest);
  const long rss_small = peak_rss_of_reading(small);
  std::printf("peak RSS: %ld kB (16,777,215-byte block), %ld kB (1 MB block), difference %ld kB\n",
              rss_longest, rss_small, rss_longest - rss_small);
  ::unlink(longest.c_str());
  ::unlink(small.c_str());
  return 0;
}
