// Runs the built sonolist-render and checks the WAV file it writes (its
// header, its timeline, what sox and ffprobe make of it) and every way it
// refuses or fails, with what it leaves behind.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/terminal_session.h"
#include "tests/support/voc_bytes.h"
#include "tests/support/voc_tones.h"

namespace {

using voc_bytes::builder;
using voc_tones::ideal_seconds;

// `status` is the raw wait status, not the exit code: exit code 5 arrives as 5 << 8 = 1280, and
// death by SIGTERM as 15. The two helpers decode it, so compare through them and not with a plain
// number.
struct run_result {
  int status = 0;
  std::string out;
  std::string err;
  bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool killed_by(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

// A run that has not ended after this long is stuck.
constexpr auto stuck_after = std::chrono::seconds(120);

// A file that cannot be opened reads as an empty string, with no failure recorded. On a FIFO the
// open itself waits until a writer has opened the other end.
std::string read_all(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Run as an ordinary user: nobody when the tests run as root.
void as_ordinary_user() {
  // Without root there is no identity to give up, and the tests' own user serves as the ordinary
  // one.
  if (::geteuid() != 0) return;
  // The user id goes last: once it is dropped, the process may no longer change its groups. Exit
  // code 121 keeps a failed change from passing for a result of the program, and `_exit` skips the
  // exit handlers inherited from the test process.
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(121);
}

// Gives each test a fresh folder that is also the program's working directory, so the tests pass
// bare names and see those names in the messages. `run` keeps its captured output in the subfolder
// `io`, which `listing` leaves out; whatever else turns up in the folder came from the test or
// from the program. `in_child` is state that `run` reads: a test sets it before a run, and it
// stays in force for later runs until it is reset.
class RenderProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the chosen name into this array, so it cannot be a string literal. The
    // folder it makes has mode 0700, which tests with a second user have to widen.
    char pattern[] = "/tmp/sonolist-render-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    // Has to exist before the first `run`, whose output files are placed in it.
    std::filesystem::create_directory(path("io"));
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  void write_file(const std::string& name, const std::string& content) const {
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before a program is started on it. An existing file is truncated and keeps its mode and its
    // other links.
    std::ofstream(path(name), std::ios::binary) << content;
  }
  void write_voc(const std::string& name, const builder& content) const {
    write_file(name, std::string(content.get().begin(), content.get().end()));
  }

  // The files in the test's directory, the runs' own output aside.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    // Looks at the top level alone: a subfolder counts as one name, whatever it holds. Names that
    // begin with a dot are included, so a forgotten temporary file shows up here.
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      if (entry.path().filename() != "io") names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Runs `binary` in the test's directory; standard output and error go to
  // files. `while_running` is called with the process id once it has started.
  run_result run(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {},
                 const char* binary = SONOLIST_RENDER_BINARY,
                 const std::function<void(pid_t)>& while_running = nullptr) const {
    // These names are the same for every run, which is why both files are read into the result
    // before `run` returns.
    const std::string out = path("io/out"), err = path("io/err");
    testing_support::launch how = testing_support::with_callers_environment({binary});
    how.words.insert(how.words.end(), arguments.begin(), arguments.end());
    how.directory = directory_;
    // Keeps a setting in the shell that started the tests from changing the default speaker. A
    // test that wants the variable passes it in `environment`.
    how.unset = {"SONOLIST_SPEAKER"};
    for (const std::string& setting : environment) {
      // Splits at the first '=', so a value may contain more of them. The '=' must be there:
      // without one, `npos + 1` wraps to 0 and the whole string becomes both name and value.
      const auto equals = setting.find('=');
      how.variables[setting.substr(0, equals)] = setting.substr(equals + 1);
    }
    how.input = "/dev/null";
    how.output = out;
    how.errors = err;
    how.before_exec = in_child;
    testing_support::child_process program(how);
    // The hook runs on the test's own thread, beside the running program. The limit of
    // `stuck_after` starts once it returns, so time spent in the hook is not counted against the
    // run.
    if (while_running) while_running(program.pid());
    run_result result;
    // An empty optional means the time ran out, not that the program failed.
    const std::optional<int> status = program.wait_for(stuck_after);
    if (status) {
      result.status = *status;
    } else {
      // A non-fatal failure, since the fatal ASSERT macros cannot be used in a function that
      // returns a value. The kill then yields a status, and the caller's own checks still run.
      ADD_FAILURE() << "stuck";
      result.status = program.kill_now();
    }
    result.out = read_all(out);
    result.err = read_all(err);
    return result;
  }

  // The program as the ordinary user runs it: as root, a copy in the test's
  // folder, which every user can enter (the build may be under a private
  // home); empty when that user cannot start it there (a noexec /tmp).
  std::string ordinary_users_binary() {
    // Without root, `as_ordinary_user` changes nothing, so the built binary can be started where
    // it is.
    if (::geteuid() != 0) return SONOLIST_RENDER_BINARY;
    // Placed in `io` so that the copy does not appear in `listing`.
    const std::string copy = path("io/sonolist-render");
    std::filesystem::copy_file(SONOLIST_RENDER_BINARY, copy,
                               std::filesystem::copy_options::overwrite_existing);
    using std::filesystem::perms;
    // Adds just the execute bits, which let another user pass through the folders to a known name
    // but not list them. Both levels need it, as the outer folder starts out closed to others.
    for (const std::string& name : {directory_, path("io")}) {
      std::filesystem::permissions(name, perms::group_exec | perms::others_exec,
                                   std::filesystem::perm_options::add);
    }
    std::filesystem::permissions(copy, perms(0755));
    // The caller's hook is put aside for the trial run and put back afterwards, so calling this
    // function does not disturb a test that has already set one.
    const std::function<void()> before = in_child;
    in_child = as_ordinary_user;
    // Tries the copy as the other user instead of predicting from modes and mount options whether
    // it can start. Callers skip their test on an empty answer.
    const bool starts = run({"--version"}, {}, copy.c_str()).exited_with(0);
    in_child = before;
    return starts ? copy : "";
  }

  std::string directory_;
  // What the child does last before it starts the program.
  std::function<void()> in_child;
};

// The 60 s sound, the 1 s silence and the 2 s sound.
builder long_file() {
  // At 8000 samples a second, 480000 samples are the 60 s and 16000 the 2 s. The long first sound
  // gives a small error in the rate room to add up to something measurable.
  builder file;
  file.header();
  voc_tones::tone(file, 480000);
  voc_tones::pause(file, 1.0);
  voc_tones::tone(file, 16000, 660.0);
  return file.terminator();
}

// At the same rate this is 0.75 s of sound, 0.1 s of silence and 0.375 s of sound: quick to
// render, for the tests that compare whole files or look at messages.
builder short_file() {
  builder file;
  file.header();
  voc_tones::tone(file, 6000);
  voc_tones::pause(file, 0.1);
  voc_tones::tone(file, 3000, 300.0);
  return file.terminator();
}

// Reads four bytes as a little-endian number, taking the highest byte first: 80 BB 00 00 gives
// 0xBB80 = 48000. The cast to an unsigned byte keeps a byte of 0x80 or more from being
// sign-extended over the others. The index is not checked, so callers first make sure that the
// file is long enough.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}
// The little-endian counterpart for two bytes: 03 00 gives 3. The shift is done in `int`, hence
// the cast back to 16 bits.
std::uint16_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

// Checks the header field by field and gives the samples.
std::vector<float> wav_samples(const std::string& file) {
  // 58 is the length of all that precedes the samples: 12 bytes of RIFF header, 8 + 18 of "fmt ",
  // 8 + 4 of "fact" and the 8 that open "data".
  EXPECT_GE(file.size(), 58u);
  // An EXPECT lets the function go on, so this return is what keeps the reads below inside the
  // string. Callers then see an empty vector.
  if (file.size() < 58) return {};
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  // A RIFF size counts what follows it, so the first 8 bytes are not part of it.
  EXPECT_EQ(u32(file, 4), file.size() - 8);
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  // The 16 bytes of the plain format plus a two-byte extension length, which is checked to be 0 at
  // offset 36.
  EXPECT_EQ(u32(file, 16), 18u);
  EXPECT_EQ(u16(file, 20), 3);  // IEEE float
  EXPECT_EQ(u16(file, 22), 1);
  EXPECT_EQ(u32(file, 24), 48000u);
  EXPECT_EQ(u32(file, 28), 48000u * 4);
  EXPECT_EQ(u16(file, 32), 4);
  EXPECT_EQ(u16(file, 34), 32);
  EXPECT_EQ(u16(file, 36), 0);
  EXPECT_EQ(file.substr(38, 4), "fact");
  EXPECT_EQ(u32(file, 42), 4u);
  EXPECT_EQ(file.substr(50, 4), "data");
  const std::uint32_t data_bytes = u32(file, 54);
  EXPECT_EQ(data_bytes, file.size() - 58);
  // "fact" counts samples and "data" counts bytes; with one channel of four-byte floats they
  // differ by a factor of 4.
  EXPECT_EQ(u32(file, 46), data_bytes / 4);
  std::vector<float> samples(data_bytes / 4);
  // Copied rather than cast, because offset 58 is not aligned for a float.
  std::memcpy(samples.data(), file.data() + 58, samples.size() * 4);
  return samples;
}

// The speaker's band-limited level, got back from the flat output by undoing
// the renderer's DC block (pole exp(-2 pi 15 / 48000)), from rest at -0.5.
std::vector<double> speaker_level(const std::vector<float>& flat) {
  // About 0.99804, the factor by which the DC block's output shrinks per sample. It has to match
  // the renderer's own, or the level got back would drift.
  const double pole = std::exp(-2.0 * std::numbers::pi * 15.0 / 48000.0);
  std::vector<double> level(flat.size());
  // -0.5 is the level of the speaker at rest; `sounds` measures from the same value.
  double previous_output = 0.0, x = -0.5;
  for (std::size_t n = 0; n < flat.size(); ++n) {
    // The DC block gives y[n] = x[n] - x[n-1] + pole * y[n-1]; solved for x[n], that is this
    // running sum. A jump from rest to 0.5 comes out as flat = 1.0, then 0.998: the first sample
    // brings x to 0.5, and the second adds 0.998 - 0.998 * 1.0 = 0, so the level stays there.
    x += flat[n] - pole * previous_output;
    previous_output = flat[n];
    level[n] = x;
  }
  return level;
}

struct stretch {
  std::size_t first, last;  // the first and last sample off rest
};

// The stretches where the speaker is off its rest, split by rests of at
// least a tenth of a second.
std::vector<stretch> sounds(const std::vector<double>& level) {
  // The speaker also returns to rest within a tone, between its pulses, so the samples off rest
  // have to be merged into whole sounds by the length of the gaps.
  std::vector<stretch> found;
  constexpr double off_rest = 0.05;
  constexpr std::size_t least_rest = 4800;
  for (std::size_t n = 0; n < level.size(); ++n) {
    // Counts a sample as sound from -0.45 upwards. Ripple of the band limiting around rest, or
    // below it, is passed over.
    if (level[n] + 0.5 < off_rest) continue;
    // 4800 samples are 0.1 s at 48000. With the last sound at sample 1000, one at 5799 still
    // extends the stretch and one at 5800 begins a new one. The test for empty comes first because
    // `back()` needs an element.
    if (!found.empty() && n - found.back().last < least_rest) {
      found.back().last = n;
    } else {
      found.push_back({n, n});
    }
  }
  return found;
}

// Hands back the output alone; a tool that fails is noticed because its text does not match what
// the test expects.
std::string command_output(const std::vector<std::string>& words) {
  return testing_support::output_of(words).output;
}

// The outside tools are optional: a check that needs one is left out where it is not installed,
// and the test still passes.
bool have(const char* tool) {
  return testing_support::have_program(tool);
}

// The most bytes held in a temporary file the process has open: one without a
// name (or, where the file system makes none, one of the program's names).
std::uint64_t temporary_file_bytes(pid_t pid) {
  // Walks the process's descriptors through /proc and returns the size of the largest match, or 0
  // when there is none, when the process has ended or when its links cannot be read. Descriptors
  // from 64 up are not looked at.
  std::uint64_t most = 0;
  for (int descriptor = 0; descriptor < 64; ++descriptor) {
    const std::string entry = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor);
    std::array<char, PATH_MAX> link{};
    // `readlink` does not end the text with a null, so the length it returns sets the string's
    // end. A descriptor that is not open gives -1 and is passed over.
    const ssize_t length = ::readlink(entry.c_str(), link.data(), link.size() - 1);
    if (length <= 0) continue;
    const std::string named(link.data(), static_cast<std::size_t>(length));
    // Linux adds " (deleted)" to the link of an open file that has no name. The second test
    // catches a temporary file that still has its name in the folder.
    if (!named.ends_with(" (deleted)") && named.find("/.sonolist-render-") == std::string::npos) {
      continue;
    }
    struct stat status {};
    // `stat` through the /proc entry reaches the open file itself, even one without a name in any
    // folder. Pipes and devices are dropped by the check for a regular file.
    if (::stat(entry.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      most = std::max(most, static_cast<std::uint64_t>(status.st_size));
    }
  }
  return most;
}

// Whether the process's temporary file reached `bytes` within 30 s.
bool temporary_file_reaches(pid_t pid, std::uint64_t bytes) {
  // Polls every 5 ms, so the caller acts soon after the size is reached but not exactly at it. If
  // the program ends early, the size stays 0 and the answer is false after the full 30 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (temporary_file_bytes(pid) >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Everything written into a FIFO while the reader is open, from the open on.
class fifo_reader {
 public:
  // Opening with O_NONBLOCK succeeds at once without a writer, and from then on a writer's open
  // does not wait either. The object must therefore exist before the program is started.
  explicit fifo_reader(const std::string& name)
      : descriptor_(::open(name.c_str(), O_RDONLY | O_NONBLOCK)), thread_([this] { drain(); }) {}
  ~fifo_reader() { stop(); }
  // Not copyable: the thread works on this very object through `this`, and the descriptor has one
  // owner.
  fifo_reader(const fifo_reader&) = delete;
  fifo_reader& operator=(const fifo_reader&) = delete;
  bool opened() const { return descriptor_ >= 0; }
  // What came, once the writers are done.
  std::string stop() {
    // Asks the thread to finish and joins it before touching `got_`, which needs no lock for that
    // reason. A second call, such as the destructor's after a test's own, finds nothing to join or
    // close and returns the same text.
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    return got_;
  }

 private:
  void drain() {
    std::array<char, 65536> piece{};
    for (bool last = false; !last;) {
      // The flag is read before the pipe is drained, so one whole pass follows after it was seen
      // set. Checked after the reads instead, bytes that arrived between the last read and the
      // flag would be lost.
      last = done_;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // 0 means that no writer has the FIFO open, and -1 that it is empty for now. Both end just
      // this inner loop, since a writer may still come.
      for (ssize_t got; (got = ::read(descriptor_, piece.data(), piece.size())) > 0;) {
        got_.append(piece.data(), static_cast<std::size_t>(got));
      }
    }
  }

  int descriptor_;
  std::string got_;
  std::atomic<bool> done_{false};
  // Declared last because members are initialised in this order: the thread starts in the
  // constructor and uses the descriptor, the string and the flag at once.
  std::thread thread_;
};

// Measures the sounds and the silence in the file against their ideal lengths, then lets sox and
// ffprobe confirm the sample count and the format.
TEST_F(RenderProgram, TheFileKeepsTheTimelineAndOtherToolsReadIt) {
  write_voc("long.voc", long_file());
  // The flat speaker is needed here: `speaker_level` undoes the DC block and no other filtering.
  const run_result result = run({"--speaker=flat", "long.voc", "long.wav"});
  ASSERT_TRUE(result.exited_with(0)) << result.status << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const std::vector<float> samples = wav_samples(read_all(path("long.wav")));
  const std::vector<stretch> found = sounds(speaker_level(samples));
  // Fatal, as both stretches are indexed below.
  ASSERT_EQ(found.size(), 2u);

  struct piece {
    const char* what;
    double measured, ideal, tolerance;  // samples
  };
  // Ideal lengths in output samples. The tolerance of 24 samples for the first sound is half a
  // millisecond over its whole minute; the other pieces get a single sample each.
  const double first = ideal_seconds(480000) * 48000, second = ideal_seconds(16000) * 48000;
  // One sample per piece, and one for where the level's rise is taken.
  const piece pieces[] = {
      {"first sound starts the file", static_cast<double>(found[0].first), 0.0, 1.0},
      {"first sound", static_cast<double>(found[0].last - found[0].first), first, 24 + 1},
      {"silence", static_cast<double>(found[1].first - found[0].last), 48000, 1 + 1},
      {"second sound", static_cast<double>(found[1].last - found[1].first), second, 1 + 1},
  };
  for (const piece& p : pieces) {
    SCOPED_TRACE(p.what);
    // Puts the measured values into the test report even when the check passes, so a slow drift
    // can be seen before it crosses the tolerance.
    RecordProperty(p.what, std::to_string(p.measured) + " vs " + std::to_string(p.ideal));
    EXPECT_NEAR(p.measured, p.ideal, p.tolerance);
  }
  // The rest is the decay, below 0.001 from some point on and not longer.
  ASSERT_GT(samples.size(), found[1].last);
  // The file has to end on a sample that is still at 0.001 or more, which means that no run of
  // quieter samples follows the decay.
  EXPECT_GE(std::fabs(samples.back()), 0.001f);
  // Less than 24000 samples of tail. By the DC block's pole a level of 1.0 falls to 0.001 in about
  // 3500 samples, so the bound is wide.
  EXPECT_LT(samples.size() - found[1].last, 48000u / 2);

  if (have("sox")) {
    EXPECT_EQ(command_output({"sox", "--i", "-s", path("long.wav")}),
              std::to_string(samples.size()) + "\n");
    std::string described;
    for (const char* field : {"-r", "-c", "-b", "-e"}) {
      described += command_output({"sox", "--i", field, path("long.wav")});
    }
    EXPECT_EQ(described, "48000\n1\n32\nFloating Point PCM\n");
  }
  // `duration_ts` counts in units of the stream's time base, one sample for a WAV file, so it can
  // be compared with the sample count directly.
  if (have("ffprobe")) {
    EXPECT_EQ(command_output({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                              "csv=p=0", path("long.wav")}),
              "pcm_f32le,48000,1," + std::to_string(samples.size()) + "\n");
  }
}

// Settles which speaker setting wins: the option before the environment variable, and the variable
// before the default, which is small. A value the variable does not know brings a warning, not a
// failure.
TEST_F(RenderProgram, StandardOutputAndTheEnvironmentGiveTheSameFiles) {
  write_voc("song.voc", short_file());
  ASSERT_TRUE(run({"song.voc", "small.wav"}).exited_with(0));
  ASSERT_TRUE(run({"--speaker", "flat", "song.voc", "flat.wav"}).exited_with(0));
  const std::string small = read_all(path("small.wav")), flat = read_all(path("flat.wav"));
  // If both speakers gave the same bytes, the cases below could not tell which one was used.
  ASSERT_NE(small, flat);
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    // A reference to `small` or `flat` above, which outlive the table, so the files are not copied
    // into each case.
    const std::string& expected;
    std::string err;
  };
  const Case cases[] = {
      {{"song.voc", "-"}, {}, small, ""},
      {{"--speaker=flat", "song.voc", "-"}, {"SONOLIST_SPEAKER=small"}, flat, ""},
      {{"song.voc", "-"}, {"SONOLIST_SPEAKER=flat"}, flat, ""},
      {{"song.voc", "-"},
       {"SONOLIST_SPEAKER=tiny"},
       small,
       "sonolist-render: SONOLIST_SPEAKER=tiny is not small or flat; using small\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments) + testing::PrintToString(c.environment));
    const run_result result = run(c.arguments, c.environment);
    EXPECT_TRUE(result.exited_with(0)) << result.status;
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not the binary content of
    // two WAV files.
    EXPECT_TRUE(result.out == c.expected) << result.out.size() << " bytes";
    EXPECT_EQ(result.err, c.err);
  }
  // No file named "-" may have appeared.
  EXPECT_EQ(listing(), (std::set<std::string>{"song.voc", "small.wav", "flat.wav"}));
}

// A finished file is normally put in the target's place. For a device or a FIFO that would destroy
// the node, so the type is checked again after each run.
TEST_F(RenderProgram, ATargetThatIsNoRegularFileIsWrittenNotReplaced) {
  write_voc("song.voc", short_file());
  ASSERT_TRUE(run({"song.voc", "file.wav"}).exited_with(0));
  const std::string expected = read_all(path("file.wav"));

  const run_result to_null = run({"song.voc", "/dev/null"});
  EXPECT_TRUE(to_null.exited_with(0)) << to_null.err;
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  // A replaced /dev/null would be a regular file by now; with the tests run as root, nothing else
  // would prevent that.
  EXPECT_TRUE(S_ISCHR(status.st_mode));

  ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
  std::string through_fifo;
  // The reader needs a thread of its own: its open waits for a writer, while `run` does not return
  // before the program has ended. One after the other, each would wait for the other.
  std::thread reader([&] { through_fifo = read_all(path("pipe.wav")); });
  const run_result to_fifo = run({"song.voc", "pipe.wav"});
  // The string belongs to the thread until the join, so it is compared after it.
  reader.join();
  EXPECT_TRUE(to_fifo.exited_with(0)) << to_fifo.err;
  EXPECT_TRUE(through_fifo == expected) << through_fifo.size() << " bytes";
  ASSERT_EQ(::stat(path("pipe.wav").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(listing(), (std::set<std::string>{"song.voc", "file.wav", "pipe.wav"}));
}

// Runs each way to fail in one folder and checks after each that the folder's names, the input and
// the old target are as they were.
TEST_F(RenderProgram, FailuresLeaveNoFileBehind) {
  builder malformed;
  // A valid tone comes first, so the failure arises after there is sound to write. The block after
  // it has type 9 and three bytes of content; the first case expects that 9 in the message.
  voc_tones::tone(malformed.header(), 8000).block(9, 3, {1, 2, 3});
  write_voc("bad.voc", malformed);
  write_voc("song.voc", short_file());
  std::filesystem::create_directory(path("folder"));
  write_file("old.wav", "the file before");
  // The link's target is relative and so resolves in the link's own folder. It gives the input a
  // second name, which a comparison of path strings would not recognise.
  std::filesystem::create_symlink("song.voc", path("song.link"));
  // With code 1, `err_start` is the whole message. With code 5 just its start and end are fixed,
  // as the line number between them is left open.
  struct Case {
    std::vector<std::string> arguments;
    const char* binary;
    int code;
    std::string err_start;
    std::string err_end;
  };
  const Case cases[] = {
      {{"bad.voc", "out.wav"},
       SONOLIST_RENDER_BINARY,
       5,
       "** Unhandled CONSTRAINT_ERROR\r\n   Index or Subtype out of bounds - Pos of Error Value =  "
       "9"
       "\r\nOn Line Number ",
       " In SONOLIST_RENDER\r\n"},
      {{"bad.voc", "old.wav"},
       SONOLIST_RENDER_BINARY,
       5,
       "** Unhandled",
       " In SONOLIST_RENDER\r\n"},
      {{"bad.voc", "-"}, SONOLIST_RENDER_BINARY, 5, "** Unhandled", " In SONOLIST_RENDER\r\n"},
      {{"none.voc", "out.wav"},
       SONOLIST_RENDER_BINARY,
       1,
       "sonolist-render: can't find file none.voc\n",
       ""},
      {{"song.voc", "song.voc/out.wav"},
       SONOLIST_RENDER_BINARY,
       1,
       "sonolist-render: cannot write song.voc/out.wav: Not a directory\n",
       ""},
      {{"song.voc", "gone/out.wav"},
       SONOLIST_RENDER_BINARY,
       1,
       "sonolist-render: cannot write a temporary file in gone: No such file or directory\n",
       ""},
      {{"song.voc", "song.voc"},
       SONOLIST_RENDER_BINARY,
       1,
       "sonolist-render: cannot write song.voc: it is the input file\n",
       ""},
      {{"song.voc", "song.link"},
       SONOLIST_RENDER_BINARY,
       1,
       "sonolist-render: cannot write song.link: it is the input file\n",
       ""},
      {{"song.link", "-"},
       SONOLIST_RENDER_BINARY,
       1,
       "sonolist-render: cannot write standard output: it is the input file\n",
       ""},
      {{"folder", "out.wav"},
       SONOLIST_RENDER_BINARY,
       1,
       "sonolist-render: cannot read folder: Is a directory\n",
       ""},
      {{"song.voc", "folder"},
       SONOLIST_RENDER_BINARY,
       1,
       "sonolist-render: cannot write folder: Is a directory\n",
       ""},
      {{"song.voc", "folder/"},
       SONOLIST_RENDER_BINARY,
       1,
       "sonolist-render: cannot write folder/: Is a directory\n",
       ""},
      {{"song.voc", ""},
       SONOLIST_RENDER_BINARY,
       1,
       "sonolist-render: cannot write : No such file or directory\n",
       ""},
      {{"song.voc", "old.wav"},
       RENDER_PROBE_BINARY,
       1,
       "sonolist-render: the sound is longer than a WAV file can hold (4 GiB): song.voc\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // Standard output onto the input, opened as for '>>'.
    const bool onto_input = c.arguments.back() == "-" && c.arguments.front() == "song.link";
    if (onto_input) {
      const std::string input = path("song.voc");
      // Runs after `run`'s own redirection and replaces it. The path is captured by value because
      // the lambda is used after this block has ended.
      in_child = [input] {
        // Opened for appending and without truncation, so the input stays intact until the program
        // itself writes. The content read just before the run would then differ from that read
        // after it.
        const int appending = ::open(input.c_str(), O_WRONLY | O_APPEND);
        ::dup2(appending, 1);
      };
    }
    const std::string input_before = read_all(path("song.voc"));
    const run_result result = run(c.arguments, {}, c.binary);
    // Reset at once, or the next case would write onto the input too.
    in_child = nullptr;
    EXPECT_TRUE(result.exited_with(c.code)) << result.status;
    EXPECT_EQ(read_all(path("song.voc")), input_before);
    // Also holds for the malformed file sent to "-": the tone before the bad block must not have
    // reached standard output.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, c.err_start.size()), c.err_start);
    EXPECT_TRUE(result.err.ends_with(c.err_end)) << result.err;
    if (c.code == 1) {
      EXPECT_EQ(result.err, c.err_start);
    }
    // Neither `out.wav` nor a hidden temporary name may be in the folder.
    EXPECT_EQ(listing(),
              (std::set<std::string>{"bad.voc", "song.voc", "song.link", "folder", "old.wav"}));
    EXPECT_EQ(read_all(path("old.wav")), "the file before");
  }
}

// Covers too few and too many names, an unknown option and an unknown speaker. None of the files
// named exists, so each complaint has to come from the arguments alone.
TEST_F(RenderProgram, UsageErrorsAreOneLineAndExitOne) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a.voc"},
      {"a.voc", "b.wav", "c.wav"},
      {"--loud", "a.voc", "b.wav"},
      {"--speaker=big", "a.voc", "b.wav"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const run_result result = run(arguments);
    EXPECT_TRUE(result.exited_with(1)) << result.status;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("sonolist-render: ")) << result.err;
    // One newline in total, together with the check below that it is the last character, makes the
    // message exactly one line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
  }
  const run_result help = run({"--help"});
  EXPECT_TRUE(help.exited_with(0));
  EXPECT_TRUE(help.out.starts_with(
      "usage: sonolist-render [--speaker=small|flat] [--format=f32|s16] FILE OUT.wav\n"));
  EXPECT_EQ(help.err, "");
  const run_result version = run({"--version"});
  EXPECT_TRUE(version.exited_with(0));
  EXPECT_EQ(version.out, "sonolist-render " SONOLIST_VERSION "\n");
  EXPECT_TRUE(listing().empty());
}

// Ten minutes of sound: some seconds of rendering.
builder ten_minutes() {
  builder file;
  file.header();
  // 400000 samples are 50 s, and twelve of them 600 s. At 48000 four-byte samples a second the
  // render writes about 115 MB, which leaves time to interfere with it.
  for (int i = 0; i < 12; ++i) voc_tones::tone(file, 400000);
  return file.terminator();
}

// Interrupts a render midway by each signal and expects the old target untouched, no temporary
// file, and an end by the signal itself.
TEST_F(RenderProgram, EveryTerminatingSignalRemovesTheTemporaryFileAndEndsTheRunByIt) {
  write_voc("long.voc", ten_minutes());
  // SIGKILL is not in the list: no process can catch it, so no clean-up could run.
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU}) {
    SCOPED_TRACE(::strsignal(signal_number));
    write_file("out.wav", "the file before");
    // The signal waits for 1,000,000 bytes, some 5 s of sound out of 600, so it falls inside the
    // rendering and not before the temporary file exists.
    const run_result result =
        run({"long.voc", "out.wav"}, {}, SONOLIST_RENDER_BINARY, [&](pid_t pid) {
          // Once the temporary file holds some samples.
          EXPECT_TRUE(temporary_file_reaches(pid, 1'000'000));
          ::kill(pid, signal_number);
        });
    // The program has to die of the signal, not exit with a code of its own, so that a calling
    // shell can see that it was interrupted.
    EXPECT_TRUE(result.killed_by(signal_number)) << result.status;
    EXPECT_EQ(listing(), (std::set<std::string>{"long.voc", "out.wav"}));
    EXPECT_EQ(read_all(path("out.wav")), "the file before");
  }
}

// Writing past the limit raises SIGXFSZ, whose default action kills the process. The expected exit
// code and message mean that the program must get the failed write as an error instead.
TEST_F(RenderProgram, AFileSizeLimitIsAWriteErrorAndLeavesNoFile) {
  write_voc("long.voc", ten_minutes());
  write_file("out.wav", "the file before");
  in_child = [] {
    // 4,000,000 bytes hold about 20 s of the ten minutes, so the limit is met early in the render.
    const rlimit limit{.rlim_cur = 4'000'000, .rlim_max = 4'000'000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const run_result result = run({"long.voc", "out.wav"});
  EXPECT_TRUE(result.exited_with(1)) << result.status;
  EXPECT_EQ(result.err, "sonolist-render: cannot write a temporary file in .: File too large\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"long.voc", "out.wav"}));
  EXPECT_EQ(read_all(path("out.wav")), "the file before");
}

// Follows symlinks and keeps the setuid, setgid and sticky bits beside the permissions, so a
// setuid bit that survived would show.
mode_t mode_of(const std::string& name) {
  struct stat status {};
  EXPECT_EQ(::stat(name.c_str(), &status), 0) << name;
  return status.st_mode & 07777;
}

// The output takes the target's place by a rename, which asks for rights on the folder and not on
// the file. These cases hold it to what the file's own permissions allow, and check the mode and
// owner that the new file gets.
TEST_F(RenderProgram, ReplacesOnlyWhatAPlainWriteCouldReplace) {
  const std::string ordinary = ordinary_users_binary();
  if (ordinary.empty()) GTEST_SKIP() << "uid 65534 cannot start a program in " << directory_;
  write_voc("song.voc", short_file());
  ASSERT_TRUE(run({"song.voc", "expected.wav"}).exited_with(0));
  const std::string expected = read_all(path("expected.wav"));
  std::filesystem::remove(path("expected.wav"));
  // The folder was made with mode 0700; the other user must be able to create files in it.
  ASSERT_EQ(::chmod(directory_.c_str(), 0777), 0);
  // The mode is set after the content is written, so 0444 and 0000 do not stand in the way and the
  // umask has no part in it.
  const auto make = [&](const std::string& name, mode_t mode) {
    write_file(name, "the file before");
    ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
  };
  make("read-only.wav", 0444);
  make("unreadable.voc", 0000);
  make("anyone.wav", 0666);
  std::filesystem::create_directory(path("closed"));
  make("closed/inside.wav", 0666);
  // Closed after its file was made. `inside.wav` itself may be written by anyone, but the
  // temporary file needs a folder that can be written to.
  ASSERT_EQ(::chmod(path("closed").c_str(), 0555), 0);
  make("setuid.wav", 04755);
  std::filesystem::create_symlink("setuid.wav", path("link.wav"));
  std::filesystem::create_symlink("made.wav", path("dangling.wav"));
  make("shared.wav", 0640);
  // A second name for the same file. After the render it must still hold the old content, as the
  // new file takes over just the name it was given.
  std::filesystem::create_hard_link(path("shared.wav"), path("other-name.wav"));

  struct Case {
    std::vector<std::string> arguments;
    bool ordinary_user;
    int code;
    std::string err;
    std::string replaced;  // the file that now holds the WAV, if any
    mode_t mode = 0;
  };
  // The modes follow two rules. An existing target passes on its permissions, 0666 and 0640 even
  // under umask 022, but not its setuid bit, so 04755 becomes 0755. A target that did not exist
  // gets 0666 & ~022 = 0644.
  const Case cases[] = {
      {{"song.voc", "read-only.wav"},
       true,
       1,
       "sonolist-render: cannot write read-only.wav: Permission denied\n",
       ""},
      {{"unreadable.voc", "out.wav"},
       true,
       1,
       "sonolist-render: cannot read unreadable.voc: Permission denied\n",
       ""},
      {{"song.voc", "closed/inside.wav"},
       true,
       1,
       "sonolist-render: cannot write a temporary file in closed: Permission denied\n",
       ""},
      {{"song.voc", "anyone.wav"}, true, 0, "", "anyone.wav", 0666},
      {{"song.voc", "link.wav"}, false, 0, "", "setuid.wav", 0755},
      {{"song.voc", "dangling.wav"}, false, 0, "", "made.wav", 0644},
      {{"song.voc", "shared.wav"}, false, 0, "", "shared.wav", 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // The fixed umask makes the 0644 of the new file independent of the shell that started the
    // tests. Capturing `c` by reference is enough, as the hook is used within this turn of the
    // loop.
    in_child = [&c] {
      ::umask(022);
      if (c.ordinary_user) as_ordinary_user();
    };
    const run_result result =
        run(c.arguments, {}, c.ordinary_user ? ordinary.c_str() : SONOLIST_RENDER_BINARY);
    EXPECT_TRUE(result.exited_with(c.code)) << result.status;
    EXPECT_EQ(result.err, c.err);
    // A refused case has no new file to look at; the old contents are checked after the loop.
    if (c.replaced.empty()) continue;
    EXPECT_TRUE(read_all(path(c.replaced)) == expected);
    EXPECT_EQ(mode_of(path(c.replaced)), c.mode);
    struct stat status {};
    ASSERT_EQ(::stat(path(c.replaced).c_str(), &status), 0);
    // The new file belongs to whoever ran the render, not to the owner of the file it replaced.
    EXPECT_EQ(status.st_uid, c.ordinary_user && ::geteuid() == 0 ? 65534u : ::geteuid());
  }
  in_child = nullptr;
  EXPECT_EQ(read_all(path("read-only.wav")), "the file before");
  EXPECT_EQ(read_all(path("closed/inside.wav")), "the file before");
  // The links must still be links: the file goes to the name they point to.
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.wav")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("dangling.wav")));
  EXPECT_EQ(read_all(path("other-name.wav")), "the file before");
  EXPECT_EQ(listing(),
            (std::set<std::string>{"song.voc", "read-only.wav", "unreadable.voc", "anyone.wav",
                                   "closed", "setuid.wav", "link.wav", "dangling.wav", "made.wav",
                                   "shared.wav", "other-name.wav"}));
  // Gives the write permission back, without which a user other than root could not empty the
  // folder in `TearDown`.
  ASSERT_EQ(::chmod(path("closed").c_str(), 0755), 0);
}

// A sticky folder anyone may write to, as /tmp: a symlink or a FIFO there is
// followed only when it belongs to the user who runs the render or to the
// folder's owner, as the kernel's protected_symlinks and protected_fifos have
// it, whatever the machine's settings. The other user, who plants them, is
// nobody: that takes root.
TEST_F(RenderProgram, InAStickyFolderOnlyTheUsersOrTheOwnersLinksAndFifosAreFollowed) {
  write_voc("song.voc", short_file());
  ASSERT_TRUE(run({"song.voc", "expected.wav"}).exited_with(0));
  const std::string expected = read_all(path("expected.wav"));
  std::filesystem::remove(path("expected.wav"));
  // With mode 0700 nobody else can enter this folder, so a file in it can be reached through a
  // link in the shared folder just by a program run as its owner.
  std::filesystem::create_directory(path("private"));
  ASSERT_EQ(::chmod(path("private").c_str(), 0700), 0);
  write_file("private/mine.wav", "the file before");
  std::filesystem::create_directory(path("stick"));
  // 01777 is the sticky bit and write permission for everyone, the two together that make the
  // folder a shared one.
  ASSERT_EQ(::chmod(path("stick").c_str(), 01777), 0);
  std::filesystem::create_symlink(path("private/mine.wav"), path("stick/own.wav"));
  const run_result own = run({"song.voc", "stick/own.wav"});
  EXPECT_TRUE(own.exited_with(0)) << own.err;
  EXPECT_TRUE(read_all(path("private/mine.wav")) == expected);
  EXPECT_TRUE(std::filesystem::is_symlink(path("stick/own.wav")));
  // What was checked so far still counts; the rest needs a second user id.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's links and FIFOs take root to plant";

  const std::string ordinary = ordinary_users_binary();
  if (ordinary.empty()) GTEST_SKIP() << "uid 65534 cannot start a program in " << directory_;
  ASSERT_EQ(::chmod(path("song.voc").c_str(), 0644), 0);
  // The run through the user's own link has replaced this content, so it is put back for the check
  // at the end.
  write_file("private/mine.wav", "the file before");
  const std::string mine = path("private/mine.wav"), made = path("private/made.wav");
  const std::string pipe = path("stick/pipe.wav");
  // The planting happens in a child because giving up root cannot be undone, and the test still
  // needs it. A symlink can be made without access to its target, so nobody can point into the
  // private folder.
  testing_support::child_process planter = testing_support::child_process::run_in_child([&] {
    as_ordinary_user();
    ::umask(0);
    const bool planted =
        ::symlink(mine.c_str(), (directory_ + "/stick/planted.wav").c_str()) == 0 &&
        ::symlink(made.c_str(), (directory_ + "/stick/dangling.wav").c_str()) == 0 &&
        ::mkfifo(pipe.c_str(), 0666) == 0;
    return planted ? 0 : 1;
  });
  ASSERT_EQ(planter.wait(), 0);
  // The folder's owner's: followed by nobody.
  std::filesystem::create_directory(path("open"));
  ASSERT_EQ(::chmod(path("open").c_str(), 0777), 0);
  std::filesystem::create_symlink(path("open/theirs.wav"), path("stick/owners.wav"));
  ASSERT_EQ(::mkfifo(path("stick/owners-pipe.wav").c_str(), 0666), 0);
  // `mkfifo` cuts the mode by the umask; this sets it to 0666, so the other user may write to it.
  ASSERT_EQ(::chmod(path("stick/owners-pipe.wav").c_str(), 0666), 0);

  struct Case {
    std::string target;
    bool by_nobody;
    std::string err;  // empty: written
  };
  const std::string refused = "sonolist-render: cannot write stick/";
  // The first three cases are root meeting what nobody planted, which is refused. The last two are
  // nobody meeting what the folder's owner made, which is followed.
  const Case cases[] = {
      {"planted.wav", false,
       refused + "planted.wav: it is another user's symlink in a shared folder\n"},
      {"dangling.wav", false,
       refused + "dangling.wav: it is another user's symlink in a shared folder\n"},
      {"pipe.wav", false, refused + "pipe.wav: it is another user's FIFO in a shared folder\n"},
      {"owners.wav", true, ""},
      {"owners-pipe.wav", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string target = path("stick/" + c.target);
    std::optional<fifo_reader> reader;
    // Looks through a symlink, so the planted links to files or to nothing get no reader. For a
    // FIFO the reader must be in place before the run, since opening one for writing would
    // otherwise wait.
    if (std::filesystem::is_fifo(target)) {
      reader.emplace(target);
      ASSERT_TRUE(reader->opened());
    }
    in_child = c.by_nobody ? as_ordinary_user : std::function<void()>();
    const run_result result = run({"song.voc", "stick/" + c.target}, {},
                                  c.by_nobody ? ordinary.c_str() : SONOLIST_RENDER_BINARY);
    in_child = nullptr;
    EXPECT_TRUE(result.exited_with(c.err.empty() ? 0 : 1)) << result.status;
    EXPECT_EQ(result.err, c.err);
    const std::string through_fifo = reader ? reader->stop() : "";
    if (reader) {
      // A refused FIFO must not have received a single byte, even with a reader ready to take
      // them.
      EXPECT_TRUE(through_fifo == (c.err.empty() ? expected : "")) << through_fifo.size();
    }
  }
  EXPECT_TRUE(read_all(mine) == "the file before");
  // Following the dangling link would have created this file as root in the private folder.
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_TRUE(read_all(path("open/theirs.wav")) == expected);
  struct stat status {};
  ASSERT_EQ(::stat(path("open/theirs.wav").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_TRUE(std::filesystem::is_symlink(path("stick/owners.wav")));
}

// The target's folder is held open from the start: renamed during the render
// it still gets the file; made read-only it gets nothing, and nothing is left
// in it. Run by an ordinary user, for whom a read-only folder is closed.
TEST_F(RenderProgram, TheFolderRenamedOrMadeReadOnlyDuringARenderLeavesNothingBehind) {
  const std::string ordinary = ordinary_users_binary();
  if (ordinary.empty()) GTEST_SKIP() << "uid 65534 cannot start a program in " << directory_;
  write_voc("long.voc", ten_minutes());
  ASSERT_EQ(::chmod(path("long.voc").c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::string err;  // empty: written
    const char* folder_after;
  };
  const std::string work = path("work"), moved = path("moved");
  const Case cases[] = {
      {"renamed", [&] { std::filesystem::rename(work, moved); }, "", "moved"},
      {"read-only", [&] { ASSERT_EQ(::chmod(work.c_str(), 0555), 0); },
       "sonolist-render: cannot write work/out.wav: Permission denied\n", "work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directory(work);
    write_file("work/out.wav", "the file before");
    // As root the test made the folder, so it is handed to the user who will run the render.
    // Without root the folder already belongs to that user.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(path("work/out.wav").c_str(), 65534, 65534), 0);
    }
    in_child = as_ordinary_user;
    const run_result result =
        run({"long.voc", "work/out.wav"}, {}, ordinary.c_str(), [&](pid_t pid) {
          // The folder is changed once the render is under way, after the program has taken hold
          // of it and before it puts the file in place.
          EXPECT_TRUE(temporary_file_reaches(pid, 1'000'000));
          c.meanwhile();
        });
    in_child = nullptr;
    EXPECT_TRUE(result.exited_with(c.err.empty() ? 0 : 1)) << result.status;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(listing(), (std::set<std::string>{"long.voc", c.folder_after}));
    const std::string folder = path(c.folder_after);
    std::set<std::string> names;
    // `listing` does not look into subfolders, so this one is read separately; a leftover
    // temporary file would be a second name.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"out.wav"}));
    const std::string file = read_all(folder + "/out.wav");
    if (c.err.empty()) {
      // There is no reference file to compare with here. The two length fields agreeing with the
      // file's size show that it is complete.
      ASSERT_GT(file.size(), 58u);
      EXPECT_EQ(file.substr(0, 4), "RIFF");
      EXPECT_EQ(u32(file, 4), file.size() - 8);
      EXPECT_EQ(u32(file, 54), file.size() - 58);
    } else {
      EXPECT_EQ(file, "the file before");
    }
    // Makes the read-only folder writable again so that its content can be removed and the next
    // case can create `work` anew.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    std::filesystem::remove_all(folder);
  }
}

// No reader yet: the sound is rendered first, then the open waits for one.
TEST_F(RenderProgram, AFifoWithoutAReaderIsOpenedOnceTheSoundIsRendered) {
  write_voc("song.voc", short_file());
  ASSERT_TRUE(run({"song.voc", "file.wav"}).exited_with(0));
  const std::string expected = read_all(path("file.wav"));
  ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
  bool rendered_first = false;
  std::string through_fifo;
  const run_result result =
      run({"song.voc", "pipe.wav"}, {}, SONOLIST_RENDER_BINARY, [&](pid_t pid) {
        // The temporary file is expected to reach the size of the samples alone, hence the 58
        // header bytes less. Had the program opened the FIFO first, it would be waiting there, and
        // this would come out false after 30 s.
        rendered_first = temporary_file_reaches(pid, expected.size() - 58);
        // Opening the FIFO for reading lets the program's open go through. No extra thread is
        // needed, as the program is already running beside this hook.
        through_fifo = read_all(path("pipe.wav"));
      });
  EXPECT_TRUE(rendered_first);
  EXPECT_TRUE(result.exited_with(0)) << result.err;
  EXPECT_TRUE(through_fifo == expected) << through_fifo.size() << " bytes";
  EXPECT_EQ(listing(), (std::set<std::string>{"song.voc", "file.wav", "pipe.wav"}));
}

// /dev/stdout and the descriptor links name the open file, not a path: the
// bytes go to standard output, a pipe or a file, as with '-'.
TEST_F(RenderProgram, TheLinksToStandardOutputWriteItAsTheDashDoes) {
  write_voc("song.voc", short_file());
  ASSERT_TRUE(run({"song.voc", "file.wav"}).exited_with(0));
  const std::string expected = read_all(path("file.wav"));
  for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    // Started directly because `run` sends standard output to a file, and here it has to be a
    // pipe.
    testing_support::launch how =
        testing_support::with_callers_environment({SONOLIST_RENDER_BINARY, "song.voc", name});
    how.directory = directory_;
    how.input = "/dev/null";
    how.output = testing_support::stream::pipe();
    how.errors = path("io/err");
    testing_support::child_process program(how);
    // Read to the end before waiting: a pipe holds far less than this WAV file, so a program
    // nobody reads from would block and never end.
    const std::string piped = program.read_pipe_to_end();
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(path("io/err"));
    EXPECT_TRUE(piped == expected) << piped.size() << " bytes";
    const run_result into_file = run({"song.voc", name});
    EXPECT_TRUE(into_file.exited_with(0)) << into_file.err;
    EXPECT_TRUE(into_file.out == expected) << into_file.out.size() << " bytes";
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"song.voc", "file.wav"}));
}

// Out of descriptors or of memory is the machine's want, not the file's fault:
// one line that names it and exit code 1, never the failure report, and
// nothing left behind.
TEST_F(RenderProgram, NoDescriptorOrMemoryLeftIsOneLineAndExitOne) {
#if defined(__SANITIZE_ADDRESS__)
  // Its checks (a pipe to probe memory, its shadow's address space) fail first.
  GTEST_SKIP() << "the sanitizers need descriptors and address space of their own";
#endif
  // Two parts follow: first two limits on descriptors, each with its own message, then a sweep
  // over limits on the address space.
  write_voc("song.voc", short_file());
  struct Case {
    rlim_t descriptors;
    std::string err;
  };
  // Descriptors 0 to 2 are the standard streams, so a limit of 4 leaves one more and a limit of 5
  // leaves two. With one the temporary file cannot be opened, with two the song cannot.
  const Case cases[] = {
      {4, "sonolist-render: cannot write a temporary file in .: Too many open files\n"},
      {5, "sonolist-render: cannot read song.voc: Too many open files\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptors);
    // Descriptors inherited from the test process would use up the small limit and change which
    // open fails, so the child closes them first.
    const rlimit limit{.rlim_cur = c.descriptors, .rlim_max = c.descriptors};
    // Only the standard streams open, as from a shell.
    in_child = [limit] {
      ::close_range(3, ~0U, 0);
      ::setrlimit(RLIMIT_NOFILE, &limit);
    };
    const run_result result = run({"song.voc", "out.wav"});
    EXPECT_TRUE(result.exited_with(1)) << result.status;
    EXPECT_EQ(result.err, c.err);
  }
  in_child = nullptr;
  EXPECT_EQ(listing(), (std::set<std::string>{"song.voc"}));
  // Every limit of the address space from where the loader can start the
  // program up to where the render has room enough, 32 KB apart.
  int renders_in_a_row = 0, short_of_memory = 0;
  // Goes up from 2 MB and ends after 16 successes in a row, a span of 512 KB, so a single success
  // among failures does not end the sweep. The bound of 64 MB ends it in any case.
  for (rlim_t bytes = rlim_t{2} << 20; bytes < rlim_t{64} << 20 && renders_in_a_row < 16;
       bytes += 32 << 10) {
    SCOPED_TRACE(std::to_string(bytes >> 10) + " KB");
    const rlimit limit{.rlim_cur = bytes, .rlim_max = bytes};
    in_child = [limit] { ::setrlimit(RLIMIT_AS, &limit); };
    const run_result result = run({"song.voc", "out.wav"});
    in_child = nullptr;
    // The dynamic loader gave up before the program began, so there is no message of its own to
    // check. These runs count neither as renders nor as shortages.
    if (result.exited_with(127) &&
        result.err.find("error while loading shared libraries") != std::string::npos)
      continue;
    if (result.err.find("cannot allocate TLS data") != std::string::npos) continue;
    if (result.exited_with(0)) {
      ++renders_in_a_row;
      EXPECT_EQ(result.err, "");
      EXPECT_FALSE(wav_samples(read_all(path("out.wav"))).empty());
      // Removed so that the listing after a later failure can expect the song alone.
      std::filesystem::remove(path("out.wav"));
      continue;
    }
    renders_in_a_row = 0;
    ++short_of_memory;
    EXPECT_TRUE(result.exited_with(1)) << result.status << ": " << result.err;
    EXPECT_TRUE(result.err == "sonolist-render: not enough memory to render song.voc\n" ||
                result.err == "sonolist-render: not enough memory\n")
        << result.err;
    EXPECT_EQ(listing(), (std::set<std::string>{"song.voc"}));
  }
  // Shows that the sweep ended by succeeding and not by reaching 64 MB.
  EXPECT_EQ(renders_in_a_row, 16);
  // Without at least one real shortage, the checks on the messages would never have run.
  EXPECT_GT(short_of_memory, 0);
}

// A name with a newline keeps each message on one line, quoted as ls and cp
// quote it.
TEST_F(RenderProgram, ANameWithANewlineIsQuotedOnOneLine) {
  write_voc("song.voc", short_file());
  const run_result input = run({"no\nsuch.voc", "out.wav"});
  EXPECT_TRUE(input.exited_with(1));
  // The quoting closes the plain quotes, writes the newline as $'\n' and opens them again, so the
  // name can be pasted into a shell. In this literal `\\n` stands for a backslash and an n, not
  // for a line break.
  EXPECT_EQ(input.err, "sonolist-render: can't find file 'no'$'\\n''such.voc'\n");
  const run_result output = run({"song.voc", "no\nsuch/out.wav"});
  EXPECT_TRUE(output.exited_with(1));
  EXPECT_EQ(output.err,
            "sonolist-render: cannot write a temporary file in 'no'$'\\n''such': No such file or "
            "directory\n");
  const run_result written = run({"song.voc", "new\nline.wav"});
  EXPECT_TRUE(written.exited_with(0)) << written.err;
  // Quoting is for messages alone: the file's name contains the newline itself.
  EXPECT_EQ(listing(), (std::set<std::string>{"song.voc", "new\nline.wav"}));
}

TEST_F(RenderProgram, ATargetNameOfTheLongestAFolderTakesIsWritten) {
  write_voc("song.voc", short_file());
  // NAME_MAX is 255 on Linux, so 251 letters and ".wav" fill it exactly. A temporary name formed
  // by adding to the target's name would be too long.
  const std::string longest(NAME_MAX - 4, 'n');
  const run_result result = run({"song.voc", longest + ".wav"});
  EXPECT_TRUE(result.exited_with(0)) << result.err;
  EXPECT_FALSE(wav_samples(read_all(path(longest + ".wav"))).empty());
  EXPECT_EQ(listing(), (std::set<std::string>{"song.voc", longest + ".wav"}));
}

TEST_F(RenderProgram, StandardOutputThatCannotTakeTheOutputIsAnError) {
  write_voc("song.voc", short_file());
  struct Case {
    std::vector<std::string> arguments;
    std::function<void()> in_child;
    std::string err;
  };
  // Each write to /dev/full fails with "No space left on device", so the error appears without
  // filling a disk.
  const auto onto_full = [] { ::dup2(::open("/dev/full", O_WRONLY), 1); };
  // With descriptor 1 free, the next file the program opens could be given that number; the output
  // must not end up in it.
  const auto closed = [] { ::close(1); };
  const auto onto_terminal = [] {
    int master = -1, slave = -1;
    // Exit code 122 tells a missing pseudo-terminal apart from a refusal by the program, which
    // exits with 1.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ::_exit(122);
    ::dup2(slave, 1);
  };
  const Case cases[] = {
      {{"--help"},
       onto_full,
       "sonolist-render: cannot write standard output: No space left on device\n"},
      {{"--version"},
       onto_full,
       "sonolist-render: cannot write standard output: No space left on device\n"},
      {{"song.voc", "-"},
       onto_full,
       "sonolist-render: cannot write standard output: No space left on device\n"},
      {{"song.voc", "-"},
       closed,
       "sonolist-render: cannot write standard output: Bad file descriptor\n"},
      {{"song.voc", "/dev/stdout"},
       closed,
       "sonolist-render: cannot write /dev/stdout: Bad file descriptor\n"},
      {{"--help"}, closed, "sonolist-render: cannot write standard output: Bad file descriptor\n"},
      {{"--version"},
       closed,
       "sonolist-render: cannot write standard output: Bad file descriptor\n"},
      {{"song.voc", "-"},
       onto_terminal,
       "sonolist-render: will not write a WAV file to a terminal: give a file name, or '-' into a "
       "pipe or a file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments) + c.err);
    in_child = c.in_child;
    const run_result result = run(c.arguments);
    EXPECT_TRUE(result.exited_with(1)) << result.status;
    EXPECT_EQ(result.err, c.err);
  }
  in_child = nullptr;
  EXPECT_EQ(listing(), (std::set<std::string>{"song.voc"}));
}

// A square wave at full swing: through the small speaker it swings past full
// scale.
builder loud_file() {
  builder file;
  // A VOC rate byte is 256 - 1000000 / rate: 256 - 1000000 / 8000 = 256 - 125 = 131.
  builder::bytes block = {131, 0};  // 8000 Hz, unpacked
  // The value flips after 10 samples, a period of 20, and 8000 / 20 = 400 Hz. The 16000 samples
  // last 2 s.
  for (std::size_t i = 0; i < 16000; ++i) block.push_back((i / 10) % 2 != 0 ? 255 : 0);  // 400 Hz
  return file.header().block(1, static_cast<std::uint32_t>(block.size()), block).terminator();
}

// Checks the 16-bit file against the float render of the same song, sample by sample, and the
// reported number of clipped samples against a count made here.
TEST_F(RenderProgram, SixteenBitFilesAreTheSameEveryTimeAndSayWhatWasClipped) {
  write_voc("loud.voc", loud_file());
  const run_result first = run({"--format=s16", "loud.voc", "-"});
  const run_result second = run({"--format", "s16", "loud.voc", "-"});
  ASSERT_TRUE(first.exited_with(0)) << first.err;
  // The dither may not depend on the time or on a random seed, or two runs would differ. The runs
  // also use both ways of writing the option.
  EXPECT_TRUE(first.out == second.out);
  const std::string& file = first.out;
  // 44 bytes precede the samples: 12 of RIFF header, 8 + 16 of "fmt " and the 8 that open "data".
  // Unlike the float file, this one has no "fact" part and no extension field.
  ASSERT_GT(file.size(), 44u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(file, 4), file.size() - 8);
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(file, 16), 16u);
  EXPECT_EQ(u16(file, 20), 1);  // integer PCM
  EXPECT_EQ(u16(file, 22), 1);
  EXPECT_EQ(u32(file, 24), 48000u);
  EXPECT_EQ(u32(file, 28), 48000u * 2);
  EXPECT_EQ(u16(file, 32), 2);
  EXPECT_EQ(u16(file, 34), 16);
  EXPECT_EQ(file.substr(36, 4), "data");
  EXPECT_EQ(u32(file, 40), file.size() - 44);
  // The same sound as the float file, to within the dither and the clipping.
  const run_result as_float = run({"loud.voc", "-"});
  const std::vector<float> exact = wav_samples(as_float.out);
  ASSERT_EQ(exact.size(), (file.size() - 44) / 2);
  // Past full scale: certainly clipped; within a step of it: clipped or not, by the dither.
  std::size_t past = 0, near = 0;
  for (std::size_t i = 0; i < exact.size(); ++i) {
    // The 16 bits are read as unsigned and then taken as two's complement, so FF FF becomes -1.
    const auto level = static_cast<std::int16_t>(u16(file, 44 + 2 * i));
    const double scaled = exact[i] * 32768.0;
    // A float sample of 1.2 scales to 39321.6 and must be stored as 32767. These samples count as
    // clipped whatever the dither adds.
    if (scaled > 32767.0 || scaled < -32768.0) {
      ++past;
      EXPECT_EQ(level, scaled > 0 ? 32767 : -32768) << i;
    } else {
      // From 32766 to 32767, and likewise at the lower end, the dither may or may not push the
      // sample over the edge. The reported count is thus held to a range and not to one number.
      if (scaled > 32766.0 || scaled < -32767.0) ++near;
      ASSERT_LE(std::fabs(level - scaled), 1.5) << i;
    }
  }
  // A sound that never passed full scale would leave the clipping checks without anything to
  // check.
  ASSERT_GT(past, 0u);
  const std::string count_line =
      " of " + std::to_string(exact.size()) + " samples were past full scale and clipped\n";
  ASSERT_TRUE(first.err.starts_with("sonolist-render: ") && first.err.ends_with(count_line))
      << first.err;
  // `stoul` stops at the space after the number, so the count can be read straight from the start
  // of the message's text.
  const std::size_t said = std::stoul(first.err.substr(std::string("sonolist-render: ").size()));
  EXPECT_GE(said, past);
  EXPECT_LE(said, past + near);
  EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1);
  // Floats can hold values past full scale, so this run clips nothing and has nothing to report.
  EXPECT_EQ(as_float.err, "");
  if (have("python3")) {
    write_file("loud.wav", file);
    EXPECT_EQ(command_output({"python3", "-c",
                              "import wave, sys; w = wave.open(sys.argv[1]); "
                              "print(w.getsampwidth(), w.getframerate(), w.getnframes())",
                              path("loud.wav")}),
              "2 48000 " + std::to_string(exact.size()) + "\n");
  }
}

TEST_F(RenderProgram, ALongRenderShowsProgressOnATerminalAndErasesIt) {
  // Sixteen minutes of sound: well over a second of rendering at some 700 s of
  // sound a second, the bar shown from half a second.
  builder file;
  file.header();
  // 320000 samples are 40 s, and 24 of them 960 s, the sixteen minutes.
  for (int i = 0; i < 24; ++i) voc_tones::tone(file, 320000);
  write_voc("long.voc", file.terminator());
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Full paths, since this launch does not set the working directory as `run` does.
  const std::string input = path("long.voc"), output = path("long.wav");
  testing_support::launch how =
      testing_support::on_terminal({SONOLIST_RENDER_BINARY, input, output}, master, slave);
  testing_support::child_process leader(how);
  ::close(slave);
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + stuck_after;
  while (leader.running() && std::chrono::steady_clock::now() < deadline) {
    // The terminal is emptied while the program runs: its buffer is small, and once it was full
    // the program would block on drawing the bar.
    testing_support::read_waiting_output(master, shown);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Picks up what was written between the last pass and the program's end, the erasing of the bar
  // among it. This has to come before the master side is closed.
  testing_support::read_waiting_output(master, shown);
  ::close(master);
  // A program still running at the deadline has no status. The -1 that stands in for it does not
  // read as a normal exit, so the check below fails.
  const int status = leader.status().value_or(-1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(shown.starts_with("\rsonolist-render [")) << shown;
  EXPECT_NE(shown.find("%"), std::string::npos);
  // A carriage return and the sequence that erases to the end of the line, so the bar leaves
  // nothing on the screen.
  EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
  EXPECT_FALSE(wav_samples(read_all(output)).empty());
}

}  // namespace
