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

struct run_result {
  int status = 0;
  std::string out;
  std::string err;
  bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool killed_by(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

// A run that has not ended after this long is stuck.
constexpr auto stuck_after = std::chrono::seconds(120);

std::string read_all(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RenderProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sonolist-render-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    std::filesystem::create_directory(path("io"));
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  void write_file(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  void write_voc(const std::string& name, const builder& content) const {
    write_file(name, std::string(content.get().begin(), content.get().end()));
  }

  // The files in the test's directory, the runs' own output aside.
  std::set<std::string> listing() const {
    std::set<std::string> names;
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
    const std::string out = path("io/out"), err = path("io/err");
    testing_support::launch how = testing_support::with_callers_environment({binary});
    how.words.insert(how.words.end(), arguments.begin(), arguments.end());
    how.directory = directory_;
    how.unset = {"SONOLIST_SPEAKER"};
    for (const std::string& setting : environment) {
      const auto equals = setting.find('=');
      how.variables[setting.substr(0, equals)] = setting.substr(equals + 1);
    }
    how.input = "/dev/null";
    how.output = out;
    how.errors = err;
    how.before_exec = in_child;
    testing_support::child_process program(how);
    if (while_running) while_running(program.pid());
    run_result result;
    const std::optional<int> status = program.wait_for(stuck_after);
    if (status) {
      result.status = *status;
    } else {
      ADD_FAILURE() << "stuck";
      result.status = program.kill_now();
    }
    result.out = read_all(out);
    result.err = read_all(err);
    return result;
  }

  std::string directory_;
  // What the child does last before it starts the program.
  std::function<void()> in_child;
};

// The 60 s sound, the 1 s silence and the 2 s sound.
builder long_file() {
  builder file;
  file.header();
  voc_tones::tone(file, 480000);
  voc_tones::pause(file, 1.0);
  voc_tones::tone(file, 16000, 660.0);
  return file.terminator();
}

builder short_file() {
  builder file;
  file.header();
  voc_tones::tone(file, 6000);
  voc_tones::pause(file, 0.1);
  voc_tones::tone(file, 3000, 300.0);
  return file.terminator();
}

std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}
std::uint16_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

// Checks the header field by field and gives the samples.
std::vector<float> wav_samples(const std::string& file) {
  EXPECT_GE(file.size(), 58u);
  if (file.size() < 58) return {};
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(file, 4), file.size() - 8);
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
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
  EXPECT_EQ(u32(file, 46), data_bytes / 4);
  std::vector<float> samples(data_bytes / 4);
  std::memcpy(samples.data(), file.data() + 58, samples.size() * 4);
  return samples;
}

// The speaker's band-limited level, got back from the flat output by undoing
// the renderer's DC block (pole exp(-2 pi 15 / 48000)), from rest at -0.5.
std::vector<double> speaker_level(const std::vector<float>& flat) {
  const double pole = std::exp(-2.0 * std::numbers::pi * 15.0 / 48000.0);
  std::vector<double> level(flat.size());
  double previous_output = 0.0, x = -0.5;
  for (std::size_t n = 0; n < flat.size(); ++n) {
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
  std::vector<stretch> found;
  constexpr double off_rest = 0.05;
  constexpr std::size_t least_rest = 4800;
  for (std::size_t n = 0; n < level.size(); ++n) {
    if (level[n] + 0.5 < off_rest) continue;
    if (!found.empty() && n - found.back().last < least_rest) {
      found.back().last = n;
    } else {
      found.push_back({n, n});
    }
  }
  return found;
}

std::string command_output(const std::vector<std::string>& words) {
  return testing_support::output_of(words).output;
}

bool have(const char* tool) {
  return testing_support::have_program(tool);
}

TEST_F(RenderProgram, TheFileKeepsTheTimelineAndOtherToolsReadIt) {
  write_voc("long.voc", long_file());
  const run_result result = run({"--speaker=flat", "long.voc", "long.wav"});
  ASSERT_TRUE(result.exited_with(0)) << result.status << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const std::vector<float> samples = wav_samples(read_all(path("long.wav")));
  const std::vector<stretch> found = sounds(speaker_level(samples));
  ASSERT_EQ(found.size(), 2u);

  struct piece {
    const char* what;
    double measured, ideal, tolerance;  // samples
  };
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
    RecordProperty(p.what, std::to_string(p.measured) + " vs " + std::to_string(p.ideal));
    EXPECT_NEAR(p.measured, p.ideal, p.tolerance);
  }
  // The rest is the decay, below 0.001 from some point on and not longer.
  ASSERT_GT(samples.size(), found[1].last);
  EXPECT_GE(std::fabs(samples.back()), 0.001f);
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
  if (have("ffprobe")) {
    EXPECT_EQ(command_output({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                              "csv=p=0", path("long.wav")}),
              "pcm_f32le,48000,1," + std::to_string(samples.size()) + "\n");
  }
}

TEST_F(RenderProgram, StandardOutputAndTheEnvironmentGiveTheSameFiles) {
  write_voc("song.voc", short_file());
  ASSERT_TRUE(run({"song.voc", "small.wav"}).exited_with(0));
  ASSERT_TRUE(run({"--speaker", "flat", "song.voc", "flat.wav"}).exited_with(0));
  const std::string small = read_all(path("small.wav")), flat = read_all(path("flat.wav"));
  ASSERT_NE(small, flat);
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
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
    EXPECT_TRUE(result.out == c.expected) << result.out.size() << " bytes";
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"song.voc", "small.wav", "flat.wav"}));
}

TEST_F(RenderProgram, ATargetThatIsNoRegularFileIsWrittenNotReplaced) {
  write_voc("song.voc", short_file());
  ASSERT_TRUE(run({"song.voc", "file.wav"}).exited_with(0));
  const std::string expected = read_all(path("file.wav"));

  const run_result to_null = run({"song.voc", "/dev/null"});
  EXPECT_TRUE(to_null.exited_with(0)) << to_null.err;
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));

  ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
  std::string through_fifo;
  std::thread reader([&] { through_fifo = read_all(path("pipe.wav")); });
  const run_result to_fifo = run({"song.voc", "pipe.wav"});
  reader.join();
  EXPECT_TRUE(to_fifo.exited_with(0)) << to_fifo.err;
  EXPECT_TRUE(through_fifo == expected) << through_fifo.size() << " bytes";
  ASSERT_EQ(::stat(path("pipe.wav").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(listing(), (std::set<std::string>{"song.voc", "file.wav", "pipe.wav"}));
}

TEST_F(RenderProgram, FailuresLeaveNoFileBehind) {
  builder malformed;
  voc_tones::tone(malformed.header(), 8000).block(9, 3, {1, 2, 3});
  write_voc("bad.voc", malformed);
  write_voc("song.voc", short_file());
  std::filesystem::create_directory(path("folder"));
  write_file("old.wav", "the file before");
  std::filesystem::create_symlink("song.voc", path("song.link"));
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
      in_child = [input] {
        const int appending = ::open(input.c_str(), O_WRONLY | O_APPEND);
        ::dup2(appending, 1);
      };
    }
    const std::string input_before = read_all(path("song.voc"));
    const run_result result = run(c.arguments, {}, c.binary);
    in_child = nullptr;
    EXPECT_TRUE(result.exited_with(c.code)) << result.status;
    EXPECT_EQ(read_all(path("song.voc")), input_before);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, c.err_start.size()), c.err_start);
    EXPECT_TRUE(result.err.ends_with(c.err_end)) << result.err;
    if (c.code == 1) {
      EXPECT_EQ(result.err, c.err_start);
    }
    EXPECT_EQ(listing(),
              (std::set<std::string>{"bad.voc", "song.voc", "song.link", "folder", "old.wav"}));
    EXPECT_EQ(read_all(path("old.wav")), "the file before");
  }
}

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
  for (int i = 0; i < 12; ++i) voc_tones::tone(file, 400000);
  return file.terminator();
}

TEST_F(RenderProgram, EveryTerminatingSignalRemovesTheTemporaryFileAndEndsTheRunByIt) {
  write_voc("long.voc", ten_minutes());
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU}) {
    SCOPED_TRACE(::strsignal(signal_number));
    write_file("out.wav", "the file before");
    const run_result result =
        run({"long.voc", "out.wav"}, {}, SONOLIST_RENDER_BINARY, [&](pid_t pid) {
          // Once the temporary file beside the target holds some samples.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          for (bool writing = false; !writing && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
              const std::string name = entry.path().filename().string();
              writing = writing ||
                        (name.starts_with(".sonolist-render-") && entry.file_size() > 1'000'000);
            }
          }
          ::kill(pid, signal_number);
        });
    EXPECT_TRUE(result.killed_by(signal_number)) << result.status;
    EXPECT_EQ(listing(), (std::set<std::string>{"long.voc", "out.wav"}));
    EXPECT_EQ(read_all(path("out.wav")), "the file before");
  }
}

TEST_F(RenderProgram, AFileSizeLimitIsAWriteErrorAndLeavesNoFile) {
  write_voc("long.voc", ten_minutes());
  write_file("out.wav", "the file before");
  in_child = [] {
    const rlimit limit{.rlim_cur = 4'000'000, .rlim_max = 4'000'000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const run_result result = run({"long.voc", "out.wav"});
  EXPECT_TRUE(result.exited_with(1)) << result.status;
  EXPECT_EQ(result.err, "sonolist-render: cannot write a temporary file in .: File too large\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"long.voc", "out.wav"}));
  EXPECT_EQ(read_all(path("out.wav")), "the file before");
}

// Run as an ordinary user: nobody when the tests run as root.
void as_ordinary_user() {
  if (::geteuid() != 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(121);
}

mode_t mode_of(const std::string& name) {
  struct stat status {};
  EXPECT_EQ(::stat(name.c_str(), &status), 0) << name;
  return status.st_mode & 07777;
}

TEST_F(RenderProgram, ReplacesOnlyWhatAPlainWriteCouldReplace) {
  write_voc("song.voc", short_file());
  ASSERT_TRUE(run({"song.voc", "expected.wav"}).exited_with(0));
  const std::string expected = read_all(path("expected.wav"));
  std::filesystem::remove(path("expected.wav"));
  ASSERT_EQ(::chmod(directory_.c_str(), 0777), 0);
  const auto make = [&](const std::string& name, mode_t mode) {
    write_file(name, "the file before");
    ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
  };
  make("read-only.wav", 0444);
  make("unreadable.voc", 0000);
  make("anyone.wav", 0666);
  std::filesystem::create_directory(path("closed"));
  make("closed/inside.wav", 0666);
  ASSERT_EQ(::chmod(path("closed").c_str(), 0555), 0);
  make("setuid.wav", 04755);
  std::filesystem::create_symlink("setuid.wav", path("link.wav"));
  std::filesystem::create_symlink("made.wav", path("dangling.wav"));
  make("shared.wav", 0640);
  std::filesystem::create_hard_link(path("shared.wav"), path("other-name.wav"));

  struct Case {
    std::vector<std::string> arguments;
    bool ordinary_user;
    int code;
    std::string err;
    std::string replaced;  // the file that now holds the WAV, if any
    mode_t mode = 0;
  };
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
    in_child = [&c] {
      ::umask(022);
      if (c.ordinary_user) as_ordinary_user();
    };
    const run_result result = run(c.arguments);
    EXPECT_TRUE(result.exited_with(c.code)) << result.status;
    EXPECT_EQ(result.err, c.err);
    if (c.replaced.empty()) continue;
    EXPECT_TRUE(read_all(path(c.replaced)) == expected);
    EXPECT_EQ(mode_of(path(c.replaced)), c.mode);
    struct stat status {};
    ASSERT_EQ(::stat(path(c.replaced).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.ordinary_user && ::geteuid() == 0 ? 65534u : ::geteuid());
  }
  in_child = nullptr;
  EXPECT_EQ(read_all(path("read-only.wav")), "the file before");
  EXPECT_EQ(read_all(path("closed/inside.wav")), "the file before");
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.wav")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("dangling.wav")));
  EXPECT_EQ(read_all(path("other-name.wav")), "the file before");
  EXPECT_EQ(listing(),
            (std::set<std::string>{"song.voc", "read-only.wav", "unreadable.voc", "anyone.wav",
                                   "closed", "setuid.wav", "link.wav", "dangling.wav", "made.wav",
                                   "shared.wav", "other-name.wav"}));
  ASSERT_EQ(::chmod(path("closed").c_str(), 0755), 0);
}

TEST_F(RenderProgram, ATargetNameOfTheLongestAFolderTakesIsWritten) {
  write_voc("song.voc", short_file());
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
  const auto onto_full = [] { ::dup2(::open("/dev/full", O_WRONLY), 1); };
  const auto closed = [] { ::close(1); };
  const auto onto_terminal = [] {
    int master = -1, slave = -1;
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
  builder::bytes block = {131, 0};  // 8000 Hz, unpacked
  for (std::size_t i = 0; i < 16000; ++i) block.push_back((i / 10) % 2 != 0 ? 255 : 0);  // 400 Hz
  return file.header().block(1, static_cast<std::uint32_t>(block.size()), block).terminator();
}

TEST_F(RenderProgram, SixteenBitFilesAreTheSameEveryTimeAndSayWhatWasClipped) {
  write_voc("loud.voc", loud_file());
  const run_result first = run({"--format=s16", "loud.voc", "-"});
  const run_result second = run({"--format", "s16", "loud.voc", "-"});
  ASSERT_TRUE(first.exited_with(0)) << first.err;
  EXPECT_TRUE(first.out == second.out);
  const std::string& file = first.out;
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
    const auto level = static_cast<std::int16_t>(u16(file, 44 + 2 * i));
    const double scaled = exact[i] * 32768.0;
    if (scaled > 32767.0 || scaled < -32768.0) {
      ++past;
      EXPECT_EQ(level, scaled > 0 ? 32767 : -32768) << i;
    } else {
      if (scaled > 32766.0 || scaled < -32767.0) ++near;
      ASSERT_LE(std::fabs(level - scaled), 1.5) << i;
    }
  }
  ASSERT_GT(past, 0u);
  const std::string count_line =
      " of " + std::to_string(exact.size()) + " samples were past full scale and clipped\n";
  ASSERT_TRUE(first.err.starts_with("sonolist-render: ") && first.err.ends_with(count_line))
      << first.err;
  const std::size_t said = std::stoul(first.err.substr(std::string("sonolist-render: ").size()));
  EXPECT_GE(said, past);
  EXPECT_LE(said, past + near);
  EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1);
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
  for (int i = 0; i < 24; ++i) voc_tones::tone(file, 320000);
  write_voc("long.voc", file.terminator());
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string input = path("long.voc"), output = path("long.wav");
  testing_support::launch how =
      testing_support::on_terminal({SONOLIST_RENDER_BINARY, input, output}, master, slave);
  testing_support::child_process leader(how);
  ::close(slave);
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + stuck_after;
  while (leader.running() && std::chrono::steady_clock::now() < deadline) {
    testing_support::read_waiting_output(master, shown);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  testing_support::read_waiting_output(master, shown);
  ::close(master);
  const int status = leader.status().value_or(-1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(shown.starts_with("\rsonolist-render [")) << shown;
  EXPECT_NE(shown.find("%"), std::string::npos);
  EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
  EXPECT_FALSE(wav_samples(read_all(output)).empty());
}

}  // namespace
