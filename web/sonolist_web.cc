// sonolist in the browser: the program frame, the driver, the console, the
// reader and the speaker units run over the render's emulated PC, exactly as
// the programs run them. This file is the third provider of the units'
// interfaces, beside the Linux host and the tests' fakes:
// - the DOS services over the file's bytes, which the page hands over: the
//   one file the command line names, standard output as text pieces for the
//   page, the key test as the page's key flag, and the program's end as an
//   exception that unwinds to the entry point;
// - the clock a silence waits on, in emulated time: a wait moves the emulated
//   PC on, and a whole silence takes the render's own number of cycles.
// The page gets each text piece and each silence with its place in the
// sample stream, and the samples as they are rendered. A paced run waits for
// the page between pieces of output (the module is built to suspend there),
// so the render stays a bounded amount ahead of playback; an unpaced run
// never waits.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosio/dos_services.h"
#include "driver/program.h"
#include "pc/speaker_model.h"
#include "render/voc_render.h"
#include "render/wav_format.h"
#include "runtime/failure.h"
#include "runtime/operation_stack.h"
#include "speaker/clock.h"

// What the page is told, and what it answers (web/module_calls.js).
extern "C" {
// A piece of standard output, written when the stream reaches `place`.
void sonolist_text(const char* text, std::size_t length, double place);
// A silence starts (`starts` 1) or ends (0) at `place`.
void sonolist_silence(int starts, double place);
// Samples of the stream, in order.
void sonolist_samples(const float* samples, std::size_t count);
// Whether a key press waits (1) or not (0).
int sonolist_key_waiting();
// Whether the render is as far ahead of playback as it may be (1).
int sonolist_ahead_enough();
}

namespace {

// The name under which the page's file is opened; the command line names it.
constexpr char file_name[] = "SOUND.VOC";
constexpr std::uint16_t file_handle = 5;
constexpr int milliseconds_between_looks = 5;

// The program's end, carried past the program's own handlers to the entry.
struct program_ended {
  std::uint8_t code;
};

bool paced = false;

void wait_for_playback() {
  while (paced && sonolist_ahead_enough() != 0) emscripten_sleep(milliseconds_between_looks);
}

class page_output final : public render::sample_output {
 public:
  void write(std::span<const float> samples) override {
    sonolist_samples(samples.data(), samples.size());
    wait_for_playback();
  }
};

// The clock a silence waits on. It reads an emulated time of its own that
// only its waits move; each wait moves the emulated PC on by the cycles the
// render gives a silence of the time waited since the silence began (the
// first reading after a block has been read), so a silence waited out in
// full lasts exactly as long as in the render, whatever steps it is waited in.
class emulated_clock final : public pc::clock {
 public:
  explicit emulated_clock(render::emulation& pc) : pc_(pc) {}

  // A block is being read: a silence that was running has ended.
  void block_read() {
    if (in_silence_) sonolist_silence(0, static_cast<double>(pc_.place()));
    in_silence_ = false;
    anchored_ = false;
  }

  pc::clock_time now() override {
    if (!anchored_) {
      anchored_ = true;
      in_silence_ = true;
      start_ns_ = now_ns_;
      start_cycles_ = pc_.cycles();
      sonolist_silence(1, static_cast<double>(pc_.place()));
    }
    return {now_ns_};
  }

  void sleep_until(pc::clock_time time) override {
    if (time.nanoseconds <= now_ns_) return;
    now_ns_ = time.nanoseconds;
    const std::int64_t waited = now_ns_ - start_ns_;
    // The shortest silence DURATION that lasts at least `waited`.
    const std::int64_t duration = (waited * 4096 + 999'999'999) / 1'000'000'000;
    const std::uint64_t target =
        start_cycles_ + render::silence_cycles(static_cast<std::int32_t>(duration));
    if (target > pc_.cycles()) pc_.idle(target - pc_.cycles());
  }

 private:
  render::emulation& pc_;
  std::int64_t now_ns_ = 0;
  std::int64_t start_ns_ = 0;
  std::uint64_t start_cycles_ = 0;
  bool anchored_ = false;
  bool in_silence_ = false;
};

// The DOS services over the page's file. Only that file can be opened, and
// only for reading; nothing can be created.
class page_dos final : public dos::services {
 public:
  page_dos(std::span<const std::uint8_t> file, render::emulation* pc, emulated_clock* clock)
      : file_(file), pc_(pc), clock_(clock) {
    dos::store_command_tail(prefix_, std::string(" ") + file_name);
  }

  dos::reply create_file(const char*, std::uint16_t) override {
    return dos::failure(dos::error::access_denied);
  }
  dos::reply open_file(const char* name, std::uint8_t access_code) override {
    if (std::string_view(name) != file_name) return dos::failure(dos::error::file_not_found);
    if (access_code != static_cast<std::uint8_t>(dos::access::read_only)) {
      return dos::failure(dos::error::access_denied);
    }
    if (open_) return dos::failure(dos::error::too_many_open_files);
    open_ = true;
    position_ = 0;
    return dos::success(file_handle);
  }
  dos::reply close_file(std::uint16_t handle) override {
    if (handle != file_handle || !open_) return dos::failure(dos::error::invalid_handle);
    open_ = false;
    return dos::success(0);
  }
  dos::reply read_file(std::uint16_t handle, void* buffer, std::uint16_t count) override {
    if (handle != file_handle || !open_) return dos::failure(dos::error::invalid_handle);
    if (clock_ != nullptr) clock_->block_read();
    const std::size_t left = position_ < file_.size() ? file_.size() - position_ : 0;
    const std::size_t moved = std::min<std::size_t>(count, left);
    if (moved > 0) std::memcpy(buffer, file_.data() + position_, moved);
    position_ += moved;
    return dos::success(static_cast<std::uint32_t>(moved));
  }
  dos::reply write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) override {
    if (handle != dos::standard_output) return dos::failure(dos::error::access_denied);
    sonolist_text(static_cast<const char*>(buffer), count, place());
    return dos::success(count);
  }
  dos::reply move_file_pointer(std::uint16_t handle, dos::origin from,
                               std::int32_t distance) override {
    if (handle != file_handle || !open_) return dos::failure(dos::error::invalid_handle);
    std::int64_t base = 0;
    if (from == dos::origin::current) base = static_cast<std::int64_t>(position_);
    if (from == dos::origin::end) base = static_cast<std::int64_t>(file_.size());
    const std::int64_t target = base + distance;
    // As on the host, a move before the start of the file fails.
    if (target < 0 || target > std::int64_t{0xFFFFFFFF}) {
      return dos::failure(dos::error::general_failure);
    }
    position_ = static_cast<std::size_t>(target);
    return dos::success(static_cast<std::uint32_t>(target));
  }
  void set_interrupt_vector(std::uint8_t, dos::interrupt_handler) override {}
  dos::reply get_version() override { return dos::success(0x0005); }
  void write_text(const char* text) override {
    const char* end = std::strchr(text, '$');
    sonolist_text(text, end == nullptr ? std::strlen(text) : static_cast<std::size_t>(end - text),
                  place());
  }
  [[noreturn]] void terminate_program() override { throw program_ended{0}; }
  [[noreturn]] void terminate_with_code(std::uint8_t code) override { throw program_ended{code}; }
  const dos::program_segment_prefix& prefix() override { return prefix_; }
  // The share of the file read so far, for a progress display.
  double read_share() const {
    return file_.empty() ? 1.0 : static_cast<double>(position_) / static_cast<double>(file_.size());
  }
  void pass_break_to_startup_handler() override {}
  dos::reply input_status() override { return dos::success(sonolist_key_waiting() ? 0xFF : 0); }
  dos::reply handle_input_status(std::uint16_t handle) override {
    if (handle != dos::standard_input) return dos::failure(dos::error::invalid_handle);
    return input_status();
  }

 private:
  double place() const { return pc_ == nullptr ? 0.0 : static_cast<double>(pc_->place()); }

  std::span<const std::uint8_t> file_;
  render::emulation* pc_;
  emulated_clock* clock_;
  dos::program_segment_prefix prefix_;
  std::size_t position_ = 0;
  bool open_ = false;
};

pc::speaker_model::kind speaker_kind(int flat) {
  return flat != 0 ? pc::speaker_model::kind::flat : pc::speaker_model::kind::small;
}

std::vector<std::uint8_t> file;
// The render's DOS services while it runs, for its progress.
const page_dos* rendering = nullptr;
struct rendering_scope {
  explicit rendering_scope(const page_dos& services) { rendering = &services; }
  ~rendering_scope() { rendering = nullptr; }
  rendering_scope(const rendering_scope&) = delete;
  rendering_scope& operator=(const rendering_scope&) = delete;
};

}  // namespace

extern "C" {

// Room for the file's `size` bytes, which the page copies in before a run.
EMSCRIPTEN_KEEPALIVE std::uint8_t* sonolist_file(std::size_t size) {
  file.assign(size, 0);
  file.shrink_to_fit();
  return file.data();
}

// Runs sonolist over the file: the listing and the stream go to the page.
// Gives the exit code; 0 after the terminator, 5 after the failure report.
// The module is good for one run: the page starts a fresh one for the next.
EMSCRIPTEN_KEEPALIVE int sonolist_play(int flat, int pace) {
  paced = pace != 0;
  page_output output;
  render::emulation pc({.speaker = speaker_kind(flat)}, output);
  emulated_clock clock(pc);
  page_dos dos_services(file, &pc, &clock);
  dos::install(dos_services);
  pc::install(clock);
  pc.install_ports();
  int code = 0;
  try {
    program::run();
  } catch (const program_ended& ended) {
    code = ended.code;
  }
  clock.block_read();
  pc.finish();
  return code;
}

// The uncut render of the file, as sonolist-render writes it: the samples go
// to the page and the number of them is the result; -1 for a malformed file
// (the failure report goes to the page as text), -2 for a sound too long
// for a WAV file.
EMSCRIPTEN_KEEPALIVE double sonolist_render(int flat) {
  paced = false;
  page_dos dos_services(file, nullptr, nullptr);
  dos::install(dos_services);
  const rendering_scope scope(dos_services);
  page_output output;
  runtime::operation guard{"SONOLIST_RENDER", runtime::source_location{}};
  try {
    return static_cast<double>(render::RENDER(file_name, {.speaker = speaker_kind(flat)}, output));
  } catch (const runtime::failure&) {
    return -1;
  } catch (const render::too_long&) {
    return -2;
  }
}

// The share of the file the running render has read (0 to 1), for the page
// to call while it takes the render's samples.
EMSCRIPTEN_KEEPALIVE double sonolist_read_share() {
  return rendering == nullptr ? 0.0 : rendering->read_share();
}

// The WAV header for `samples` samples: 58 bytes that stay valid until the
// next call.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* sonolist_wav_header(double samples) {
  static std::array<std::uint8_t, render::f32_header_bytes> header;
  header = render::f32_header(static_cast<std::uint64_t>(samples));
  return header.data();
}

}  // extern "C"
