#include "host/real_time_pc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/alarm.h"
#include "host/sound_device.h"
#include "pc/host_time.h"
#include "pc/rate_control.h"
#include "pc/real_time_pacer.h"
#include "pc/sample_queue.h"
#include "pc/timer_channel.h"
#include "runtime/exit_actions.h"
#include "speaker/port_bits.h"
#include "speaker/ports.h"

namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

// What the device does, in host time from its open.
struct device_plan {
  bool opens = true;
  std::int64_t starts_after_ns = 0;
  std::int64_t lost_after_ns = never;
  // The loss comes after the render thread's last look: only the end sees
  // it.
  bool lost_unseen_by_render_side = false;
  // It takes nothing for this long from then on, and then goes on.
  std::int64_t stalls_after_ns = never;
  std::int64_t stall_ns = 0;
  // Each sleep of the port side ends this much after its time, as on a busy
  // machine.
  std::int64_t port_side_late_ns = 0;
};

// The host's time and its audio device for one run, on fake time, as on an
// idle machine. The thread that builds it is the port side: its sleeps move
// time on, and meanwhile the device takes a period of frames at each of its
// period ticks. Any other thread (the render thread) sleeps until time has
// reached its wake-up, and time moves on only once it sleeps again, so it
// renders at each of its ticks; its alarm, which either side moves, wakes it
// the same way.
class simulated_host final : public pc::host_time, public host::sound_device {
 public:
  static constexpr std::size_t period_frames = 960;
  static constexpr std::int64_t period_ns = 20 * ms;
  static constexpr std::int64_t server_holds_ns = 30 * ms;

  explicit simulated_host(device_plan plan) : plan_(plan) {}

  // pc::host_time.
  std::int64_t now_ns() override {
    const std::scoped_lock held(lock_);
    return now_;
  }
  void sleep_until(std::int64_t ns) override {
    std::unique_lock held(lock_);
    if (std::this_thread::get_id() == port_side_) {
      ++port_side_waits_;
      advance(held, ns + plan_.port_side_late_ns);
      return;
    }
    ++render_side_waits_;
    render_side_seen_ = true;
    render_side_asleep_ = true;
    render_side_wakes_ = ns;
    moved_.notify_all();
    moved_.wait(held, [&] { return now_ >= ns || released_; });
    render_side_asleep_ = false;
  }
  std::int64_t voluntary_waits() override {
    const std::scoped_lock held(lock_);
    return std::this_thread::get_id() == port_side_ ? port_side_waits_ : render_side_waits_;
  }

  // The render thread's alarm.
  host::alarm& wake_up() { return wake_up_; }

  // host::sound_device.
  bool open(pc::sample_queue& queue) override {
    const std::scoped_lock held(lock_);
    ++opens_;
    if (!plan_.opens) return false;
    queue_ = &queue;
    open_ = true;
    opened_ns_ = now_;
    next_take_ns_ = now_ + plan_.starts_after_ns;
    return true;
  }
  bool is_open() const override {
    const std::scoped_lock held(lock_);
    return open_;
  }
  bool lost() const noexcept override {
    const std::scoped_lock held(lock_);
    if (plan_.lost_unseen_by_render_side && std::this_thread::get_id() != port_side_) return false;
    return open_ && now_ >= after_open(plan_.lost_after_ns);
  }
  // Takes are made under the lock.
  void wait_for_fill() noexcept override { const std::scoped_lock held(lock_); }
  std::int64_t held_ns() const noexcept override { return server_holds_ns; }
  std::int64_t queue_target_ns() const noexcept override { return pc::queue_target_ns; }
  std::size_t uneven_frames() const noexcept override { return 0; }
  bool follows_spread() const noexcept override { return true; }
  void close() noexcept override {
    const std::scoped_lock held(lock_);
    if (!open_) return;
    open_ = false;
    ++closes_;
    closed_ns_ = now_;
  }

  // Returns once the render thread has come to its first sleep.
  bool await_render_side() {
    std::unique_lock held(lock_);
    return moved_.wait_for(held, std::chrono::seconds(10),
                           [&] { return render_side_seen_ && render_side_asleep_; });
  }
  // From now the render side's sleeps return at once, so that it sees its
  // end and can be joined.
  void release_render_side() {
    const std::scoped_lock held(lock_);
    released_ = true;
    moved_.notify_all();
  }

  int opens() const { return opens_; }
  int closes() const { return closes_; }
  std::int64_t opened_ns() const { return opened_ns_; }
  std::int64_t closed_ns() const { return closed_ns_; }
  // Every frame the device took, and the host time of each take.
  const std::vector<float>& heard() const { return heard_; }
  std::int64_t take_ns(std::size_t frame) const { return takes_ns_.at(frame / period_frames); }

 private:
  std::int64_t after_open(std::int64_t ns) const { return ns == never ? never : opened_ns_ + ns; }

  // Time moves to `ns`, stopping at each take of the device and each wake-up
  // of the render side.
  void advance(std::unique_lock<std::mutex>& held, std::int64_t ns) {
    for (;;) {
      moved_.wait(held, [&] {
        return !render_side_seen_ || released_ ||
               (render_side_asleep_ && render_side_wakes_ > now_);
      });
      if (now_ >= ns) return;
      std::int64_t next = ns;
      if (open_) next = std::min(next, next_take_ns_);
      if (render_side_seen_ && !released_) next = std::min(next, render_side_wakes_);
      now_ = next;
      if (open_ && next_take_ns_ <= now_) take();
      moved_.notify_all();
    }
  }

  void take() {
    if (now_ >= after_open(plan_.lost_after_ns)) {
      next_take_ns_ = never;
      return;
    }
    const std::int64_t stall = after_open(plan_.stalls_after_ns);
    if (now_ >= stall && now_ < stall + plan_.stall_ns) {
      next_take_ns_ = stall + plan_.stall_ns;
      return;
    }
    const std::size_t from = heard_.size();
    heard_.resize(from + period_frames);
    queue_->pull(std::span<float>(heard_.data() + from, period_frames));
    takes_ns_.push_back(now_);
    next_take_ns_ = now_ + period_ns;
  }

  class simulated_alarm final : public host::alarm {
   public:
    explicit simulated_alarm(simulated_host& host) : host_(host) {}
    bool open() override { return true; }
    void close() override {}
    void set(std::int64_t ns) override {
      const std::scoped_lock held(host_.lock_);
      host_.alarm_ns_ = ns;
      if (host_.render_side_asleep_) host_.render_side_wakes_ = ns;
      host_.moved_.notify_all();
    }
    bool wait() override {
      std::unique_lock held(host_.lock_);
      ++host_.render_side_waits_;
      host_.render_side_seen_ = true;
      host_.render_side_asleep_ = true;
      host_.render_side_wakes_ = host_.alarm_ns_;
      host_.moved_.notify_all();
      host_.moved_.wait(held, [&] { return host_.now_ >= host_.alarm_ns_ || host_.released_; });
      host_.render_side_asleep_ = false;
      return true;
    }

   private:
    simulated_host& host_;
  };

  const device_plan plan_;
  const std::thread::id port_side_ = std::this_thread::get_id();
  mutable std::mutex lock_;
  std::condition_variable moved_;
  std::int64_t now_ = 1'000'000'000;
  std::int64_t port_side_waits_ = 0;
  std::int64_t render_side_waits_ = 0;
  bool render_side_seen_ = false;
  bool render_side_asleep_ = false;
  std::int64_t render_side_wakes_ = 0;
  std::int64_t alarm_ns_ = never;
  bool released_ = false;
  simulated_alarm wake_up_{*this};

  pc::sample_queue* queue_ = nullptr;
  bool open_ = false;
  int opens_ = 0;
  int closes_ = 0;
  std::int64_t opened_ns_ = 0;
  std::int64_t closed_ns_ = 0;
  std::int64_t next_take_ns_ = never;
  std::vector<float> heard_;
  std::vector<std::int64_t> takes_ns_;
};

// A real-time PC on the simulated host, and the ports driven as the speaker
// units drive them.
class RealTimePc : public ::testing::Test {
 protected:
  // The speaker's cycles per half wave of 1 kHz.
  static constexpr int half_wave_cycles = 597;

  void start(device_plan plan) {
    host_.emplace(plan);
    pc_.emplace(*host_, *host_, host_->wake_up());
    testing::internal::CaptureStderr();
    capturing_ = true;
  }
  void TearDown() override { finish(); }
  // The run's end for the test: the real-time PC goes, then its host.
  void finish() {
    if (host_) host_->release_render_side();
    pc_.reset();
    host_.reset();
    if (!notes_taken_ && capturing_) (void)notes();
    capturing_ = false;
    notes_taken_ = false;
    sounded_ = false;
  }

  // A square wave of 1 kHz for `milliseconds` of emulated time, ending with
  // the speaker at rest; the ports are paced every 64 cycles, as a playback
  // loop's reads of the port pace them.
  void tone(int milliseconds) {
    pc::ports& ports = pc_->ports();
    // A playback looks at the time before its first write.
    if (sounded_) ports.in(pc::speaker_control);
    for (int half = 0; half < 2 * milliseconds; ++half) {
      const std::uint8_t byte = half % 2 == 0 ? pc::speaker_control_byte::speaker_data.mask : 0;
      for (int cycle = 0; cycle < half_wave_cycles; ++cycle) {
        if (!sounded_) sound_start_cycles_ = pc_->emulation().cycles();
        ports.out(pc::speaker_control, byte);
        if (!sounded_) {
          sounded_ = true;
          ASSERT_TRUE(host_->await_render_side()) << "no render thread came";
        }
        if (cycle % 64 == 0) ports.in(pc::speaker_control);
      }
    }
  }
  // A silence: the clock a silence waits on, looked at every millisecond
  // (for a key) as the playback looks at it.
  void silence(int milliseconds) {
    pc::clock& clock = pc_->clock();
    const std::int64_t end = clock.now().nanoseconds + milliseconds * ms;
    for (std::int64_t at = clock.now().nanoseconds; at < end; at = clock.now().nanoseconds)
      clock.sleep_until({std::min(at + 1 * ms, end)});
  }

  // The end of the run: the render side is joined there.
  void end(runtime::exit_kind how = runtime::exit_kind::normal) {
    if (how != runtime::exit_kind::break_request) host_->release_render_side();
    pc_->end_sound(how);
  }

  std::int64_t due_ns_of_emulated_end() const {
    return pc_->pacer().due_ns_of_cycle(pc_->emulation().cycles());
  }
  std::int64_t sound_started_ns() const {
    return pc_->pacer().due_ns_of_cycle(sound_start_cycles_);
  }

  // The frames heard louder than a faint level: the first and one past the
  // last, or 0 and 0.
  std::pair<std::size_t, std::size_t> loud_frames() const {
    const std::vector<float>& heard = host_->heard();
    const auto loud = [](float sample) { return sample > 0.05f || sample < -0.05f; };
    const auto first = std::find_if(heard.begin(), heard.end(), loud);
    if (first == heard.end()) return {0, 0};
    const auto last = std::find_if(heard.rbegin(), heard.rend(), loud);
    return {static_cast<std::size_t>(first - heard.begin()),
            static_cast<std::size_t>(heard.rend() - last)};
  }
  // From the first edge to the end of the speaker's ring (some 7 ms above
  // the faint level) after the last, `milliseconds` of sound were heard.
  void expect_heard_whole(int milliseconds) const {
    const auto [first, last] = loud_frames();
    EXPECT_GE(last - first, static_cast<std::size_t>(milliseconds - 1) * 48);
    EXPECT_LE(last - first, static_cast<std::size_t>(milliseconds + 10) * 48);
  }
  // The frames at which a sound begins: the first loud frame after at least
  // 50 ms of quiet, or at the start.
  std::vector<std::size_t> onsets() const {
    const std::vector<float>& heard = host_->heard();
    std::vector<std::size_t> found;
    std::size_t quiet = 50 * 48;
    for (std::size_t frame = 0; frame < heard.size(); ++frame) {
      if (heard[frame] > 0.05f || heard[frame] < -0.05f) {
        if (quiet >= 50 * 48) found.push_back(frame);
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    return found;
  }
  // The host time of the last take that held anything but zeros.
  std::int64_t last_sounding_take_ns() const {
    const std::vector<float>& heard = host_->heard();
    const auto last = std::find_if(heard.rbegin(), heard.rend(), [](float s) { return s != 0; });
    EXPECT_NE(last, heard.rend());
    return host_->take_ns(static_cast<std::size_t>(heard.rend() - last) - 1);
  }

  // What the run wrote on standard error, once.
  std::string notes() {
    notes_taken_ = true;
    return testing::internal::GetCapturedStderr();
  }
  static int count(const std::string& text, const std::string& part) {
    int found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  }

  std::optional<simulated_host> host_;
  std::optional<host::real_time_pc> pc_;
  bool sounded_ = false;
  std::uint64_t sound_start_cycles_ = 0;
  bool notes_taken_ = false;
  bool capturing_ = false;
};

// How long the first sound waits at most for a device that takes nothing,
// and how long it watches a device's takes once it has started.
constexpr std::int64_t start_patience_ns = 2000 * ms;
constexpr std::int64_t pull_watch_ns = 100 * ms;

// A run heard whole: the end waits until the queue has played and the
// speaker has come to rest, then for what the server holds, and then closes
// the device, no later.
TEST_F(RealTimePc, EndOfARunWaitsForTheDrainAndNoLonger) {
  start({});
  tone(300);
  silence(100);
  tone(200);
  end();

  // Both tones and the silence between them, and the speaker's ring after
  // the last edge.
  expect_heard_whole(600);
  // The speaker's rest decays within some 70 ms of the end and the device
  // takes a period at a time: the drain looks at the queue every
  // millisecond.
  const std::int64_t rest_ns = last_sounding_take_ns();
  EXPECT_EQ(host_->closes(), 1);
  EXPECT_GE(host_->closed_ns(), rest_ns + simulated_host::server_holds_ns);
  EXPECT_LE(host_->closed_ns(),
            rest_ns + simulated_host::period_ns + 1 * ms + simulated_host::server_holds_ns);
  EXPECT_EQ(notes(), "");
}

// Without a device to hear, whether none opened or it went away during the
// run, the run keeps its time and ends with the emulated end: there is
// nothing to drain and nothing held. A device lost is said once.
TEST_F(RealTimePc, UnheardRunEndsAtTheEmulatedEnd) {
  struct Case {
    const char* what;
    device_plan plan;
    int lost_notes;
  } cases[] = {
      {"no device", {.opens = false}, 0},
      {"lost during the run", {.lost_after_ns = 100 * ms}, 1},
      {"lost just before the end", {.lost_after_ns = 298 * ms}, 1},
      {"lost after the render thread's last look",
       {.lost_after_ns = 298 * ms, .lost_unseen_by_render_side = true},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.plan);
    tone(300);
    const std::int64_t due_end = due_ns_of_emulated_end();
    end();
    const std::int64_t ended = host_->now_ns();
    EXPECT_LE(ended, due_end + 1 * ms);
    EXPECT_GE(ended, due_end - pc::real_time_pacer::ahead_limit_ns);
    // The whole tone's time passed on the host's clock.
    EXPECT_GE(ended - sound_started_ns(), 300 * ms - pc::real_time_pacer::ahead_limit_ns);
    // Opened once, at the first sound: a device lost is not opened again.
    EXPECT_EQ(host_->opens(), 1);
    const std::string said = notes();
    EXPECT_EQ(count(said, "audio device lost"), c.lost_notes) << said;
    EXPECT_EQ(count(said, "\n"), c.lost_notes) << said;
    finish();
  }
}

// However a run ends, the device is closed before the real-time PC, and the
// queue it plays from, go: a device that was lost goes on asking for samples
// until it is closed.
TEST_F(RealTimePc, DeviceIsClosedBeforeTheQueueGoes) {
  struct Case {
    const char* what;
    device_plan plan;
    runtime::exit_kind how;
  } cases[] = {
      {"heard to its end", {}, runtime::exit_kind::normal},
      {"lost during the run", {.lost_after_ns = 100 * ms}, runtime::exit_kind::normal},
      {"ended by a break", {}, runtime::exit_kind::break_request},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.plan);
    tone(300);
    end(c.how);
    host_->release_render_side();
    pc_.reset();
    EXPECT_FALSE(host_->is_open());
    EXPECT_EQ(host_->closes(), 1);
    finish();
  }
}

// The first sound waits for the device to take samples (a sink waking from
// suspend), so that it is heard whole and keeps its place: until the device
// takes again after its first burst, and then while its takes are watched
// for how unevenly they come. A device that takes nothing for two seconds is
// played to anyway.
TEST_F(RealTimePc, FirstSoundWaitsForTheDeviceToStart) {
  struct Case {
    const char* what;
    std::int64_t starts_after_ns;
    std::int64_t sound_starts_after_ns;  // from the open
  } cases[] = {
      {"at once", 0, simulated_host::period_ns + pull_watch_ns},
      {"after 300 ms", 300 * ms, 300 * ms + simulated_host::period_ns + pull_watch_ns},
      {"after three seconds", 3000 * ms, start_patience_ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start({.starts_after_ns = c.starts_after_ns});
    tone(300);
    const std::int64_t waited = sound_started_ns() - host_->opened_ns();
    EXPECT_GE(waited, c.sound_starts_after_ns);
    EXPECT_LE(waited, c.sound_starts_after_ns + 1 * ms);
    end();
    if (c.starts_after_ns < start_patience_ns) {
      expect_heard_whole(300);
      EXPECT_EQ(notes(), "");
    }
    finish();
  }
}

// A silence lasts what it says however late the port side comes to its
// start and back from its end: the samples are placed by emulated time, and
// the queue covers the port side's lateness.
TEST_F(RealTimePc, SilenceKeepsItsLengthWhenThePortSideIsLate) {
  for (const std::int64_t late_ns : {std::int64_t{0}, 4 * ms, 12 * ms}) {
    SCOPED_TRACE(late_ns);
    start({.port_side_late_ns = late_ns});
    tone(300);
    silence(100);
    tone(200);
    end();
    const std::vector<std::size_t> starts = onsets();
    ASSERT_EQ(starts.size(), 2u);
    // The first tone's emulated length (its half waves), then the silence.
    const double tone_frames = 2 * 300 * half_wave_cycles * 48'000.0 / pc::timer_hz;
    EXPECT_NEAR(static_cast<double>(starts[1] - starts[0]), tone_frames + 100 * 48, 1);
    expect_heard_whole(600);
    EXPECT_EQ(notes(), "");
    finish();
  }
}

// A device that stalls costs sound, which the run says once, at its end,
// with how much.
TEST_F(RealTimePc, SoundLostToAStallIsSaidOnceAtTheEnd) {
  start({.stalls_after_ns = 200 * ms, .stall_ns = 200 * ms});
  tone(800);
  EXPECT_EQ(notes(), "");
  testing::internal::CaptureStderr();
  notes_taken_ = false;
  end();
  const std::string said = notes();
  EXPECT_EQ(count(said, "\n"), 1) << said;
  // About the stall's 200 ms: a few more go to the cut that takes it back.
  const std::string lead = "sonolist: the audio device fell behind; ";
  ASSERT_EQ(said.rfind(lead, 0), 0u) << said;
  const int lost_ms = std::stoi(said.substr(lead.size()));
  EXPECT_GE(lost_ms, 200);
  EXPECT_LE(lost_ms, 212);
  EXPECT_NE(said.find(" ms of sound were dropped or filled to keep time\n"), std::string::npos);
  EXPECT_EQ(host_->closes(), 1);
}

// A break hands the device a short ramp and ends once it has been heard,
// without closing the device or waiting for the queue.
TEST_F(RealTimePc, BreakEndsOnceTheRampIsHeard) {
  start({});
  tone(200);
  const std::size_t heard_before = host_->heard().size();
  const std::int64_t asked = host_->now_ns();
  end(runtime::exit_kind::break_request);
  const std::int64_t took = host_->now_ns() - asked;
  EXPECT_GE(took, simulated_host::server_holds_ns);
  EXPECT_LE(took, simulated_host::period_ns + 1 * ms + simulated_host::server_holds_ns);
  // One take hands out the ramp; what follows is silence.
  const std::vector<float>& heard = host_->heard();
  ASSERT_GT(heard.size(), heard_before);
  EXPECT_TRUE(std::all_of(
      heard.begin() + static_cast<std::ptrdiff_t>(heard_before + pc::sample_queue::ramp_frames),
      heard.end(), [](float sample) { return sample == 0; }));
  EXPECT_EQ(host_->closes(), 0);
}

}  // namespace
